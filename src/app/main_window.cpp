#include "app/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include "app/qt_interaction.h"
#include "app/window_run.h"
#include "calib/calibration_file.h"
#include "files/experiment_file.h"
#include "files/text_export.h"
#include "platform/client_area.h"
#include "platform/qt_canvas.h"
#include "settings/method_table.h"
#include "settings/settings_file.h"
#include "settings/text_codec.h"

namespace quellaris {

namespace {

constexpr const char* kTitle = "Quellaris";
// Field 901 from a close during a run until the run ends and the window closes as usual.
constexpr const char* kClosingText = "Closing...";
// The size the window was designed for; a smaller screen gets what it has room for.
constexpr int kDefaultWidth = 1024;
constexpr int kDefaultHeight = 768;
// Room left for a window manager's frame and title bar, which are not known before the window is shown.
constexpr int kFrameAllowanceWidth = 16;
constexpr int kFrameAllowanceHeight = 48;

QString FromRecord(std::string_view bytes) { return QString::fromStdString(Windows1252ToUtf8(bytes)); }

struct MenuItem {
  int command;  // 0: a separator
  const char* text;
};

// The menu as users know it; the blanks inside the texts line up the key names.
const MenuItem kFileMenu[] = {{101, "&New"},
                              {102, "&Open              F2"},
                              {103, "&Save              F3"},
                              {104, "Sa&ve as..."},
                              {0, nullptr},
                              {105, "Page set&up"},
                              {106, "&Print               F5"},
                              {0, nullptr},
                              {107, "&Config write"},
                              {0, nullptr},
                              {108, "E&xit"}};
const MenuItem kWorkMenu[] = {{201, "&Run                R"}, {0, nullptr}, {202, "&Measurement"}, {203, "&Description"}};
const MenuItem kRangeMenu[] = {{301, "&X axis                 X"},
                               {302, "&Y axis                 Y"},
                               {0, nullptr},
                               {303, "&Potential             P"},
                               {304, "&Measurement period"}};
const MenuItem kOptionsMenu[] = {{401, "&2 electrodes"}, {402, "&3 electrodes"}, {403, "&4 electrodes"}};
const MenuItem kMethodsMenu[] = {{501, "&Insert method"}, {502, "&Delete method"}, {0, nullptr}, {519, "Item"}};
const MenuItem kSetupMenu[] = {{601, "&Potential calibration"},
                               {602, "&Current calibration"},
                               {0, nullptr},
                               {603, "&ADC setup"},
                               {604, "&Graph setup"}};
const MenuItem kHelpMenu[] = {{701, "&Help index     F1"}, {702, "&Module info"}, {703, "&About..."}};

// Plain keys without Shift, Ctrl or Alt. F1 opens the potential calibration, not the help.
const std::pair<int, int> kAccelerators[] = {{Qt::Key_R, 201}, {Qt::Key_M, 202},  {Qt::Key_D, 203},
                                             {Qt::Key_X, 301}, {Qt::Key_Y, 302},  {Qt::Key_P, 303},
                                             {Qt::Key_F1, 601}, {Qt::Key_F2, 102}, {Qt::Key_F3, 103},
                                             {Qt::Key_F5, 106}};

struct ControlPlace {
  int id;
  const char* text;
  int x, y, width, height;
};
const ControlPlace kFrames[] = {{-1, "", -1, -1, 92, 24}, {-1, "", 90, -1, 81, 24},  {-1, "", 170, -1, 81, 24},
                                {-1, "", 250, -1, 81, 24}, {-1, "", 330, -1, 61, 24}, {-1, "", 390, -1, 910, 24}};
const ControlPlace kStatusFields[] = {{901, "", 10, 3, 75, 18},  {902, "", 100, 3, 70, 18}, {903, "", 180, 4, 70, 18},
                                     {904, "", 260, 4, 70, 18}, {905, "", 340, 4, 50, 18}, {906, "", 400, 4, 230, 18}};
// Neighbouring buttons overlap by one pixel, as they always have.
const ControlPlace kButtons[] = {{201, "&Run", 0, 22, 81, 25},  {202, "&Measur", 80, 22, 81, 25},
                                 {203, "&Descr", 160, 22, 81, 25}, {102, "Open", 240, 22, 81, 25},
                                 {103, "Save", 320, 22, 81, 25},   {106, "Print", 400, 22, 81, 25}};

std::string FileNameOf(const std::string& path) { return QFileInfo(QString::fromStdString(path)).fileName().toStdString(); }

// A name typed without extension gets ".qls", whichever file type is chosen.
std::string WithDefaultExtension(const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  if (info.suffix().isEmpty() && !info.fileName().endsWith('.')) return path + ".qls";
  return path;
}

}  // namespace

MainWindow::MainWindow(MainWindowOptions options)
    : options_(std::move(options)), points_(PointCollection::kRunCapacity, 0) {
  interaction_ = options_.interaction;
  if (interaction_ == nullptr) {
    ownInteraction_ = std::make_unique<QtInteraction>(this);
    interaction_ = ownInteraction_.get();
  }
  instrument_ = options_.instrument;
  if (instrument_ == nullptr) {
    ownInstrument_ = std::make_unique<Instrument>(MakeInstrument());
    instrument_ = ownInstrument_.get();
  }

  setWindowTitle(kTitle);
  setWindowIcon(QIcon(":/icons/ICON_1.png"));
  BuildMenu();
  clientArea_ = new ClientArea(this);
  clientArea_->setFillColour(SystemColoursOf(QGuiApplication::palette()).window);
  setCentralWidget(clientArea_);
  BuildChildControls();
  BuildAccelerators();

  // Until the working method's texts parse, the axes are the default method's, so nothing is
  // ever scaled by an empty range.
  const MethodRecord defaults = MethodRecord::Defaults();
  ParseTimeAxis(defaults.timeMinText.view(), defaults.timeMaxText.view(), timeAxis_);
  ParseCurrentAxis(defaults.currentMinText.view(), defaults.currentMaxText.view(), currentAxis_);
  potentialSetpoint_ = *ParsePotential(defaults.potentialText.view());

  const std::string here = CurrentDirectory();
  auto loaded = LoadSettings(here);
  LoadedSettings startSettings = loaded ? std::move(loaded).value() : DefaultSettings();
  if (!loaded) interaction_->ShowIoError(loaded.error());
  settings_ = startSettings.settings;
  activeMethod_ = startSettings.activeMethod;
  display_ = startSettings.display;

  auto calibration = LoadCalibration(here);
  calibration_ = calibration ? calibration->calibration : CalibrationRecord::Defaults();
  if (!calibration) interaction_->ShowIoError(calibration.error());

  ParseTimeAxis(activeMethod_.timeMinText.view(), activeMethod_.timeMaxText.view(), timeAxis_);
  ParseCurrentAxis(activeMethod_.currentMinText.view(), activeMethod_.currentMaxText.view(), currentAxis_);
  ApplyPotential(activeMethod_);
  startDirectory_ = here;
  dialogDirectory_ = Windows1252ToUtf8(display_.fileDirectory.view());

  connect(clientArea_, &ClientArea::resized, this, &MainWindow::OnClientResized);
  PrepareWindow();
  ResizeToScreen();
}

void MainWindow::ResizeToScreen() {
  QSize size(kDefaultWidth, kDefaultHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize room = screen->availableGeometry().size() - QSize(kFrameAllowanceWidth, kFrameAllowanceHeight);
    size = size.boundedTo(room.expandedTo(QSize(1, 1)));
  }
  // Only the size: where the window goes is the window manager's choice.
  resize(size);
}

MainWindow::~MainWindow() {
  // Nobody will see the rest of a run now: stop it, let it release the instrument, and say nothing.
  if (run_) run_->interrupt = true;
  WaitForRun(RunEnding::Quiet);
}

void MainWindow::BuildMenu() {
  auto addMenu = [this](const char* title, std::span<const MenuItem> items) {
    QMenu* menu = menuBar()->addMenu(QString::fromLatin1(title));
    for (const MenuItem& item : items) {
      if (item.command == 0) {
        menu->addSeparator();
        continue;
      }
      QAction* action = menu->addAction(QString::fromLatin1(item.text));
      action->setObjectName(QString::number(item.command));
      const int command = item.command;
      connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
      actions_[command] = action;
    }
    return menu;
  };
  addMenu("&File", kFileMenu);
  addMenu("&Work", kWorkMenu);
  addMenu("&Range", kRangeMenu);
  QMenu* options = addMenu("&Options", kOptionsMenu);
  for (QAction* a : options->actions()) a->setCheckable(true);
  methodsMenu_ = addMenu("&Methods", kMethodsMenu);
  actions_[kMethodZeroCommand]->setCheckable(true);
  addMenu("&Setup", kSetupMenu);
  addMenu("&Help", kHelpMenu);
}

void MainWindow::BuildAccelerators() {
  for (const auto& [key, command] : kAccelerators) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setObjectName(QStringLiteral("accel-%1").arg(command));
    connect(shortcut, &QShortcut::activated, this, [this, command = command] { OnCommand(command); });
  }
}

void MainWindow::BuildChildControls() {
  for (const ControlPlace& f : kFrames) {
    auto* frame = new QFrame(clientArea_);
    frame->setGeometry(f.x, f.y, f.width, f.height);
    frame->setStyleSheet("QFrame { border: 1px solid black; background: transparent; }");
  }
  for (const ControlPlace& s : kStatusFields) {
    auto* label = new QLabel(clientArea_);
    label->setObjectName(QString::number(s.id));
    label->setGeometry(s.x, s.y, s.width, s.height);
    statusFields_[s.id] = label;
  }
  for (const ControlPlace& b : kButtons) {
    auto* button = new QPushButton(QString::fromLatin1(b.text), clientArea_);
    button->setObjectName(QString::number(b.id));
    button->setGeometry(b.x, b.y, b.width, b.height);
    button->setAutoDefault(false);
    button->setDefault(false);
    // The "&" underlines the letter as it always did, but Alt+letter belongs to the menus: a
    // button's mnemonic would take Alt+R and Alt+M from the Range and Methods menus every other time.
    button->setShortcut(QKeySequence());
    const int command = b.id;
    connect(button, &QPushButton::clicked, this, [this, command] { OnCommand(command); });
  }
}

void MainWindow::PrepareWindow() {
  for (std::uint8_t count = 2; count <= 4; ++count) {
    if (!instrument_->ombr->OmbrSupportsElectrodes(count)) actions_[399 + count]->setEnabled(false);
  }
  // The stored count keeps its check mark even when the potentiostat does not offer it.
  if (QAction* checked = action(399 + display_.electrodeCount)) checked->setChecked(true);
  modified_ = false;
  untitled_ = true;
  saveTypeIndex_ = kExperimentFileType;
  for (std::size_t i = 1; i <= settings_.lastMethod; ++i) AddMethodItem(MethodCommand(i));
  RefreshMethods();
}

void MainWindow::AddMethodItem(int command) {
  // Each new item goes above the one of the next lower slot, so the highest slot is on top.
  QAction* item = new QAction(QStringLiteral(" "), methodsMenu_);
  item->setObjectName(QString::number(command));
  item->setCheckable(true);
  connect(item, &QAction::triggered, this, [this, command] { OnCommand(command); });
  methodsMenu_->insertAction(actions_[command + 1], item);
  actions_[command] = item;
}

QAction* MainWindow::action(int command) const {
  const auto found = actions_.find(command);
  return found == actions_.end() ? nullptr : found->second;
}

QString MainWindow::statusText(int field) const {
  const auto found = statusFields_.find(field);
  return found == statusFields_.end() ? QString() : found->second->text();
}

void MainWindow::OnCommand(int command) {
  // While a run is in progress no command is accepted; Escape has its own shortcut.
  if (running()) return;
  if (command >= kFirstMethodCommand && command <= kMethodZeroCommand) {
    SelectMethod(command);
    return;
  }
  switch (command) {
    case 101: NewExperiment(); return;
    case 102: OpenExperiment(); return;
    case 103: SaveCommand(); return;
    case 104: SaveAsCommand(); return;
    case 107: WriteConfig(); return;
    case 108: close(); return;
    case 201: RunMeasurement(); return;
    case 202: EditParameters(); return;
    case 303: EditPotential(); return;
    case 304: EditPeriod(); return;
    case 401: case 402: case 403: SetElectrodeCount(command); return;
    case 501: InsertMethodCommand(); return;
    case 603: ChooseAdcInput(); return;
    case 702: ShowModuleInfo(); return;
    case 502: DeleteMethodCommand(); return;
    case 701:
      interaction_->ShowHelpIndex();
      RepaintGraph();
      return;
    case 703:
      interaction_->ShowAbout();
      RepaintGraph();
      return;
    default:
      // Commands whose work is not built yet (105, 106, 203, 301, 302, 601, 602, 604) and unknown
      // ids do nothing.
      return;
  }
}

bool MainWindow::ConfirmDiscard() {
  if (!modified_) return true;
  switch (interaction_->ShowMessage(3)) {
    case MessageAnswer::Yes:
      // Whether the save happened or its dialog was cancelled, the caller goes ahead.
      SaveCommand();
      return true;
    case MessageAnswer::No:
      return true;
    default:
      return false;
  }
}

void MainWindow::ClearExperiment() {
  // A fresh collection, so a small capacity read from a foreign file never limits the next run.
  points_ = PointCollection(PointCollection::kRunCapacity, 0);
  for (int field : {903, 904, 905, 906}) SetStatus(field, "");
  modified_ = false;
  untitled_ = true;
  filePath_.clear();
  setWindowTitle(kTitle);
}

void MainWindow::NewExperiment() {
  if (!ConfirmDiscard()) return;
  ClearExperiment();
  RepaintGraph();
}

void MainWindow::OpenExperiment() {
  if (!ConfirmDiscard()) return;
  ClearExperiment();
  RepaintGraph();
  std::string directory = dialogDirectory_;
  const auto chosen = interaction_->ChooseOpenFile(directory);
  // Chosen or cancelled, the next dialog starts where this one ended.
  RememberDirectory(chosen ? DirectoryOf(*chosen) : directory);
  if (chosen) {
    interaction_->SetBusy(true);
    ShowActivity("  Loading");
    auto loaded = LoadExperiment(*chosen);
    if (loaded) {
      // A file that cannot be read loads nothing and says nothing: the experiment stays cleared.
      points_ = std::move(loaded->points);
      activeMethod_ = loaded->method;
      filePath_ = *chosen;
      SetTitleForFile();
      ParseTimeAxis(activeMethod_.timeMinText.view(), activeMethod_.timeMaxText.view(), timeAxis_);
      ParseCurrentAxis(activeMethod_.currentMinText.view(), activeMethod_.currentMaxText.view(), currentAxis_);
      ApplyPotential(activeMethod_);
      modified_ = false;
      untitled_ = false;
    }
    SetStatus(901, "");
    // The loaded method replaces the selected slot in memory; on disk only after Config write.
    settings_.methods[settings_.currentMethod] = activeMethod_;
    interaction_->SetBusy(false);
  }
  SetStatus(902, activeMethod_.potentialText.str());
  RepaintGraph();
}

void MainWindow::SaveCommand() {
  if (untitled_) {
    SaveAsCommand();
    return;
  }
  SaveExperimentTo(filePath_);
}

void MainWindow::SaveAsCommand() {
  int fileType = saveTypeIndex_;
  std::string directory = dialogDirectory_;
  const auto chosen = interaction_->ChooseSaveFile(directory, fileType);
  saveTypeIndex_ = fileType;
  RememberDirectory(chosen ? DirectoryOf(chosen->path) : directory);
  if (!chosen) return;
  const std::string path = WithDefaultExtension(chosen->path);
  interaction_->SetBusy(true);
  if (chosen->fileType == kTextFileType) {
    ExportTextTo(path);
  } else {
    SaveExperimentTo(path);
  }
  interaction_->SetBusy(false);
}

bool MainWindow::SaveExperimentTo(const std::string& path) {
  ShowActivity("   Saving");
  auto saved = SaveExperiment(path, points_, activeMethod_, options_.freeSpace);
  SetStatus(901, "");
  if (!saved) {
    // Nothing counts as saved: the name, the title and the flags stay as they were.
    if (saved.error().diskFull) {
      interaction_->ShowMessage(4);
    } else {
      interaction_->ShowIoError(saved.error().io);
    }
    return false;
  }
  filePath_ = path;
  SetTitleForFile();
  untitled_ = false;
  modified_ = false;
  RepaintGraph();
  return true;
}

void MainWindow::ExportTextTo(const std::string& path) {
  ShowActivity("  Writting");
  auto written = ExportText(path, points_.points(), activeMethod_, timeAxis_, currentAxis_, options_.freeSpace);
  SetStatus(901, "");
  if (!written) {
    if (written.error().diskFull) {
      interaction_->ShowMessage(4);
    } else {
      interaction_->ShowIoError(written.error().io);
    }
  }
  RepaintGraph();
}

void MainWindow::WriteConfig() {
  auto written = WriteSettings(startDirectory_, settings_, activeMethod_, display_);
  if (!written) interaction_->ShowIoError(written.error());
  RepaintGraph();
}

void MainWindow::ApplyPotential(const MethodRecord& method) {
  const auto volts = ParsePotential(method.potentialText.view());
  if (!volts) {
    interaction_->ShowMessage(7);
    return;
  }
  potentialSetpoint_ = *volts;
  activeMethod_.potentialText = method.potentialText;
  SetStatus(902, method.potentialText.str());
}

void MainWindow::RefreshMethods() {
  for (std::size_t i = 0; i <= settings_.lastMethod; ++i) {
    if (QAction* item = action(MethodCommand(i))) {
      item->setText(FromRecord(MethodLabel(settings_, i)));
      item->setChecked(false);
    }
  }
  if (QAction* current = action(MethodCommand(settings_.currentMethod))) current->setChecked(true);
  activeMethod_ = settings_.methods[settings_.currentMethod];
  ParseTimeAxis(activeMethod_.timeMinText.view(), activeMethod_.timeMaxText.view(), timeAxis_);
  ParseCurrentAxis(activeMethod_.currentMinText.view(), activeMethod_.currentMaxText.view(), currentAxis_);
  ApplyPotential(activeMethod_);
  RepaintGraph();
}

void MainWindow::InsertMethodCommand() {
  if (settings_.lastMethod >= kMethodSlots - 1) return;
  const auto name = interaction_->AskMethodName();
  if (!name) return;
  InsertMethod(settings_, activeMethod_, *name);
  AddMethodItem(MethodCommand(settings_.lastMethod));
  RefreshMethods();
}

void MainWindow::DeleteMethodCommand() {
  if (settings_.lastMethod == 0) return;
  const auto number = interaction_->AskMethodNumber();
  if (!number) return;
  const int topCommand = MethodCommand(settings_.lastMethod);
  if (!DeleteMethod(settings_, *number)) return;
  // The labels shift down; the top item is the one that goes.
  QAction* top = actions_[topCommand];
  methodsMenu_->removeAction(top);
  actions_.erase(topCommand);
  top->deleteLater();
  RefreshMethods();
}

void MainWindow::SelectMethod(int command) {
  const std::size_t slot = MethodSlot(command);
  if (slot > settings_.lastMethod) return;
  settings_.currentMethod = static_cast<std::uint8_t>(slot);
  RefreshMethods();
}

void MainWindow::SetElectrodeCount(int command) {
  if (QAction* old = action(399 + display_.electrodeCount)) old->setChecked(false);
  if (QAction* chosen = action(command)) chosen->setChecked(true);
  display_.electrodeCount = static_cast<std::uint8_t>(command - 399);
}

void MainWindow::EditParameters() {
  // The hardware lines show what the next run would choose with the values in force now; they are
  // asked once, without opening the instrument, and do not follow edits.
  const HardwareTexts hardware =
      ReadHardwareTexts(*instrument_->adc, *instrument_->dac, *instrument_->ombr,
                        HardwareQueryFor(display_.adcInput, potentialSetpoint_, currentAxis_));
  const auto edited =
      interaction_->EditParameters(ParameterValuesFor(activeMethod_, display_.electrodeCount, hardware));
  if (edited) {
    const ParameterState current{activeMethod_, timeAxis_, currentAxis_, potentialSetpoint_, display_.electrodeCount};
    const ParameterOutcome outcome = ApplyParameters(
        *edited, current, [this](std::uint8_t n) { return instrument_->ombr->OmbrSupportsElectrodes(n); });
    activeMethod_ = outcome.state.method;
    timeAxis_ = outcome.state.timeAxis;
    currentAxis_ = outcome.state.currentAxis;
    potentialSetpoint_ = outcome.state.potentialSetpoint;
    if (outcome.state.electrodeCount != display_.electrodeCount) SetElectrodeCount(399 + outcome.state.electrodeCount);
    for (int message : outcome.messages) interaction_->ShowMessage(message);
  }
  RepaintGraph();
}

void MainWindow::EditPotential() {
  if (const auto text = interaction_->EditPotential(activeMethod_.potentialText.str())) {
    MethodRecord typed = activeMethod_;
    typed.potentialText.Set(*text);
    ApplyPotential(typed);
  }
  RepaintGraph();
}

void MainWindow::EditPeriod() {
  if (const auto period = interaction_->EditPeriod(activeMethod_.period)) activeMethod_.period = *period;
  if (TooManyPoints(timeAxis_, activeMethod_.period)) interaction_->ShowMessage(9);
  RepaintGraph();
}

void MainWindow::ChooseAdcInput() {
  // No repaint: the dialog changes nothing that is drawn.
  if (const auto input = interaction_->ChooseAdcInput(*instrument_->adc, display_.adcInput)) display_.adcInput = *input;
}

void MainWindow::ShowModuleInfo() {
  interaction_->ShowModuleTest(*instrument_);
  RepaintGraph();
}

void MainWindow::SetMeasuredData(PointCollection points) {
  points_ = std::move(points);
  modified_ = true;
  untitled_ = true;
  filePath_.clear();
  setWindowTitle(kTitle);
  RepaintGraph();
}

GraphScene MainWindow::Scene() const {
  GraphScene scene;
  scene.timeAxis = &timeAxis_;
  scene.currentAxis = &currentAxis_;
  scene.method = &activeMethod_;
  scene.style = &display_.graphStyle;
  scene.plotRect = plotRect_;
  scene.system = SystemColoursOf(QGuiApplication::palette());
  return scene;
}

void MainWindow::RepaintGraph() {
  if (plotRect_.right == 0) plotRect_ = PlotRectForClient(clientArea_->width(), clientArea_->height());
  QImage& buffer = clientArea_->buffer();
  if (!buffer.isNull()) {
    QtCanvas canvas(&buffer, clientArea_->font());
    scales_ = Paint(canvas, Scene(), points_.points());
    // A repaint during a run (a resize, an activation) may have changed the plot rectangle and
    // the scales: the samples still to come are mapped anew, continuing from the last one drawn.
    if (run_ && run_->plotter) {
      run_->plotter = std::make_unique<CurvePlotter>(Scene(), scales_);
      if (!points_.empty()) {
        const DataPoint& last = points_.points().back();
        run_->plotter->PlotPoint(canvas, last.time, last.current);
      }
    }
  }
  SetStatus(902, activeMethod_.potentialText.str());
  // The live fields of a run show its last sample until the run ends.
  if (!running()) {
    for (int field : {903, 904, 905}) SetStatus(field, "");
  }
  clientArea_->update();
}

void MainWindow::OnClientResized(int width, int height) {
  plotRect_ = PlotRectForClient(width, height);
  RepaintGraph();
}

void MainWindow::SetStatus(int field, const std::string& recordText) {
  if (QLabel* label = statusFields_[field]) label->setText(FromRecord(recordText));
}

void MainWindow::ShowActivity(const std::string& recordText) {
  SetStatus(901, recordText);
  // Loading and saving block this thread: paint the field now, or the text is never seen.
  if (QLabel* label = statusFields_[901]) label->repaint();
}

void MainWindow::SetTitleForFile() {
  setWindowTitle(QString("%1 - [%2]").arg(kTitle, QString::fromStdString(FileNameOf(filePath_))));
}

void MainWindow::RememberDirectory(const std::string& directory) {
  // A dialog that started nowhere in particular showed the current directory.
  dialogDirectory_ = directory.empty() ? CurrentDirectory() : directory;
  // The record holds 67 bytes of Windows-1252; a directory that does not fit, or has characters
  // outside that set, is remembered for this session only and the record says "current directory".
  const std::string bytes = Utf8ToWindows1252(dialogDirectory_);
  const bool fits = bytes.size() <= decltype(display_.fileDirectory)::kCapacity &&
                    Windows1252ToUtf8(bytes) == dialogDirectory_;
  display_.fileDirectory.Set(fits ? bytes : std::string());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (running()) {
    // Closing waits until the run has ended; the window closes then, asking as usual. Say so now,
    // or the close looks ignored.
    closeAfterRun_ = true;
    SetStatus(901, kClosingText);
    if (QLabel* label = statusFields_[901]) label->setToolTip(QStringLiteral("The window closes when the run ends."));
    event->ignore();
    return;
  }
  if (!ConfirmDiscard()) {
    event->ignore();
    return;
  }
  event->accept();
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Activation by a click repaints, as the window always did; Qt does not tell click from other
  // activation, so every activation repaints (it costs one frame).
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) RepaintGraph();
}

}  // namespace quellaris
