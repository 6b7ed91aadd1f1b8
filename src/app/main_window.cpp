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
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include "analysis/analysis_view.h"
#include "app/qt_interaction.h"
#include "app/window_ids.h"
#include "app/window_run.h"
#include "app/instrument_dialog_values.h"
#include "calib/calibration_file.h"
#include "cli/instrument_command.h"
#include "files/experiment_file.h"
#include "files/text_export.h"
#include "instrument/module_potentiostat.h"
#include "instrument/registry.h"
#include "platform/client_area.h"
#include "platform/qt_canvas.h"
#include "platform/text_codec.h"
#include "settings/method_table.h"
#include "settings/settings_file.h"

namespace quellaris {

namespace {

constexpr const char* kTitle = "Quellaris";
// Field 901 from a close that stops a run until the run has ended and the window closes as usual.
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

// The menu as users know it; the blanks inside the texts line up the key names. The window shows
// each item's label without that column and lets Qt show, in its own column, the key that really
// runs the command (see BuildAccelerators): the texts name F1 for the help, which F1 never opened.
const MenuItem kFileMenu[] = {{kCommandNew, "&New"},
                              {kCommandOpen, "&Open              F2"},
                              {kCommandSave, "&Save              F3"},
                              {kCommandSaveAs, "Sa&ve as..."},
                              {kCommandExportCsv, "Expo&rt as CSV..."},
                              {0, nullptr},
                              {kCommandPageSetup, "Page set&up"},
                              {kCommandPrint, "&Print               F5"},
                              {0, nullptr},
                              {kCommandConfigWrite, "&Config write"},
                              {0, nullptr},
                              {kCommandExit, "E&xit"}};
const MenuItem kWorkMenu[] = {{kCommandRun, "&Run                R"},
                              {0, nullptr},
                              {kCommandMeasurement, "&Measurement"},
                              {kCommandDescription, "&Description"}};
const MenuItem kRangeMenu[] = {{kCommandTimeAxis, "&X axis                 X"},
                               {kCommandCurrentAxis, "&Y axis                 Y"},
                               {0, nullptr},
                               {kCommandPotential, "&Potential             P"},
                               {kCommandPeriod, "&Measurement period"}};
const MenuItem kOptionsMenu[] = {{ElectrodeCommand(2), "&2 electrodes"},
                                 {ElectrodeCommand(3), "&3 electrodes"},
                                 {ElectrodeCommand(4), "&4 electrodes"}};
const MenuItem kMethodsMenu[] = {{kCommandInsertMethod, "&Insert method"},
                                 {kCommandDeleteMethod, "&Delete method"},
                                 {0, nullptr},
                                 {kMethodZeroCommand, "Item"}};
const MenuItem kSetupMenu[] = {{kCommandPotentialCalibration, "&Potential calibration"},
                               {kCommandCurrentCalibration, "&Current calibration"},
                               {0, nullptr},
                               {kCommandAdcSetup, "&ADC setup"},
                               {kCommandGraphSetup, "&Graph setup"},
                               {0, nullptr},
                               {kCommandInstrument, "&Instrument..."}};
// Beside the menus as users know them; no item letter is one of the plain keys that run commands.
const MenuItem kAnalysisMenu[] = {{kCommandAnalysisCottrell, "&Cottrell..."},
                                  {kCommandAnalysisAnson, "&Anson..."},
                                  {kCommandAnalysisCharge, "C&harge..."},
                                  {kCommandAnalysisSteady, "&Steady state..."}};
struct AnalysisCommand {
  int command;
  AnalysisKind kind;
};
constexpr AnalysisCommand kAnalysisCommands[] = {{kCommandAnalysisCottrell, AnalysisKind::Cottrell},
                                                 {kCommandAnalysisAnson, AnalysisKind::Anson},
                                                 {kCommandAnalysisCharge, AnalysisKind::Charge},
                                                 {kCommandAnalysisSteady, AnalysisKind::Steady}};
constexpr const char* kNoSamplesTip = "The experiment has no samples to analyse";

const MenuItem kHelpMenu[] = {
    {kCommandHelpIndex, "&Help index     F1"}, {kCommandModuleInfo, "&Module info"}, {kCommandAbout, "&About..."}};

// Plain keys without Shift, Ctrl or Alt. F1 opens the potential calibration, not the help.
const std::pair<int, int> kAccelerators[] = {{Qt::Key_R, kCommandRun},
                                             {Qt::Key_M, kCommandMeasurement},
                                             {Qt::Key_D, kCommandDescription},
                                             {Qt::Key_X, kCommandTimeAxis},
                                             {Qt::Key_Y, kCommandCurrentAxis},
                                             {Qt::Key_P, kCommandPotential},
                                             {Qt::Key_F1, kCommandPotentialCalibration},
                                             {Qt::Key_F2, kCommandOpen},
                                             {Qt::Key_F3, kCommandSave},
                                             {Qt::Key_F5, kCommandPrint}};

struct ControlPlace {
  int id;
  const char* text;
  int x, y, width, height;
};
const ControlPlace kFrames[] = {{-1, "", -1, -1, 92, 24},  {-1, "", 90, -1, 81, 24},  {-1, "", 170, -1, 81, 24},
                                {-1, "", 250, -1, 81, 24}, {-1, "", 330, -1, 61, 24}, {-1, "", 390, -1, 910, 24}};
const ControlPlace kStatusFields[] = {{kFieldActivity, "", 10, 3, 75, 18}, {kFieldPotential, "", 100, 3, 70, 18},
                                      {kFieldTime, "", 180, 4, 70, 18},    {kFieldCurrent, "", 260, 4, 70, 18},
                                      {kFieldIndex, "", 340, 4, 50, 18},   {kFieldRunQuality, "", 400, 4, 230, 18},
                                      {kFieldInstrument, "", 640, 4, 640, 18}};
// Neighbouring buttons overlap by one pixel, as they always have.
const ControlPlace kButtons[] = {{kCommandRun, "&Run", 0, 22, 81, 25},
                                 {kCommandMeasurement, "&Measur", 80, 22, 81, 25},
                                 {kCommandDescription, "&Descr", 160, 22, 81, 25},
                                 {kCommandOpen, "Open", 240, 22, 81, 25},
                                 {kCommandSave, "Save", 320, 22, 81, 25},
                                 {kCommandPrint, "Print", 400, 22, 81, 25}};

// An item's label: its text up to the blanks that line up a key name.
QString MenuLabel(const char* text) {
  const QString whole = QString::fromLatin1(text);
  const qsizetype column = whole.indexOf(QStringLiteral("  "));
  return column < 0 ? whole : whole.left(column);
}

std::string FileNameOf(const std::string& path) { return QFileInfo(QString::fromStdString(path)).fileName().toStdString(); }

// A name typed without extension gets the extension of the type chosen: a text export named
// ".qls" could be opened neither by the window nor by the command line.
std::string WithDefaultExtension(const std::string& path, int fileType) {
  const QFileInfo info(QString::fromStdString(path));
  if (info.suffix().isEmpty() && !info.fileName().endsWith('.')) {
    return path + (fileType == kTextFileType ? ".txt" : ".qls");
  }
  return path;
}

}  // namespace

MainWindow::MainWindow(MainWindowOptions options)
    : options_(std::move(options)), workspace_(options_.freeSpace) {
  interaction_ = options_.interaction;
  if (interaction_ == nullptr) {
    ownInteraction_ = std::make_unique<QtInteraction>(this);
    interaction_ = ownInteraction_.get();
  }
  setWindowTitle(kTitle);
  setWindowIcon(QIcon(":/icons/ICON_1.png"));
  BuildMenu();
  clientArea_ = new ClientArea(this);
  clientArea_->setFillColour(SystemColoursOf(QGuiApplication::palette()).window);
  setCentralWidget(clientArea_);
  BuildChildControls();
  BuildAccelerators();

  if (options_.instrument != nullptr) {
    // Modules the caller keeps: the window drives them as the instrument in use.
    instrument_ = options_.instrument;
    instrumentConnection_ = std::string(kDefaultInstrumentConnection);
    potentiostat_ = std::make_unique<ModulePotentiostat>(*instrument_, InstrumentIdentity{});
  } else {
    UseInstrument(options_.instrumentConnection.empty() ? std::string(kDefaultInstrumentConnection) : options_.instrumentConnection);
    if (!instrumentProblem_.empty()) interaction_->ShowMessageWithDetail(Message::SystemNotReady, instrumentProblem_);
  }

  const Workspace::StartNotes notes = workspace_.Start(CurrentDirectory());
  workspace_.ReadAnalysisConstants(options_.analysisConstantsFile);
  for (const IoError& error : notes.ioErrors) interaction_->ShowIoError(error);
  if (notes.potentialRejected) interaction_->ShowMessage(Message::InvalidPotential);

  connect(clientArea_, &ClientArea::resized, this, &MainWindow::OnClientResized);
  // The mouse on the plot, and the arrow keys for the readout.
  clientArea_->installEventFilter(this);
  clientArea_->setMouseTracking(true);
  for (const auto& [key, kind] :
       {std::pair{Qt::Key_Left, MouseEventKind::KeyLeft}, std::pair{Qt::Key_Right, MouseEventKind::KeyRight}}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, kind = kind] { OnMouse(MouseEvent{kind}); });
  }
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
  // Nobody will see the rest of a run now: stop it, let it release the instrument, and say
  // nothing. Its journal stays for the next start.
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
      QAction* action = menu->addAction(MenuLabel(item.text));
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
  // Alt+A is free; Help stays the last menu, where desktops put it.
  addMenu("&Analysis", kAnalysisMenu);
  addMenu("&Help", kHelpMenu);
}

void MainWindow::BuildAccelerators() {
  for (const auto& [key, command] : kAccelerators) {
    // The key belongs to the menu item of its command, so the menu shows the key that works.
    if (QAction* item = action(command)) {
      item->setShortcut(QKeySequence(key));
      item->setShortcutContext(Qt::WindowShortcut);
      continue;
    }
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
  ShowInstrumentCommands();
  // The stored count keeps its check mark even when the potentiostat does not offer it.
  if (QAction* checked = action(ElectrodeCommand(workspace_.display().electrodeCount))) checked->setChecked(true);
  for (std::size_t i = 1; i <= workspace_.settings().lastMethod; ++i) AddMethodItem(MethodCommand(i));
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

void MainWindow::OnCommand(int command) {
  // While a run is in progress no command is accepted; Escape has its own shortcut.
  if (running()) return;
  if (command >= kFirstMethodCommand && command <= kMethodZeroCommand) {
    SelectMethod(command);
    return;
  }
  // The ADC input and the module test look at modules of ours; a run, the electrode count and the
  // calibrations work on any instrument the window could build.
  const bool onModules = command == kCommandAdcSetup || command == kCommandModuleInfo;
  const bool onInstrument = IsElectrodeCommand(command) || command == kCommandRun ||
                            command == kCommandPotentialCalibration || command == kCommandCurrentCalibration;
  if ((onModules && instrument_ == nullptr) || (onInstrument && potentiostat_ == nullptr)) {
    ShowNoModules();
    return;
  }
  if (IsElectrodeCommand(command)) {
    SetElectrodeCount(command);
    return;
  }
  for (const AnalysisCommand& a : kAnalysisCommands) {
    if (a.command == command) {
      AnalyseExperiment(a.kind);
      return;
    }
  }
  switch (command) {
    case kCommandNew: NewExperiment(); return;
    case kCommandOpen: OpenExperiment(); return;
    case kCommandSave: SaveCommand(); return;
    case kCommandSaveAs: SaveAsCommand(); return;
    case kCommandExportCsv: ExportCsvCommand(); return;
    case kCommandConfigWrite: WriteConfig(); return;
    case kCommandExit: close(); return;
    case kCommandRun: RunMeasurement(); return;
    case kCommandMeasurement: EditParameters(); return;
    case kCommandTimeAxis: EditTimeAxis(false); return;
    case kCommandCurrentAxis: EditCurrentAxis(); return;
    case kCommandGraphSetup: EditGraphSetup(); return;
    case kCommandDescription: EditDescription(); return;
    case kCommandPageSetup: EditPageSetup(); return;
    case kCommandPotential: EditPotential(); return;
    case kCommandPeriod: EditPeriod(); return;
    case kCommandInsertMethod: InsertMethodCommand(); return;
    case kCommandAdcSetup: ChooseAdcInput(); return;
    case kCommandModuleInfo: ShowModuleInfo(); return;
    case kCommandInstrument: EditInstrument(); return;
    case kCommandPotentialCalibration:
    case kCommandCurrentCalibration: Calibrate(command); return;
    case kCommandPrint: PrintExperiment(); return;
    case kCommandDeleteMethod: DeleteMethodCommand(); return;
    case kCommandHelpIndex:
      interaction_->ShowHelpIndex();
      RepaintGraph();
      return;
    case kCommandAbout:
      interaction_->ShowAbout();
      RepaintGraph();
      return;
    default:
      // Unknown ids do nothing.
      return;
  }
}

bool MainWindow::ConfirmDiscard() {
  if (!workspace_.modified()) return true;
  switch (interaction_->ShowMessage(Message::DataNotSaved)) {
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
  ForgetKeptJournal();
  workspace_.Clear();
  for (int field : {kFieldTime, kFieldCurrent, kFieldIndex, kFieldRunQuality}) SetStatus(field, "");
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
  std::string directory = workspace_.dialogDirectory();
  const auto chosen = interaction_->ChooseOpenFile(directory);
  // Chosen or cancelled, the next dialog starts where this one ended.
  workspace_.RememberDirectory(chosen ? DirectoryOf(*chosen) : directory);
  // A file chosen in the dialog that cannot be read loads nothing and says nothing: the experiment
  // stays cleared.
  if (chosen) LoadExperimentFile(*chosen, false);
  SetStatus(kFieldPotential, workspace_.activeMethod().potentialText.str());
  RepaintGraph();
}

void MainWindow::OpenExperimentFile(const std::string& path) {
  if (!ConfirmDiscard()) return;
  ClearExperiment();
  // The next Open or Save as dialog starts beside this file, as after choosing it there.
  workspace_.RememberDirectory(DirectoryOf(path));
  LoadExperimentFile(path, true);
  SetStatus(kFieldPotential, workspace_.activeMethod().potentialText.str());
  RepaintGraph();
}

void MainWindow::LoadExperimentFile(const std::string& path, bool reportFailure) {
  interaction_->SetBusy(true);
  ShowActivity("  Loading");
  const Workspace::OpenResult opened = workspace_.Open(path);
  if (opened.loaded) SetTitleForFile();
  SetStatus(kFieldActivity, "");
  interaction_->SetBusy(false);
  if (!opened.loaded && reportFailure) interaction_->ShowOpenFailure(opened.failure);
  if (opened.potentialRejected) interaction_->ShowMessage(Message::InvalidPotential);
}

void MainWindow::SaveCommand() {
  if (workspace_.untitled()) {
    SaveAsCommand();
    return;
  }
  SaveExperimentTo(workspace_.filePath());
}

void MainWindow::SaveAsCommand() {
  int fileType = workspace_.saveTypeIndex();
  std::string directory = workspace_.dialogDirectory();
  const auto chosen = interaction_->ChooseSaveFile(directory, fileType);
  workspace_.SetSaveTypeIndex(fileType);
  workspace_.RememberDirectory(chosen ? DirectoryOf(chosen->path) : directory);
  if (!chosen) return;
  const std::string path = WithDefaultExtension(chosen->path, chosen->fileType);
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
  // Copied: the workspace replaces the name it is given when the save succeeds.
  auto saved = workspace_.SaveExperimentTo(std::string(path));
  SetStatus(kFieldActivity, "");
  if (!saved) {
    // Nothing counts as saved: the name, the title and the flags stay as they were.
    ShowWriteError(saved.error());
    return false;
  }
  ForgetKeptJournal();
  SetTitleForFile();
  RepaintGraph();
  return true;
}

void MainWindow::ExportCsvCommand() {
  std::string directory = workspace_.dialogDirectory();
  const auto chosen = interaction_->ChooseCsvFile(directory);
  workspace_.RememberDirectory(chosen ? DirectoryOf(*chosen) : directory);
  if (!chosen) return;
  interaction_->SetBusy(true);
  ShowActivity("  Writting");
  auto written = workspace_.ExportCsvTo(*chosen);
  SetStatus(kFieldActivity, "");
  interaction_->SetBusy(false);
  if (!written) interaction_->ShowIoError(written.error());
  RepaintGraph();
}

void MainWindow::ExportTextTo(const std::string& path) {
  ShowActivity("  Writting");
  auto written = workspace_.ExportTextTo(path);
  SetStatus(kFieldActivity, "");
  if (!written) ShowWriteError(written.error());
  RepaintGraph();
}

void MainWindow::ShowWriteError(const WriteError& error) {
  if (error.diskFull) {
    interaction_->ShowMessage(Message::FullDisk);
  } else {
    interaction_->ShowIoError(error.io);
  }
}

void MainWindow::WriteConfig() {
  auto written = workspace_.WriteConfig();
  if (written) {
    interaction_->ShowSettingsWritten(workspace_.SettingsFilePath());
  } else {
    interaction_->ShowIoError(written.error());
  }
  RepaintGraph();
}

void MainWindow::RefreshMethods() { ShowMethods(workspace_.RefreshActiveMethod()); }

void MainWindow::ShowMethods(bool potentialParsed) {
  const SettingsRecord& settings = workspace_.settings();
  for (std::size_t i = 0; i <= settings.lastMethod; ++i) {
    if (QAction* item = action(MethodCommand(i))) {
      item->setText(FromRecord(MethodLabel(settings, i)));
      item->setChecked(false);
    }
  }
  if (QAction* current = action(MethodCommand(settings.currentMethod))) current->setChecked(true);
  if (!potentialParsed) interaction_->ShowMessage(Message::InvalidPotential);
  SetStatus(kFieldPotential, workspace_.activeMethod().potentialText.str());
  RepaintGraph();
}

void MainWindow::InsertMethodCommand() {
  if (workspace_.settings().lastMethod >= kMethodSlots - 1) return;
  const auto name = interaction_->AskMethodName();
  if (!name) return;
  if (!workspace_.InsertMethod(*name)) return;
  AddMethodItem(MethodCommand(workspace_.settings().lastMethod));
  RefreshMethods();
}

void MainWindow::DeleteMethodCommand() {
  if (workspace_.settings().lastMethod == 0) return;
  const auto number = interaction_->AskMethodNumber();
  if (!number) return;
  const int topCommand = MethodCommand(workspace_.settings().lastMethod);
  if (!workspace_.DeleteMethod(*number)) return;
  // The labels shift down; the top item is the one that goes.
  QAction* top = actions_[topCommand];
  methodsMenu_->removeAction(top);
  actions_.erase(topCommand);
  // Out of the window at once; destroyed once the event that got here is done.
  top->setParent(nullptr);
  top->deleteLater();
  RefreshMethods();
}

void MainWindow::SelectMethod(int command) {
  const std::size_t slot = MethodSlot(command);
  if (slot > workspace_.settings().lastMethod) return;
  ShowMethods(workspace_.SelectMethod(slot));
}

void MainWindow::SetElectrodeCount(int command) {
  if (QAction* old = action(ElectrodeCommand(workspace_.display().electrodeCount))) old->setChecked(false);
  if (QAction* chosen = action(command)) chosen->setChecked(true);
  workspace_.SetElectrodeCount(static_cast<std::uint8_t>(ElectrodeCount(command)));
}

void MainWindow::EditParameters() {
  // The hardware lines show what the next run would choose with the values in force now; they are
  // asked once, without opening the instrument, and do not follow edits.
  // An instrument without the modules has no module ranges to show, and takes the electrode
  // count as it stands (it is not switched by a module of ours).
  const HardwareTexts hardware =
      instrument_ == nullptr
          ? HardwareTexts{}
          : ReadHardwareTexts(*instrument_->adc, *instrument_->dac, *instrument_->ombr, workspace_.NextRunHardware());
  const auto supports = [this](std::uint8_t n) {
    return potentiostat_ == nullptr || potentiostat_->SupportsElectrodes(n);
  };
  // The texts the dialog last checked: it has shown their messages already.
  std::optional<ParameterValues> checked;
  const auto check = [&](const ParameterValues& values) {
    checked = values;
    return workspace_.CheckParameters(values, supports);
  };
  const auto edited = interaction_->EditParameters(workspace_.ParameterFields(hardware), check);
  if (edited) {
    const std::uint8_t before = workspace_.display().electrodeCount;
    std::vector<Message> messages = workspace_.ApplyParameters(*edited, supports);
    if (checked == edited) messages.clear();
    const std::uint8_t after = workspace_.display().electrodeCount;
    if (after != before) {
      if (QAction* old = action(ElectrodeCommand(before))) old->setChecked(false);
      if (QAction* chosen = action(ElectrodeCommand(after))) chosen->setChecked(true);
    }
    for (Message message : messages) interaction_->ShowMessage(message);
  }
  RepaintGraph();
}

void MainWindow::EditTimeAxis(bool storeInSlot) {
  const MethodRecord& method = workspace_.activeMethod();
  if (const auto edited =
          interaction_->EditTimeAxis({method.timeMinText.str(), method.timeMaxText.str(), workspace_.timeAxis()})) {
    workspace_.SetTimeAxis(edited->minText, edited->maxText, edited->axis);
  }
  if (storeInSlot) workspace_.StoreActiveMethodInSlot();
  // After OK and Cancel alike: the warning is about the settings in force, changed or not.
  if (workspace_.TooManyPointsNow()) interaction_->ShowMessage(Message::TooManyPoints);
  RepaintGraph();
}

void MainWindow::EditCurrentAxis() {
  const MethodRecord& method = workspace_.activeMethod();
  if (const auto edited = interaction_->EditCurrentAxis(
          {method.currentMinText.str(), method.currentMaxText.str(), workspace_.currentAxis()})) {
    workspace_.SetCurrentAxis(edited->minText, edited->maxText, edited->axis);
  }
  RepaintGraph();
}

void MainWindow::EditGraphSetup() {
  // The curve pen is made from the style at every drawing, so the new colour needs no more.
  if (const auto style = interaction_->EditGraphStyle(workspace_.display().graphStyle))
    workspace_.SetGraphStyle(*style);
  RepaintGraph();
}

void MainWindow::EditDescription() {
  if (const auto lines = interaction_->EditDescription(workspace_.activeMethod().description)) {
    workspace_.SetDescription(*lines);
  }
  RepaintGraph();
}

void MainWindow::EditPageSetup() {
  // No repaint: the screen shows nothing of the printed page.
  if (const auto layout = interaction_->EditPageLayout(workspace_.display().pageLayout)) {
    workspace_.SetPageLayout(*layout);
  }
}

void MainWindow::EditPotential() {
  if (const auto text = interaction_->EditPotential(workspace_.activeMethod().potentialText.str())) {
    if (!workspace_.ApplyPotentialText(*text)) interaction_->ShowMessage(Message::InvalidPotential);
  }
  RepaintGraph();
}

void MainWindow::EditPeriod() {
  const auto period = interaction_->EditPeriod(workspace_.activeMethod().period);
  const bool tooMany = period ? workspace_.SetPeriod(*period) : workspace_.TooManyPointsNow();
  if (tooMany) interaction_->ShowMessage(Message::TooManyPoints);
  RepaintGraph();
}

void MainWindow::ChooseAdcInput() {
  // No repaint: the dialog changes nothing that is drawn.
  if (const auto input = interaction_->ChooseAdcInput(*instrument_->adc, workspace_.display().adcInput)) {
    workspace_.SetAdcInput(*input);
  }
}

void MainWindow::ShowModuleInfo() {
  interaction_->ShowModuleTest(*instrument_);
  RepaintGraph();
}

void MainWindow::EditInstrument() {
  InstrumentDialogValues values;
  values.listings = ListInstruments();
  values.connection = instrumentConnection_;
  const InstrumentTest test = [](const std::string& connection) {
    auto identity = AskInstrument(connection);
    if (!identity) return identity.error();
    std::string text = DescribeIdentity(*identity, "");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  const auto chosen = interaction_->EditInstrument(values, test);
  RepaintGraph();
  if (!chosen) return;
  // No run is in progress: commands, this one too, wait until a run has ended.
  if (auto saved = SaveInstrumentChoice(options_.savedInstrumentFile, *chosen); !saved) {
    interaction_->ShowInstrumentNote("The instrument is used until the program ends, but it is not saved: " +
                                     saved.error());
  }
  UseInstrument(*chosen);
  if (!instrumentProblem_.empty()) interaction_->ShowMessageWithDetail(Message::SystemNotReady, instrumentProblem_);
}

void MainWindow::UseInstrument(const std::string& connection) {
  // The old instrument goes first: it lets go of whatever it held.
  potentiostat_.reset();
  instrument_ = nullptr;
  instrumentConnection_ = connection;
  // A device's own calibration was in use: ombr.cal is the module instrument's again. The next
  // device says who it is when it is used, and its calibration is taken then.
  if (!workspace_.instrumentCalibrationPath().empty()) {
    if (auto used = workspace_.UseInstrumentCalibration(""); !used) interaction_->ShowIoError(used.error());
  }
  instrumentProblem_.clear();
  auto made = MakePotentiostat(connection);
  if (made) {
    potentiostat_ = std::move(*made);
    if (ModulePotentiostat* modules = potentiostat_->Modules()) instrument_ = &modules->modules();
  } else {
    instrumentProblem_ = "the instrument " + made.error();
  }
  // Before the window is built, PrepareWindow does this.
  if (!actions_.empty()) ShowInstrumentCommands();
}

void MainWindow::ShowInstrumentCommands() {
  for (int command : {kCommandAdcSetup, kCommandModuleInfo}) {
    if (QAction* item = action(command)) item->setEnabled(instrument_ != nullptr);
  }
  for (int command : {kCommandPotentialCalibration, kCommandCurrentCalibration}) {
    if (QAction* item = action(command)) item->setEnabled(potentiostat_ != nullptr);
  }
  for (std::uint8_t count = 2; count <= 4; ++count) {
    if (QAction* item = action(ElectrodeCommand(count))) {
      item->setEnabled(potentiostat_ != nullptr && potentiostat_->SupportsElectrodes(count));
    }
  }
  // The instrument in use, in a field of its own beside the six, and where the potential is.
  QString tip = QStringLiteral("Instrument: %1").arg(QString::fromStdString(instrumentConnection_));
  if (!instrumentProblem_.empty()) tip += QStringLiteral("\n") + QString::fromStdString(instrumentProblem_);
  if (QLabel* field = statusFields_[kFieldPotential]) field->setToolTip(tip);
  if (QLabel* field = statusFields_[kFieldInstrument]) {
    field->setText(QStringLiteral("Instrument: %1").arg(QString::fromStdString(instrumentConnection_)));
    field->setToolTip(tip);
  }
}

void MainWindow::ShowNoModules() {
  std::string detail = instrumentProblem_;
  if (detail.empty()) detail = instrumentConnection_ + ": this instrument has no modules for this command";
  interaction_->ShowMessageWithDetail(Message::SystemNotReady, detail);
  RepaintGraph();
}

void MainWindow::SetMeasuredData(PointCollection points) {
  workspace_.TakeMeasuredData(std::move(points));
  setWindowTitle(kTitle);
  RepaintGraph();
}

GraphScene MainWindow::Scene() const {
  GraphScene scene;
  scene.timeAxis = &workspace_.timeAxis();
  scene.currentAxis = &workspace_.currentAxis();
  scene.method = &workspace_.activeMethod();
  scene.style = &workspace_.display().graphStyle;
  scene.plotRect = plotRect_;
  scene.system = SystemColoursOf(QGuiApplication::palette());
  return scene;
}

void MainWindow::RepaintGraph() {
  if (plotRect_.right == 0) plotRect_ = PlotRectForClient(clientArea_->width(), clientArea_->height());
  QImage& buffer = clientArea_->buffer();
  if (!buffer.isNull()) {
    const PointCollection& points = workspace_.points();
    scales_ = frameCache_.Paint(buffer, clientArea_->damage(), Scene(), clientArea_->font(), clientArea_->fillColour(),
                                points.points(), workspace_.graphOverlay());
    QtCanvas canvas = clientArea_->OpenCanvas();
    // A fresh frame has no cross on it.
    FrameRedrawn(mouse_);
    // A repaint during a run (a resize, an activation) may have changed the plot rectangle and
    // the scales: the samples still to come are mapped anew, continuing from the last one drawn.
    if (run_ && run_->plotter) {
      run_->plotter = std::make_unique<CurvePlotter>(Scene(), scales_);
      if (!points.empty()) {
        const DataPoint& last = points.points().back();
        run_->plotter->PlotPoint(canvas, last.time, last.current);
      }
    }
  }
  SetStatus(kFieldPotential, workspace_.activeMethod().potentialText.str());
  ShowAnalysisCommands();
  // The live fields of a run show its last sample until the run ends.
  if (!running()) {
    for (int field : {kFieldTime, kFieldCurrent, kFieldIndex}) SetStatus(field, "");
  }
  clientArea_->update();
}

void MainWindow::ShowAnalysisCommands() {
  const bool samples = !workspace_.points().empty();
  for (const AnalysisCommand& a : kAnalysisCommands) {
    QAction* item = action(a.command);
    item->setEnabled(samples);
    item->setToolTip(samples ? QString() : QString::fromLatin1(kNoSamplesTip));
  }
}

void MainWindow::AnalyseExperiment(AnalysisKind kind) {
  // The items are greyed then; a command that reaches here all the same does nothing.
  if (workspace_.points().empty()) return;
  AnalysisDialogValues values;
  values.request = workspace_.analysis();
  if (values.request.kind != kind) {
    // Another analysis has another default window.
    values.request.from.reset();
    values.request.to.reset();
  }
  values.request.kind = kind;
  values.fitOnGraph = !workspace_.graphOverlay().empty();
  const std::span<const DataPoint> points = workspace_.points().points();
  const AnalysisDialogValues edited = interaction_->EditAnalysis(values, points);
  if (auto kept = workspace_.KeepAnalysis(edited.request); !kept) interaction_->ShowAnalysisNote(kept.error());
  // Only the Cottrell dialog turns the fitted current on the graph on or off.
  if (edited.request.kind == AnalysisKind::Cottrell) {
    std::vector<DataPoint> overlay;
    if (edited.fitOnGraph) {
      auto report = Analyze(points, edited.request);
      if (report) {
        overlay = CottrellCurve(*report, kCottrellCurvePoints);
      } else {
        interaction_->ShowAnalysisNote("The fit is not drawn: " + report.error());
      }
    }
    workspace_.SetGraphOverlay(std::move(overlay));
  }
  RepaintGraph();
}

void MainWindow::OnClientResized(int width, int height) {
  plotRect_ = PlotRectForClient(width, height);
  RepaintGraph();
}

void MainWindow::SetStatus(int field, const std::string& recordText) {
  if (QLabel* label = statusFields_[field]) label->setText(FromRecord(recordText));
}

void MainWindow::ShowActivity(const std::string& recordText) {
  SetStatus(kFieldActivity, recordText);
  // Loading and saving block this thread: paint the field now, or the text is never seen.
  if (QLabel* label = statusFields_[kFieldActivity]) label->repaint();
}

void MainWindow::SetTitleForFile() {
  setWindowTitle(QString("%1 - [%2]").arg(kTitle, QString::fromStdString(FileNameOf(workspace_.filePath()))));
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (running()) {
    event->ignore();
    // Asked already, or stopping already: the window closes once the run has ended.
    if (closeAfterRun_ || stopQuestionOpen_) return;
    // The run goes on while the question is open.
    stopQuestionOpen_ = true;
    const bool stop = interaction_->AskStopRun();
    stopQuestionOpen_ = false;
    if (!stop) return;
    if (running()) {
      // It stops as by Escape; once it has ended the window closes as after any run, asking as usual.
      closeAfterRun_ = true;
      SetStatus(kFieldActivity, kClosingText);
      StopRun();
      return;
    }
    // It ended while the question was open.
  }
  if (!ConfirmDiscard()) {
    event->ignore();
    return;
  }
  // Settings changed in this session are otherwise lost with the window; a write that fails has
  // been reported, and the window closes all the same, as after a failed save.
  if (const std::vector<std::string> changes = workspace_.SettingsChanges(); !changes.empty()) {
    switch (interaction_->AskWriteSettings(workspace_.SettingsFilePath(), changes)) {
      case MessageAnswer::Yes:
        if (auto written = workspace_.WriteConfig(); !written) interaction_->ShowIoError(written.error());
        break;
      case MessageAnswer::No:
        break;
      default:
        event->ignore();
        return;
    }
  }
  // The samples are saved or let go now.
  ForgetKeptJournal();
  event->accept();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != clientArea_) return QMainWindow::eventFilter(watched, event);
  const auto* mouse = dynamic_cast<QMouseEvent*>(event);
  if (mouse == nullptr) return false;
  const QPoint at = mouse->position().toPoint();
  MouseEvent message;
  message.x = at.x();
  message.y = at.y();
  message.shift = (mouse->modifiers() & Qt::ShiftModifier) != 0;
  message.rightButtonHeld = (mouse->buttons() & Qt::RightButton) != 0;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (mouse->button() == Qt::LeftButton) {
        message.kind = MouseEventKind::LeftDown;
      } else if (mouse->button() == Qt::RightButton) {
        message.kind = MouseEventKind::RightDown;
      } else {
        return false;
      }
      break;
    case QEvent::MouseButtonDblClick:
      if (mouse->button() != Qt::LeftButton) return false;
      message.kind = MouseEventKind::LeftDoubleClick;
      break;
    case QEvent::MouseMove:
      message.kind = MouseEventKind::Move;
      break;
    case QEvent::MouseButtonRelease:
      // Qt keeps sending to the widget that took the press; a release outside the client area
      // never reached the old window, so the band stays as it was.
      if (mouse->button() != Qt::RightButton || !clientArea_->rect().contains(at)) return false;
      message.kind = MouseEventKind::RightUp;
      break;
    default:
      return false;
  }
  OnMouse(message);
  return false;
}

void MainWindow::OnMouse(const MouseEvent& event) {
  if (running()) return;
  const MouseContext context{plotRect_, scales_, &workspace_.timeAxis(), &workspace_.currentAxis(),
                             &workspace_.activeMethod(), workspace_.points().points()};
  const MouseActions actions = HandleMouse(mouse_, context, event);
  for (const MouseAction& action : actions) Perform(action);
}

void MainWindow::Perform(const MouseAction& a) {
  switch (a.kind) {
    case MouseActionKind::EraseCross:
    case MouseActionKind::DrawCross: {
      QtCanvas canvas = clientArea_->OpenCanvas();
      DrawReadoutCross(canvas, plotRect_, a.at);
      break;
    }
    case MouseActionKind::EraseBand:
    case MouseActionKind::DrawBand: {
      QtCanvas canvas = clientArea_->OpenCanvas();
      InvertBand(canvas, a.band);
      break;
    }
    case MouseActionKind::SetReadout:
      SetStatus(kFieldTime, a.time);
      SetStatus(kFieldCurrent, a.current);
      SetStatus(kFieldIndex, a.index);
      SetStatus(kFieldRunQuality, "");
      break;
    case MouseActionKind::SetCurrentReadout:
      SetStatus(kFieldCurrent, a.current);
      break;
    case MouseActionKind::MoveSampleCurrent: {
      QtCanvas canvas = clientArea_->OpenCanvas();
      MoveSampleOnCanvas(canvas, Scene(), scales_, workspace_.EditSamples(), a.sample, a.newCurrent);
      break;
    }
    case MouseActionKind::ZoomTo:
      workspace_.ApplyLimitTexts(a.texts);
      RepaintGraph();
      return;
    case MouseActionKind::RestoreTexts:
      workspace_.ApplyLimitTexts(a.texts);
      return;
    case MouseActionKind::Repaint:
      RepaintGraph();
      return;
    case MouseActionKind::RunCurrentAxisDialog:
      EditCurrentAxis();
      workspace_.StoreActiveMethodInSlot();
      return;
    case MouseActionKind::RunTimeAxisDialog:
      EditTimeAxis(true);
      return;
    case MouseActionKind::EditPotential:
      EditPotential();
      return;
  }
  clientArea_->update();
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Activation by a click repaints, as the window always did; Qt does not tell click from other
  // activation, so every activation repaints (it costs one frame).
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) RepaintGraph();
}

}  // namespace quellaris
