// The main window's command flows, driven through scripted dialogs, and a few through real widgets.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QProgressBar>
#include <QScreen>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "app/main_window.h"
#include "app/window_ids.h"
#include "cli/start_directory.h"
#include "files/experiment_file.h"
#include "graph/plot_image.h"
#include "instrument/simulated/simulated_instrument.h"
#include "measure/parameter_dialogs.h"
#include "instrument/simulated/state_store.h"
#include "platform/client_area.h"
#include "platform/qt_canvas.h"
#include "scripted_interaction.h"
#include "settings/method_table.h"
#include "settings/settings_file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quellaris {

using testing::Fixture;
using testing::ReadBytes;
using testing::ScriptedInteraction;
using testing::TempDir;

namespace {

// A window started in a directory of its own, answering from a script.
struct Started {
  TempDir dir;
  ScriptedInteraction script;
  std::unique_ptr<MainWindow> window;

  explicit Started(const std::function<void(const TempDir&)>& prepare = {}) {
    // An instrument of this test's own, so tests never share one.
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir.File("instrument").c_str(), 1);
    if (prepare) prepare(dir);
    QDir::setCurrent(QString::fromStdString(dir.path()));
    MainWindowOptions options;
    options.interaction = &script;
    window = std::make_unique<MainWindow>(options);
    window->resize(1000, 700);
    window->show();
    QCoreApplication::processEvents();
  }
  ~Started() { QDir::setCurrent(QDir::tempPath()); }
};

// The window's parts, found as a user's tools find them: by their control and command ids.
QAction* Action(const MainWindow& w, int command) { return w.findChild<QAction*>(QString::number(command)); }
QString Field(const MainWindow& w, int field) { return w.findChild<QLabel*>(QString::number(field))->text(); }
ClientArea* Area(const MainWindow& w) { return w.findChild<ClientArea*>(); }
CanvasRect PlotRectOf(const MainWindow& w) { return PlotRectForClient(Area(w)->width(), Area(w)->height()); }

// The Methods menu's method items from the top, as shown.
QStringList MethodItems(const MainWindow& w) {
  QStringList items;
  for (int command = kFirstMethodCommand; command <= kMethodZeroCommand; ++command) {
    if (QAction* a = Action(w, command)) items << a->text() + (a->isChecked() ? " *" : "");
  }
  return items;
}

PointCollection SomeSamples(int n) {
  PointCollection points;
  for (int k = 0; k < n; ++k) points.Insert({*Real48::FromValue(k * 0.5L), *Real48::FromValue(k * 1e-8L)});
  return points;
}

// Settings whose working method runs `timeMax` at `period` seconds.
void WriteMethod(const TempDir& dir, const char* timeMax, long double period) {
  SettingsRecord rec = SettingsRecord::Defaults();
  rec.methods[0].timeMaxText.Set(timeMax);
  rec.methods[0].period = *Real48::FromValue(period);
  testing::WriteBytes(dir.File("quellari.ini"), rec.Encode());
}

// A mouse event straight to a widget, with the buttons held as given (QTest's moves hold none).
void SendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPoint at,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), button, held, modifiers);
  QApplication::sendEvent(widget, &event);
}

// Remembers the text a label had when it was last painted.
class PaintWatch : public QObject {
 public:
  QString painted;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      if (auto* label = qobject_cast<QLabel*>(watched)) painted = label->text();
    }
    return false;
  }
};

void WriteSettingsWithMethods(const TempDir& dir, int count) {
  SettingsRecord s = SettingsRecord::Defaults();
  s.lastMethod = static_cast<std::uint8_t>(count - 1);
  for (int i = 0; i < count; ++i) {
    s.methodNames[i].Set("M" + std::to_string(i));
    s.methods[i].potentialText.Set(std::to_string(100 + i) + " mV");
  }
  const auto image = s.Encode();
  testing::WriteBytes(dir.File("quellari.ini"), image);
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

  // Qt's file dialog keeps its history in the user's settings: this program's own folder instead.
  TempDir configHome_;
  // Every run keeps a journal: this program's own folder too.
  TempDir stateHome_;

 private slots:
  void initTestCase() {
    ::setenv("XDG_CONFIG_HOME", configHome_.path().c_str(), 1);
    ::setenv("XDG_STATE_HOME", stateHome_.path().c_str(), 1);
  }

  void startsWithTheDefaultMethod() {
    Started s;
    QCOMPARE(s.window->windowTitle(), QString("Quellaris"));
    QCOMPARE(MethodItems(*s.window), QStringList{"0 - Standard *"});
    QCOMPARE(Field(*s.window, 902), QString("100 mV"));
    QVERIFY(s.window->workspace().untitled());
    QVERIFY(!s.window->workspace().modified());
    QVERIFY(Action(*s.window, 401)->isChecked());
    QVERIFY(s.script.shown.empty());
    QCOMPARE(PlotRectOf(*s.window), (CanvasRect{70, 70, Area(*s.window)->width() - 20,
                                               Area(*s.window)->height() - 25}));
  }

  void tenMethodsGiveItems519UpTo510() {
    Started s([](const TempDir& d) { WriteSettingsWithMethods(d, 10); });
    const QStringList items = MethodItems(*s.window);
    QCOMPARE(items.size(), 10);
    QCOMPARE(items.front(), QString("0 - M9"));       // command 510, the top item
    QCOMPARE(items.back(), QString("9 - M0 *"));      // command 519, the bottom one, selected
    // The menu order follows the commands: 510 on top, 519 at the bottom.
    const QList<QAction*> actions = qobject_cast<QMenu*>(Action(*s.window, 519)->parent())->actions();
    QCOMPARE(actions.indexOf(Action(*s.window, 510)) + 9, actions.indexOf(Action(*s.window, 519)));
  }

  void insertDeleteAndSelectMethods() {
    Started s;
    s.script.nameAnswers = {std::string("A")};
    s.window->OnCommand(501);
    QCOMPARE(MethodItems(*s.window), (QStringList{"0 - Standard", "1 - A *"}));
    QCOMPARE(s.window->workspace().settings().methods[0], s.window->workspace().activeMethod());

    s.script.nameAnswers = {std::string("B")};
    s.window->OnCommand(501);
    QCOMPARE(MethodItems(*s.window), (QStringList{"0 - Standard", "1 - A", "2 - B *"}));
    s.window->OnCommand(MethodCommand(1));  // A
    QCOMPARE(MethodItems(*s.window), (QStringList{"0 - Standard", "1 - A *", "2 - B"}));

    // Deleting number 2 (B, slot 0) leaves slot 1 current, which now holds Standard.
    s.script.numberAnswers = {std::string("2")};
    s.window->OnCommand(502);
    QCOMPARE(MethodItems(*s.window), (QStringList{"0 - Standard *", "1 - A"}));

    // Refusals change nothing: not a number, out of range, Cancel.
    for (const auto& answer : {std::optional<std::string>("x"), std::optional<std::string>("7"),
                               std::optional<std::string>()}) {
      s.script.numberAnswers = {answer};
      s.window->OnCommand(502);
      QCOMPARE(MethodItems(*s.window), (QStringList{"0 - Standard *", "1 - A"}));
    }
    // Deleting number 0 removes the top item; the rest is relabelled.
    s.script.numberAnswers = {std::string("0")};
    s.window->OnCommand(502);
    QCOMPARE(MethodItems(*s.window), QStringList{"0 - A *"});
    // With one method left Delete asks nothing.
    const auto asked = s.script.shown.size();
    s.window->OnCommand(502);
    QCOMPARE(s.script.shown.size(), asked);
  }

  void selectingAMethodAppliesItsPotential() {
    Started s([](const TempDir& d) { WriteSettingsWithMethods(d, 3); });
    s.window->OnCommand(MethodCommand(2));
    QCOMPARE(Field(*s.window, 902), QString("102 mV"));
    QCOMPARE(s.window->workspace().potentialSetpoint(), *ParsePotential("102 mV"));
  }

  void electrodeCountMovesTheCheckMark() {
    Started s;
    s.window->OnCommand(402);
    QVERIFY(!Action(*s.window, 401)->isChecked());
    QVERIFY(Action(*s.window, 402)->isChecked());
    QCOMPARE(int(s.window->workspace().display().electrodeCount), 3);
  }

  void withNothingUnsavedNewOpenAndExitAskNothing() {
    Started s;
    s.window->OnCommand(101);
    s.window->OnCommand(102);  // the open dialog is cancelled
    QCOMPARE(s.script.shown, (std::vector<std::string>{"open"}));
    s.window->OnCommand(108);
    QVERIFY(!s.window->isVisible());
  }

  void exitAfterARunAsksAndACancelledSaveStillEnds() {
    Started s;
    s.window->SetMeasuredData(SomeSamples(5));
    s.script.messageAnswers = {MessageAnswer::Yes};
    s.window->OnCommand(108);
    QCOMPARE(s.script.shown, (std::vector<std::string>{"message 3", "save 1"}));
    QVERIFY(!s.window->isVisible());
  }

  void cancelKeepsTheWindowAndTheData() {
    Started s;
    s.window->SetMeasuredData(SomeSamples(5));
    s.script.messageAnswers = {MessageAnswer::Cancel, MessageAnswer::Cancel, MessageAnswer::Cancel};
    s.window->OnCommand(108);
    QVERIFY(s.window->isVisible());
    s.window->close();  // the system menu's Close goes the same way
    QVERIFY(s.window->isVisible());
    s.window->OnCommand(101);
    QCOMPARE(s.window->workspace().points().count(), std::size_t{5});
    QVERIFY(s.window->workspace().modified());
    // No discards and clears.
    s.script.messageAnswers = {MessageAnswer::No};
    s.window->OnCommand(101);
    QCOMPARE(s.window->workspace().points().count(), std::size_t{0});
    QVERIFY(!s.window->workspace().modified());
  }

  void openShowsSavesAndReloadsByteExact() {
    Started s;
    const std::string copy = s.dir.File("two_samples.qls");
    std::filesystem::copy_file(Fixture("two_samples.qls"), copy);
    s.script.openAnswers = {copy};
    s.window->OnCommand(102);
    QCOMPARE(s.window->windowTitle(), QString("Quellaris - [two_samples.qls]"));
    QCOMPARE(s.window->workspace().points().count(), std::size_t{2});
    QVERIFY(!s.window->workspace().untitled());
    QCOMPARE(s.window->workspace().settings().methods[s.window->workspace().settings().currentMethod], s.window->workspace().activeMethod());
    QCOMPARE(s.window->workspace().activeMethod().description[2].view(), std::string_view("Ferrocyanide"));
    QCOMPARE(QString::fromStdString(s.script.lastDirectory), QString());  // the record's empty directory

    // Save writes to the same name without a dialog, byte for byte what was read.
    std::filesystem::remove(copy);
    s.window->OnCommand(103);
    QCOMPARE(s.script.shown, (std::vector<std::string>{"open"}));
    QCOMPARE(ReadBytes(copy), ReadBytes(Fixture("two_samples.qls")));
    QCOMPARE(QString::fromStdString(s.window->workspace().display().fileDirectory.str()), QString::fromStdString(s.dir.path()));
  }

  void anUnreadableFileLeavesAnEmptyUntitledExperiment() {
    Started s;
    s.window->SetMeasuredData(SomeSamples(3));
    s.script.messageAnswers = {MessageAnswer::No};
    s.script.openAnswers = {Fixture("truncated.qls")};
    s.window->OnCommand(102);
    QCOMPARE(s.window->workspace().points().count(), std::size_t{0});
    QVERIFY(s.window->workspace().untitled());
    QCOMPARE(s.window->windowTitle(), QString("Quellaris"));
    QCOMPARE(Field(*s.window, 901), QString());
    QCOMPARE(s.script.shown, (std::vector<std::string>{"message 3", "open"}));  // no message for the bad file
    s.window->OnCommand(103);  // Save asks for a name
    QCOMPARE(s.script.shown.back(), std::string("save 1"));
  }

  void saveAsTextKeepsNameTitleAndFlags() {
    Started s;
    s.window->SetMeasuredData(SomeSamples(4));
    s.script.saveAnswers = {SaveChoice{s.dir.File("run"), kExperimentFileType}};
    s.window->OnCommand(104);
    QVERIFY(std::filesystem::exists(s.dir.File("run.qls")));  // the default extension
    QCOMPARE(s.window->windowTitle(), QString("Quellaris - [run.qls]"));
    QVERIFY(!s.window->workspace().modified());

    s.script.saveAnswers = {SaveChoice{s.dir.File("table"), kTextFileType}};
    s.window->OnCommand(104);
    QVERIFY(!std::filesystem::exists(s.dir.File("table.qls")));  // the extension of the type chosen
    const auto text = ReadBytes(s.dir.File("table.txt"));
    QVERIFY(std::string(text.begin(), text.end()).starts_with("Quellaris\r\n"));
    QCOMPARE(s.window->windowTitle(), QString("Quellaris - [run.qls]"));
    QCOMPARE(s.window->workspace().saveTypeIndex(), kTextFileType);
    QCOMPARE(s.window->workspace().filePath(), s.dir.File("run.qls"));
    // The next Save as starts with the text type; cancelling keeps what the dialog ended with.
    s.script.saveTypeOnCancel = {kExperimentFileType};
    s.window->OnCommand(104);
    QCOMPARE(s.script.shown.back(), std::string("save 2"));
    QCOMPARE(s.window->workspace().saveTypeIndex(), kExperimentFileType);
  }

  // File, Export as CSV: the samples with every digit, nothing else of the window changed; never
  // over the experiment's own file; Cancel writes nothing.
  void exportAsCsvWritesEveryDigitAndChangesNothingElse() {
    Started s;
    s.window->SetMeasuredData(SomeSamples(4));
    s.script.saveAnswers = {SaveChoice{s.dir.File("run"), kExperimentFileType}};
    s.window->OnCommand(kCommandSaveAs);
    s.script.csvAnswers = {s.dir.File("run.csv")};
    s.window->OnCommand(kCommandExportCsv);
    QCOMPARE(s.script.shown.back(), std::string("export csv"));
    const auto bytes = ReadBytes(s.dir.File("run.csv"));
    const std::string csv(bytes.begin(), bytes.end());
    QVERIFY2(csv.starts_with("time_s,current_A\n# "), csv.c_str());
    QCOMPARE(static_cast<int>(std::count(csv.begin(), csv.end(), '\n')) -
                 static_cast<int>(std::count(csv.begin(), csv.end(), '#')),
             1 + 4);
    QCOMPARE(s.window->windowTitle(), QString("Quellaris - [run.qls]"));
    QVERIFY(!s.window->workspace().modified());

    s.script.csvAnswers = {s.dir.File("run.qls")};
    s.window->OnCommand(kCommandExportCsv);
    QCOMPARE(s.script.shown.back(), std::string("io 5"));
    QVERIFY(ReadBytes(s.dir.File("run.qls")).size() > 100);

    s.script.csvAnswers = {std::nullopt};
    s.window->OnCommand(kCommandExportCsv);
    QVERIFY(!std::filesystem::exists(s.dir.File(".csv")));
  }

  void aFullDiskShowsMessage4AndSavesNothing() {
    TempDir dir;
    QDir::setCurrent(QString::fromStdString(dir.path()));
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir.File("instrument").c_str(), 1);
    ScriptedInteraction script;
    MainWindowOptions options;
    options.interaction = &script;
    options.freeSpace = [](const std::string&) { return std::optional<std::uint64_t>(100); };
    MainWindow window(options);
    window.SetMeasuredData(SomeSamples(2));
    script.saveAnswers = {SaveChoice{dir.File("x.qls"), kExperimentFileType}};
    window.OnCommand(103);
    QCOMPARE(script.shown, (std::vector<std::string>{"save 1", "message 4"}));
    QVERIFY(!std::filesystem::exists(dir.File("x.qls")));
    QVERIFY(window.workspace().untitled());
    QVERIFY(window.workspace().modified());
    QDir::setCurrent(QDir::tempPath());
  }

  void configWriteGoesToTheStartDirectory() {
    Started s;
    s.window->OnCommand(402);
    TempDir elsewhere;
    QDir::setCurrent(QString::fromStdString(elsewhere.path()));
    s.window->OnCommand(107);
    QVERIFY(!std::filesystem::exists(elsewhere.File("quellari.ini")));
    auto loaded = LoadSettings(s.dir.path());
    QVERIFY(loaded.ok());
    QCOMPARE(int(loaded->display.electrodeCount), 3);
    QCOMPARE(std::filesystem::file_size(s.dir.File("quellari.ini")), std::uintmax_t{7956});
  }

  // Config write says where it wrote. On exit, settings changed since then are asked about after
  // the unsaved data: Cancel keeps the window, No closes and leaves the file, Yes writes it first.
  void exitAsksToWriteChangedSettings() {
    Started s;
    const std::string ini = s.dir.File("quellari.ini");
    s.window->OnCommand(107);
    QCOMPARE(s.script.shown, (std::vector<std::string>{"settings written " + ini}));
    QVERIFY(s.window->close());  // as written: nothing to ask
    s.window->show();

    s.script.shown.clear();
    s.window->OnCommand(402);  // 3 electrodes
    s.script.potentialAnswers = {std::string("200 mV")};
    s.window->OnCommand(303);
    s.window->SetMeasuredData(SomeSamples(3));
    s.script.messageAnswers = {MessageAnswer::No};
    s.script.writeSettingsAnswers = {MessageAnswer::Cancel};
    QVERIFY(!s.window->close());
    const std::string question =
        "write settings " + ini + ": the working method; the electrodes and ADC input;";
    QCOMPARE(s.script.shown, (std::vector<std::string>{"potential 100 mV", "message 3", question}));
    QVERIFY(s.window->isVisible());

    s.script.messageAnswers = {MessageAnswer::No};
    s.script.writeSettingsAnswers = {MessageAnswer::No};
    QVERIFY(s.window->close());
    QCOMPARE(int(LoadSettings(s.dir.path())->display.electrodeCount), 2);

    s.window->show();
    s.script.messageAnswers = {MessageAnswer::No};
    s.script.writeSettingsAnswers = {MessageAnswer::Yes};
    QVERIFY(s.window->close());
    const auto written = LoadSettings(s.dir.path());
    QCOMPARE(int(written->display.electrodeCount), 3);
    QCOMPARE(written->activeMethod.potentialText.view(), std::string_view("200 mV"));
  }

  void aBrokenSettingsFileIsReportedWithItsNumber() {
    Started s([](const TempDir& d) { std::filesystem::copy_file(Fixture("short.ini"), d.File("quellari.ini")); });
    QCOMPARE(s.script.shown.front(), std::string("io 100"));
    QCOMPARE(MethodItems(*s.window), QStringList{"0 - Standard *"});
  }

  void aBadPotentialTextShowsMessage7() {
    Started s([](const TempDir& d) {
      SettingsRecord rec = SettingsRecord::Defaults();
      rec.methods[0].potentialText.Set("100 uV");
      testing::WriteBytes(d.File("quellari.ini"), rec.Encode());
    });
    QVERIFY(std::find(s.script.shown.begin(), s.script.shown.end(), "message 7") != s.script.shown.end());
    QCOMPARE(s.window->workspace().potentialSetpoint(), *ParsePotential("100 mV"));  // unchanged default
  }

  // An experiment named on the command line opens as the Open dialog's choice would, and one that
  // does not load says why (a launch from the file manager has nothing else to show it).
  void openExperimentFileFromTheCommandLine_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QString>("shown");  // what the window showed, "|"-separated
    QTest::newRow("an experiment") << "two_samples.qls" << true << "";
    QTest::newRow("a truncated file") << "truncated.qls" << false << "open failure";
    QTest::newRow("a missing file") << "none.qls" << false << "open failure";
    QTest::newRow("its potential does not parse") << "bad_potential.qls" << true << "message 7";
  }
  void openExperimentFileFromTheCommandLine() {
    QFETCH(QString, fixture);
    QFETCH(bool, loads);
    QFETCH(QString, shown);
    Started s;
    const std::string folder = s.dir.File("data");
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/" + fixture.toStdString();
    if (fixture == "bad_potential.qls") {
      MethodRecord method = MethodRecord::Defaults();
      method.potentialText.Set("100 uV");
      QVERIFY(SaveExperiment(path, SomeSamples(2), method).ok());
    } else if (std::filesystem::exists(Fixture(fixture.toStdString()))) {
      std::filesystem::copy_file(Fixture(fixture.toStdString()), path);
    }
    s.window->OpenExperimentFile(path);

    QStringList seen;
    for (const std::string& what : s.script.shown) {
      seen << QString::fromStdString(what.starts_with("open failure: ") ? "open failure" : what);
      // The reason names the file.
      if (what.starts_with("open failure: ")) QVERIFY2(what.find(path) != std::string::npos, what.c_str());
    }
    QCOMPARE(seen.join('|'), shown);
    QCOMPARE(s.window->windowTitle(), loads ? "Quellaris - [" + fixture + "]" : QString("Quellaris"));
    QCOMPARE(s.window->workspace().untitled(), !loads);
    QCOMPARE(s.window->workspace().points().count(), std::size_t{loads ? 2u : 0u});
    QCOMPARE(Field(*s.window, 901), QString());
    // The next Open starts beside the file, loaded or not.
    s.window->OnCommand(102);
    QCOMPARE(QString::fromStdString(s.script.lastDirectory), QString::fromStdString(folder));
  }

  // Started in the per-user folder, Config write and a saved calibration land there.
  void thePerUserFolderHoldsTheSettingsAndTheCalibration() {
    TempDir home;
    const std::string before = QDir::currentPath().toStdString();
    testing::ScopedEnv homeHere("HOME", home.path());
    StartLine line;
    line.userDirectory = true;
    QVERIFY(EnterStartDirectory(line).ok());
    ::setenv("QUELLARIS_INSTRUMENT_DIR", home.File("instrument").c_str(), 1);
    ScriptedInteraction script;
    MainWindowOptions options;
    options.interaction = &script;
    {
      MainWindow window(options);
      window.OnCommand(402);
      window.OnCommand(107);
      QVERIFY(window.workspace().WriteCalibration(CalibrationRecord::Defaults()).ok());
    }
    QDir::setCurrent(QString::fromStdString(before));
    const std::string folder = home.File(kUserDirectoryName);
    QCOMPARE(std::filesystem::file_size(folder + "/quellari.ini"), std::uintmax_t{7956});
    QCOMPARE(std::filesystem::file_size(folder + "/ombr.cal"), std::uintmax_t{384});
    QVERIFY(!std::filesystem::exists(home.File("quellari.ini")));
    QCOMPARE(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
             std::filesystem::perms::owner_all);
  }

  void helpAboutAndHardwareGoThroughTheirCommands() {
    Started s;
    s.window->OnCommand(701);
    s.window->OnCommand(703);
    s.window->OnCommand(702);
    s.script.adcAnswers = {std::uint8_t{4}, std::nullopt};
    s.window->OnCommand(603);
    QCOMPARE(int(s.window->workspace().display().adcInput), 4);
    s.window->OnCommand(603);  // Cancel keeps the input
    QCOMPARE(int(s.window->workspace().display().adcInput), 4);
    QCOMPARE(s.script.shown,
             (std::vector<std::string>{"help", "about", "module test", "adc input 2", "adc input 4"}));
  }

  void electrodeCountsThePotentiostatLacksAreGreyed() {
    Started s([](const TempDir& d) {
      auto store = StateStore::OpenIn(d.File("instrument"));
      QVERIFY(store.ok());
      store->Update([](SimulatorState& state) { state.supportedElectrodes = {2, 4}; });
    });
    QVERIFY(Action(*s.window, 401)->isEnabled());
    QVERIFY(!Action(*s.window, 402)->isEnabled());
    QVERIFY(Action(*s.window, 403)->isEnabled());
  }

  // Through the real widgets: the button Open, the key F2 and the menu item all reach Open.
  // The Descr button, the key D and the Work menu open the description on the working method's
  // lines; with nothing measured or opened, OK writes them back without counting as a change of the
  // experiment (there is none to lose), without touching
  // the stored methods and without a file. The graph is drawn anew after OK and Cancel alike.
  void descriptionCommand() {
    Started s;
    const MethodRecord stored = s.window->workspace().settings().methods[0];
    const CanvasRect plot = PlotRectOf(*s.window);
    QImage& buffer = Area(*s.window)->buffer();
    const QRgb background = buffer.pixel(plot.left + 3, plot.top + 3);
    const auto scribble = [&] { buffer.setPixel(plot.left + 3, plot.top + 3, qRgb(1, 2, 3)); };

    scribble();
    s.script.descriptionEdits.push_back([](std::array<DescriptionLine, kDescriptionLines>& lines) {
      lines[kDescName].Set("Sample 9");
      lines[9].Set("  last  ");
    });
    QTest::mouseClick(s.window->findChild<QPushButton*>("203"), Qt::LeftButton);
    QCOMPARE(s.script.shown, (std::vector<std::string>{"description "}));
    QCOMPARE(s.window->workspace().activeMethod().description[kDescName].view(), std::string_view("Sample 9"));
    QCOMPARE(s.window->workspace().activeMethod().description[9].view(), std::string_view("  last  "));
    QCOMPARE(buffer.pixel(plot.left + 3, plot.top + 3), background);

    scribble();
    s.window->activateWindow();
    QTest::keyClick(s.window.get(), Qt::Key_D);  // cancelled
    Action(*s.window, 203)->trigger();            // cancelled
    QCOMPARE(s.script.shown, (std::vector<std::string>{"description ", "description Sample 9", "description Sample 9"}));
    QCOMPARE(s.window->workspace().activeMethod().description[kDescName].view(), std::string_view("Sample 9"));
    QCOMPARE(buffer.pixel(plot.left + 3, plot.top + 3), background);

    QVERIFY(!s.window->workspace().modified());
    QCOMPARE(s.window->windowTitle(), QString("Quellaris"));
    QVERIFY(s.window->workspace().settings().methods[0] == stored);
    QVERIFY(!std::filesystem::exists(s.dir.File("quellari.ini")));
    // Config write stores the working method, lines and all.
    s.window->OnCommand(107);
    auto loaded = LoadSettings(s.dir.path());
    QVERIFY(loaded.ok());
    QCOMPARE(loaded->activeMethod.description[kDescName].view(), std::string_view("Sample 9"));
  }

  // A description changed on a saved run is unsaved data: New asks (Cancel keeps it), and Exit
  // too; the same lines confirmed unchanged ask nothing.
  void aChangedDescriptionIsAskedAbout() {
    Started s;
    s.window->SetMeasuredData(SomeSamples(5));
    s.script.saveAnswers = {SaveChoice{s.dir.File("run.qls"), kExperimentFileType}};
    s.window->OnCommand(103);
    QVERIFY(!s.window->workspace().modified());

    s.script.descriptionEdits.push_back([](std::array<DescriptionLine, kDescriptionLines>&) {});
    s.window->OnCommand(203);
    s.window->OnCommand(101);  // nothing to ask: the experiment is as saved
    QCOMPARE(s.script.shown, (std::vector<std::string>{"save 1", "description "}));

    s.script.shown.clear();
    s.window->SetMeasuredData(SomeSamples(5));
    s.script.saveAnswers = {SaveChoice{s.dir.File("run.qls"), kExperimentFileType}};
    s.window->OnCommand(103);
    s.script.descriptionEdits.push_back(
        [](std::array<DescriptionLine, kDescriptionLines>& lines) { lines[kDescName].Set("Sample 9"); });
    s.window->OnCommand(203);
    s.script.messageAnswers = {MessageAnswer::Cancel};
    s.window->OnCommand(101);
    QCOMPARE(s.script.shown, (std::vector<std::string>{"save 1", "description ", "message 3"}));
    QCOMPARE(s.window->workspace().points().count(), std::size_t{5});
    s.script.messageAnswers = {MessageAnswer::Cancel};
    QVERIFY(!s.window->close());
    QCOMPARE(s.script.shown.back(), std::string("message 3"));
    // Yes saves the new lines into the experiment's file.
    s.script.messageAnswers = {MessageAnswer::Yes};
    s.window->OnCommand(101);
    QCOMPARE(LoadExperiment(s.dir.File("run.qls"))->method.description[kDescName].view(), std::string_view("Sample 9"));
  }

  // Page setup writes the dialog's layout into the working display settings after OK and nothing
  // after Cancel; it draws nothing and writes no file, and the next Config write writes the layout.
  void pageSetupCommand() {
    Started s;
    const PageLayout before = s.window->workspace().display().pageLayout;
    PageLayout edited = before;
    edited.frameWidth = *Real48::FromValue(18.0L);
    edited.marginTop = Real48{};
    edited.printFont.faceName.Set("DejaVu Sans");
    edited.printFont.weight = 700;
    edited.printTextColour = 0x000000FF;
    edited.printLineColour = 0x00FF0000;
    const CanvasRect plot = PlotRectOf(*s.window);
    QImage& buffer = Area(*s.window)->buffer();
    buffer.setPixel(plot.left + 3, plot.top + 3, qRgb(1, 2, 3));

    s.window->OnCommand(105);  // cancelled
    QVERIFY(s.window->workspace().display().pageLayout == before);
    s.script.pageLayoutEdits.push_back([&](PageLayout& layout) {
      QVERIFY(layout == before);
      layout = edited;
    });
    Action(*s.window, 105)->trigger();
    QCOMPARE(s.script.shown, (std::vector<std::string>{"page setup", "page setup"}));
    QVERIFY(s.window->workspace().display().pageLayout == edited);
    QCOMPARE(buffer.pixel(plot.left + 3, plot.top + 3), qRgb(1, 2, 3));
    QVERIFY(!s.window->workspace().modified());
    QVERIFY(!std::filesystem::exists(s.dir.File("quellari.ini")));
    // The stored display keeps the old layout until Config write.
    QVERIFY(s.window->workspace().settings().storedDisplay.pageLayout == before);

    s.window->OnCommand(107);
    auto loaded = LoadSettings(s.dir.path());
    QVERIFY(loaded.ok());
    QVERIFY(loaded->display.pageLayout == edited);
  }

  void buttonKeyAndMenuReachTheSameCommand() {
    Started s;
    s.window->activateWindow();
    QTest::mouseClick(s.window->findChild<QPushButton*>("102"), Qt::LeftButton);
    QTest::keyClick(s.window.get(), Qt::Key_F2);
    Action(*s.window, 102)->trigger();
    QCOMPARE(s.script.shown, (std::vector<std::string>{"open", "open", "open"}));
    QTest::keyClick(s.window.get(), Qt::Key_F1);  // potential calibration: not the help
    QCOMPARE(s.script.shown.back(), std::string("potential calibration"));
  }

  // A real dialog: the Insert method dialog found by its object name, typed into and accepted.
  void insertMethodThroughTheRealDialog() {
    TempDir dir;
    QDir::setCurrent(QString::fromStdString(dir.path()));
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir.File("instrument").c_str(), 1);
    MainWindow window;
    window.show();
    bool typed = false;
    QTimer::singleShot(50, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (dialog == nullptr || dialog->objectName() != "METHOD_INSERT") return;
      auto* edit = dialog->findChild<QLineEdit*>("101");
      QTest::keyClicks(edit, "Cyclic ");
      edit->insert(QStringLiteral("\u00fc"));  // typed with a compose key, say
      QTest::keyClicks(edit, " long name beyond twenty");
      typed = edit->text().size() == 20;
      QTest::mouseClick(dialog->findChild<QPushButton*>("1"), Qt::LeftButton);
    });
    window.OnCommand(501);
    QVERIFY(typed);
    QCOMPARE(Action(window, 519)->text(), QString("1 - Cyclic \u00fc long name b"));
    QCOMPARE(window.workspace().settings().methodNames[0].view(), std::string_view("Cyclic \xfc long name b"));
    QDir::setCurrent(QDir::tempPath());
  }

  // Through the real dialogs: a potential that does not parse is refused by its dialog, which stays
  // open with the text; the mended text is applied with no further message. PARAMETERS warns of too
  // many points while it is still open; OK again keeps the period, and the window does not warn twice.
  void parameterDialogsStayOpenOnWhatTheyRefuse() {
    TempDir dir;
    QDir::setCurrent(QString::fromStdString(dir.path()));
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir.File("instrument").c_str(), 1);
    MainWindow window;
    window.show();
    QStringList boxes;
    QStringList textsAfterBoxes;
    int step = 0;
    QTimer timer;
    timer.setInterval(10);
    const auto retype = [](QWidget* dialog, const char* id, const QString& text) {
      auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(id));
      edit->selectAll();
      QTest::keyClick(edit, Qt::Key_Delete);
      QTest::keyClicks(edit, text);
    };
    const auto clickLater = [](QWidget* dialog, const char* id) {
      QMetaObject::invokeMethod(dialog->findChild<QPushButton*>(QString::fromLatin1(id)), &QPushButton::click,
                                Qt::QueuedConnection);
    };
    connect(&timer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) return;
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes << box->objectName();
        box->button(QMessageBox::Ok)->click();
        return;
      }
      const char* field = modal->objectName() == "POTENTIAL" ? "101" : "106";
      if (step == 0) {
        retype(modal, field, modal->objectName() == "POTENTIAL" ? "2oo mV" : "5");
        step = 1;
        clickLater(modal, "1");
      } else if (step == 1 && !boxes.isEmpty()) {
        textsAfterBoxes << modal->findChild<QLineEdit*>(QString::fromLatin1(field))->text();
        if (modal->objectName() == "POTENTIAL") retype(modal, field, "200 mV");
        step = 2;
        clickLater(modal, "1");
      }
    });
    timer.start();
    window.OnCommand(303);
    QCOMPARE(boxes, QStringList{PotentialDialog::kInvalidBoxName});
    QCOMPARE(textsAfterBoxes, QStringList{"2oo mV"});
    QCOMPARE(window.workspace().activeMethod().potentialText.view(), std::string_view("200 mV"));
    QCOMPARE(window.findChild<QLabel*>("902")->text(), QString("200 mV"));

    boxes.clear();
    textsAfterBoxes.clear();
    step = 0;
    window.OnCommand(202);
    QCOMPARE(boxes, QStringList{"message-9"});
    QCOMPARE(textsAfterBoxes, QStringList{"5"});
    QCOMPARE(window.workspace().activeMethod().period, *Real48::FromValue(0.005L));
    QDir::setCurrent(QDir::tempPath());
  }

  void parameterCommandsApplyWhatTheDialogsGive() {
    Started s;
    // PARAMETERS: a bad time text, a new period and electrode count.
    s.script.parameterEdits.push_back([](ParameterValues& v) {
      v.timeMaxText = "100 x";
      v.periodText = "2.5";
      v.electrodesText = "3";
    });
    s.window->OnCommand(202);
    QCOMPARE(s.script.lastParameters.periodText, std::string("10.00"));
    QVERIFY(!s.script.lastParameters.hardware.dacRange.empty());
    QCOMPARE(s.window->workspace().activeMethod().period, *Real48::FromValue(0.0025L));
    QCOMPARE(s.window->workspace().activeMethod().timeMaxText.view(), std::string_view("100 s"));
    QVERIFY(Action(*s.window, 402)->isChecked());
    QVERIFY(!Action(*s.window, 401)->isChecked());
    // 100 s at 2.5 ms is 40000 points: the warning follows.
    QCOMPARE(s.script.shown, (std::vector<std::string>{"parameters", "message 5", "message 9"}));

    // POTENTIAL with P, then the period dialog warning of too many points.
    s.script.potentialAnswers = {std::string("250 mV")};
    s.window->activateWindow();
    QTest::keyClick(s.window.get(), Qt::Key_P);
    QCOMPARE(Field(*s.window, 902), QString("250 mV"));
    QCOMPARE(s.window->workspace().potentialSetpoint(), *ParsePotential("250 mV"));
    s.script.periodAnswers = {*Real48::FromValue(0.005L)};
    s.window->OnCommand(304);
    QCOMPARE(s.script.shown.back(), std::string("message 9"));
    QCOMPARE(s.window->workspace().activeMethod().period, *Real48::FromValue(0.005L));  // a warning only

    // Cancel changes nothing.
    const MethodRecord before = s.window->workspace().activeMethod();
    s.window->OnCommand(202);
    s.window->OnCommand(303);
    QCOMPARE(s.window->workspace().activeMethod(), before);
  }

  // X, Y and Graph setup: the axis texts and the axis as the dialog commits them, message 9 after
  // the time axis whether it was changed or not, the new style on the screen; Cancel changes nothing.
  void axisAndGraphSetupCommands() {
    Started s;
    s.script.timeAxisEdits.push_back([](AxisDialogValues& e) {
      e.minText = "0";
      e.maxText = "200 s";
      e.axis = *ParseTimeAxis("0", "200 s");
    });
    s.window->activateWindow();
    QTest::keyClick(s.window.get(), Qt::Key_X);
    // 200 s at 10 ms is 20000 points: the warning follows, and the axis stays.
    QCOMPARE(s.script.shown, (std::vector<std::string>{"time axis 0 .. 100 s", "message 9"}));
    QCOMPARE(s.window->workspace().activeMethod().timeMaxText.view(), std::string_view("200 s"));
    QCOMPARE(s.window->workspace().timeAxis(), *ParseTimeAxis("0", "200 s"));
    s.window->OnCommand(301);  // cancelled: still too many points, still the warning
    QCOMPARE(s.script.shown.back(), std::string("message 9"));
    QCOMPARE(s.window->workspace().activeMethod().timeMaxText.view(), std::string_view("200 s"));
    // The menu command does not copy the method into its slot.
    QCOMPARE(s.window->workspace().settings().methods[0].timeMaxText.view(), std::string_view("100 s"));

    s.script.currentAxisEdits.push_back([](AxisDialogValues& e) {
      e.minText = "-5";
      e.maxText = "5 uA";
      e.axis = *ParseCurrentAxis("-5", "5 uA");
    });
    QTest::keyClick(s.window.get(), Qt::Key_Y);
    QCOMPARE(s.script.shown.back(), std::string("current axis -1 .. 1 uA"));
    QCOMPARE(s.window->workspace().currentAxis(), *ParseCurrentAxis("-5", "5 uA"));
    const auto shownBefore = s.script.shown.size();
    s.window->OnCommand(302);  // cancelled
    QCOMPARE(s.script.shown.size(), shownBefore + 1);
    QCOMPARE(s.window->workspace().activeMethod().currentMaxText.view(), std::string_view("5 uA"));

    GraphStyle style = s.window->workspace().display().graphStyle;
    style.backgroundColour = 0x0000FFFF;  // yellow, as COLORREF 0x00BBGGRR
    s.script.styleAnswers = {style, std::nullopt};
    s.window->OnCommand(604);
    QCOMPARE(s.window->workspace().display().graphStyle, style);
    const CanvasRect plot = PlotRectOf(*s.window);
    QCOMPARE(Area(*s.window)->buffer().pixel(plot.left + 3, plot.top + 3) & 0xffffff, QRgb(0xffff00));
    s.window->OnCommand(604);  // cancelled
    QCOMPARE(s.window->workspace().display().graphStyle, style);
  }

  // The mouse on the plot, through real mouse events on the client area: a click shows the readout
  // and its cross (a second click at the same place leaves one cross), the arrow keys step the
  // readout, a right-button drag zooms through the limit texts, which a save writes, and a
  // double-click in the plot restores them.
  void mouseReadoutAndZoom() {
    Started s;
    PointCollection curve;
    for (int k = 0; k <= 200; ++k) {
      curve.Insert({*Real48::FromValue(k * 0.5L), *Real48::FromValue((k % 40 - 20) * 2e-8L)});
    }
    s.window->SetMeasuredData(std::move(curve));
    ClientArea* area = Area(*s.window);
    const CanvasRect plot = PlotRectOf(*s.window);
    const QImage plain = area->buffer().copy();
    const QPoint middle((plot.left + plot.right) / 2, (plot.top + plot.bottom) / 2);

    SendMouse(area, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, middle);
    SendMouse(area, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, middle);
    QVERIFY(!Field(*s.window, 903).isEmpty());
    QVERIFY(Field(*s.window, 904).endsWith("uA"));
    const QString index = Field(*s.window, 905);
    const QImage oneCross = area->buffer().copy();
    QVERIFY(oneCross != plain);
    SendMouse(area, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, middle);
    SendMouse(area, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, middle);
    QCOMPARE(area->buffer(), oneCross);
    s.window->activateWindow();
    QTest::keyClick(s.window.get(), Qt::Key_Right);
    QCOMPARE(Field(*s.window, 905), QString::number(index.toInt() + 1));

    const MethodRecord before = s.window->workspace().activeMethod();
    const QPoint from(plot.left + 100, plot.top + 40);
    const QPoint to(plot.left + 300, plot.top + 200);
    SendMouse(area, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, from);
    SendMouse(area, QEvent::MouseMove, Qt::NoButton, Qt::RightButton, (from + to) / 2);
    SendMouse(area, QEvent::MouseMove, Qt::NoButton, Qt::RightButton, to);
    SendMouse(area, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, to);
    const MethodRecord zoomed = s.window->workspace().activeMethod();
    QVERIFY(zoomed.timeMinText != before.timeMinText);
    QVERIFY(zoomed.currentMaxText != before.currentMaxText);
    QVERIFY(s.window->workspace().timeAxis().minimum.Value() > 0);

    s.script.saveAnswers = {SaveChoice{s.dir.File("zoomed.qls"), kExperimentFileType}};
    s.window->OnCommand(103);
    auto saved = LoadExperiment(s.dir.File("zoomed.qls"));
    QVERIFY(saved.ok());
    QCOMPARE(saved->method.timeMinText, zoomed.timeMinText);

    SendMouse(area, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, middle);
    const MethodRecord restored = s.window->workspace().activeMethod();
    QCOMPARE(restored.timeMinText, before.timeMinText);
    QCOMPARE(restored.timeMaxText, before.timeMaxText);
    QCOMPARE(restored.currentMinText, before.currentMinText);
    QCOMPARE(restored.currentMaxText, before.currentMaxText);
    QCOMPARE(area->buffer(), plain);
  }

  // Shift+click moves the selected sample's current to the pointer's height; the change is unsaved
  // data (New asks first) and the next save keeps it. Double-clicks beside the plot open the axis
  // dialogs (and copy the method into its slot), and on the potential field the potential dialog.
  void shiftClickAndDoubleClicksBesideThePlot() {
    Started s;
    PointCollection curve;
    for (int k = 0; k <= 100; ++k) curve.Insert({*Real48::FromValue(k * 1.0L), *Real48::FromValue(0.0L)});
    s.window->SetMeasuredData(std::move(curve));
    s.script.saveAnswers = {SaveChoice{s.dir.File("edited.qls"), kExperimentFileType}};
    s.window->OnCommand(103);  // saved and named: nothing unsaved now
    QVERIFY(!s.window->workspace().modified());
    ClientArea* area = Area(*s.window);
    const CanvasRect plot = PlotRectOf(*s.window);
    const int y0 = (plot.top + plot.bottom) / 2;
    const QPoint atSample50(plot.left + (plot.right - plot.left) / 2, y0);
    SendMouse(area, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, atSample50);
    const int index = Field(*s.window, 905).toInt();
    const QPoint higher(atSample50.x(), plot.top + (plot.bottom - plot.top) / 4);  // half way to 1 uA
    SendMouse(area, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, higher, Qt::ShiftModifier);
    const long double moved = s.window->workspace().points()[static_cast<std::size_t>(index)].current.Value();
    QVERIFY2(moved > 0.4e-6L && moved < 0.6e-6L, qPrintable(QString::number(static_cast<double>(moved))));
    QVERIFY(s.window->workspace().modified());
    s.script.shown.clear();
    s.script.messageAnswers = {MessageAnswer::Cancel};
    s.window->OnCommand(101);
    QCOMPARE(s.script.shown, (std::vector<std::string>{"message 3"}));
    QCOMPARE(s.window->workspace().points()[static_cast<std::size_t>(index)].current.Value(), moved);
    s.window->OnCommand(103);
    auto saved = LoadExperiment(s.dir.File("edited.qls"));
    QVERIFY(saved.ok());
    QCOMPARE(saved->points[static_cast<std::size_t>(index)].current.Value(), moved);

    s.script.currentAxisEdits.push_back([](AxisDialogValues& e) {
      e.minText = "-2";
      e.maxText = "2 uA";
      e.axis = *ParseCurrentAxis("-2", "2 uA");
    });
    SendMouse(area, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, QPoint(plot.left - 20, y0));
    QCOMPARE(s.script.shown.back(), std::string("current axis -1 .. 1 uA"));
    QCOMPARE(s.window->workspace().settings().methods[0].currentMaxText.view(), std::string_view("2 uA"));
    SendMouse(area, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton,
              QPoint((plot.left + plot.right) / 2, plot.bottom + 10));
    QCOMPARE(s.script.shown.back(), std::string("time axis 0 .. 100 s"));
    SendMouse(area, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, QPoint(120, 10));
    QCOMPARE(s.script.shown.back(), std::string("potential 100 mV"));
  }

  // R runs the working method on the simulated instrument and leaves unsaved, untitled data.
  void aRunMeasuresTheDummyCell() {
    Started s([](const TempDir& d) {
      SettingsRecord rec = SettingsRecord::Defaults();
      rec.methods[0].timeMaxText.Set("0.3 s");
      rec.methods[0].currentMinText.Set("0");
      rec.methods[0].currentMaxText.Set("10 uA");
      testing::WriteBytes(d.File("quellari.ini"), rec.Encode());
    });
    QTest::keyClick(s.window.get(), Qt::Key_R);
    QVERIFY(s.window->running());
    s.window->OnCommand(101);  // ignored while the run goes on
    s.window->WaitForRun(MainWindow::RunEnding::Shown);
    QVERIFY(!s.window->running());
    QCOMPARE(s.window->workspace().points().count(), std::size_t{31});  // 0.3 s at 10 ms: 0, 10, ..., 300 ms
    QVERIFY(s.window->workspace().modified());
    QVERIFY(s.window->workspace().untitled());
    QCOMPARE(s.window->windowTitle(), QString("Quellaris"));
    QCOMPARE(Field(*s.window, 901), QString());
    // The cell's charging spike (about 113 uA) may clip the converter on the 10 uA range in the
    // first samples (how many depends on how soon after the step the run's clock starts); field 906
    // says so before any late samples, and is empty when there is nothing to say. The figures are in
    // its tooltip.
    const QString figures = s.window->findChild<QLabel*>("906")->toolTip();
    const QRegularExpressionMatch counts =
        QRegularExpression("^31 samples, (\\d+) beyond the current range, (\\d+) late").match(figures);
    QVERIFY2(counts.hasMatch(), qPrintable(figures));
    const int overloaded = counts.captured(1).toInt();
    const int late = counts.captured(2).toInt();
    QVERIFY2(overloaded <= 2, qPrintable(figures));
    QLabel* field = s.window->findChild<QLabel*>("906");
    const QString note = field->text();
    if (overloaded == 0 && late == 0) QCOMPARE(note, QString());
    if (overloaded > 0) QVERIFY2(note.contains(QString::number(overloaded) + " over"), qPrintable(note));
    if (late > 0) QVERIFY2(note.contains(QString::number(late) + " late"), qPrintable(note));
    QVERIFY2(field->fontMetrics().horizontalAdvance(note) <= field->width(), qPrintable(note));
    QVERIFY(!s.window->workspace().activeMethod().description[0].empty());
    const long double last = s.window->workspace().points()[30].current.Value();
    QVERIFY(last > 0.05e-6L && last < 1e-6L);  // the dummy cell's decay, well inside the axis
    auto store = StateStore::OpenIn(s.dir.File("instrument"));
    QVERIFY(store.ok());
    const SimulatorState state = store->Read();
    QVERIFY(LiveHolderName(state.holders[0]).empty());  // released
    QCOMPARE(state.dacOutput, 0.0);
    QVERIFY(!state.connected);
    // Save writes it under a new name.
    s.script.saveAnswers = {SaveChoice{s.dir.File("run.qls"), kExperimentFileType}};
    s.window->OnCommand(103);
    QCOMPARE(LoadExperiment(s.dir.File("run.qls"))->points.count(), std::size_t{31});
  }

  void aRunRefusedByAnotherProgramChangesNothing() {
    Started s;
    auto store = StateStore::OpenIn(s.dir.File("instrument"));
    QVERIFY(store.ok());
    store->Update([](SimulatorState& st) { st.holders[0] = SimHolder{"Other", 0, 0}; });
    s.window->OnCommand(201);
    s.window->WaitForRun(MainWindow::RunEnding::Shown);
    QCOMPARE(s.script.shown, (std::vector<std::string>{"message 2"}));
    QCOMPARE(s.script.details, (std::vector<std::string>{"the ADC module is held by Other"}));
    QVERIFY(!s.window->workspace().modified());
    QCOMPARE(s.window->workspace().points().count(), std::size_t{0});
  }

  // Messages 1 and 2 of a run and of a calibration say, in the box, which module is missing or who
  // holds it, as the command line does.
  void refusedInstrumentBoxesNameTheModule_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("module");  // SimModule
    QTest::addColumn<QString>("holder");  // empty: the module is unplugged
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");
    QTest::newRow("run, DAC unplugged") << 201 << int(SimModule::Dac) << "" << "message-1" << "System not ready."
                                        << "The DAC module does not answer.";
    QTest::newRow("run, OMBR held") << 201 << int(SimModule::Ombr) << "Lab logger" << "message-2"
                                    << "System is used by other program." << "The OMBR module is held by Lab logger.";
    QTest::newRow("calibration, ADC held") << 602 << int(SimModule::Adc) << "Lab logger" << "message-2"
                                           << "System is used by other program."
                                           << "The ADC module is held by Lab logger.";
    QTest::newRow("calibration, timer unplugged") << 601 << int(SimModule::Timer) << "" << "message-1"
                                                  << "System not ready." << "The timer module does not answer.";
  }
  void refusedInstrumentBoxesNameTheModule() {
    QFETCH(int, command);
    QFETCH(int, module);
    QFETCH(QString, holder);
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(QString, detail);
    TempDir dir;
    QDir::setCurrent(QString::fromStdString(dir.path()));
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir.File("instrument").c_str(), 1);
    MainWindow window;
    window.show();
    auto store = StateStore::OpenIn(dir.File("instrument"));
    QVERIFY(store.ok());
    store->Update([&](SimulatorState& st) {
      if (holder.isEmpty()) {
        st.present[static_cast<std::size_t>(module)] = false;
      } else {
        st.holders[static_cast<std::size_t>(module)] = SimHolder{holder.toStdString(), 0, 0};
      }
    });
    QStringList seen;
    QTimer timer;
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, [&] {
      if (auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        seen << shown->objectName() << shown->text() << shown->informativeText();
        shown->button(QMessageBox::Ok)->click();
      }
    });
    timer.start();
    window.OnCommand(command);
    window.WaitForRun(MainWindow::RunEnding::Shown);
    QTRY_COMPARE_WITH_TIMEOUT(seen, (QStringList{box, text, detail}), 5000);
    QDir::setCurrent(QDir::tempPath());
  }

  void escapeStopsALiveRunAndKeepsItsSamples() {
    Started s([](const TempDir& d) {
      SettingsRecord rec = SettingsRecord::Defaults();
      rec.methods[0].period = *Real48::FromValue(0.1L);
      testing::WriteBytes(d.File("quellari.ini"), rec.Encode());
    });
    s.window->OnCommand(201);
    QTRY_VERIFY_WITH_TIMEOUT(s.window->workspace().points().count() >= 2, 5000);
    QTest::keyClick(s.window.get(), Qt::Key_Escape);
    s.window->WaitForRun(MainWindow::RunEnding::Shown);
    QVERIFY(s.window->workspace().points().count() >= 2);
    QVERIFY(s.window->workspace().points().count() < 100);
    QVERIFY(s.window->workspace().modified());
    QVERIFY(std::find(s.script.shown.begin(), s.script.shown.end(), "message 8") == s.script.shown.end());
  }

  void plotDrawsTheWindowsPicture_data() {
    QTest::addColumn<bool>("settingsHere");
    QTest::newRow("no settings file") << false;
    QTest::newRow("settings file in the folder") << true;
  }

  // `quellaris plot` draws with the same code, and in the same graph style, what the window
  // started in the same folder shows at that client size: the folder's settings, else the
  // defaults (a dotted grey grid, a red curve on white).
  void plotDrawsTheWindowsPicture() {
    QFETCH(bool, settingsHere);
    GraphStyle style;
    if (settingsHere) {
      style.markStyle = kMarkDash;
      style.axisPartition = 4;
      style.curveColour = 0x00000000;
      style.markColour = 0x0000A000;
    }
    Started s([&](const TempDir& dir) {
      if (!settingsHere) return;
      SettingsRecord record = SettingsRecord::Defaults();
      record.storedDisplay.graphStyle = style;
      testing::WriteBytes(dir.File("quellari.ini"), record.Encode());
    });
    QVERIFY(s.window->workspace().display().graphStyle == style);
    s.script.openAnswers = {Fixture("two_samples.qls")};
    s.window->OnCommand(102);
    QCoreApplication::processEvents();
    const QImage& shown = Area(*s.window)->buffer();
    auto experiment = LoadExperiment(Fixture("two_samples.qls"));
    QVERIFY(experiment.ok());
    const ClientImage drawn =
        RenderClientImage(experiment->method, experiment->points.points(), style, shown.width(), shown.height());
    QCOMPARE(drawn.image, shown);
    if (!settingsHere) {
      int curve = 0, grid = 0;
      for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
          curve += (shown.pixel(x, y) & 0xffffff) == 0xff0000 ? 1 : 0;
          grid += (shown.pixel(x, y) & 0xffffff) == 0x808080 ? 1 : 0;
        }
      }
      QVERIFY2(curve > 10 && grid > 1000, qPrintable(QString("%1 red, %2 grey pixels").arg(curve).arg(grid)));
    }

    // And the program itself, run in that folder, writes that picture.
    const std::string png = s.dir.File("out.png");
    const std::string command = std::string(QUELLARIS_BINARY) + " plot " + Fixture("two_samples.qls") + " " + png +
                                " --size " + std::to_string(shown.width()) + "x" + std::to_string(shown.height());
    QCOMPARE(std::system(command.c_str()), 0);
    QImage written(QString::fromStdString(png));
    QCOMPARE(written.convertToFormat(QImage::Format_RGB32), shown);
  }

  // A curve drawn in the window is on the buffer's pixels, in the curve colour, inside the plot
  // rectangle only.
  void aMeasuredCurveIsDrawnInsideThePlotRectangle() {
    Started s;
    PointCollection curve;
    for (int k = 0; k <= 2000; ++k) {
      const long double t = k * 0.05L;
      curve.Insert({*Real48::FromValue(t), *Real48::FromValue(2e-7L + 6e-7L / std::sqrt(t + 0.02L))});
    }
    s.window->SetMeasuredData(std::move(curve));
    const QImage& buffer = Area(*s.window)->buffer();
    const CanvasRect plot = PlotRectOf(*s.window);
    const QRgb colour = ToQColor(s.window->workspace().display().graphStyle.curveColour).rgb();
    int inside = 0, outside = 0;
    for (int y = 0; y < buffer.height(); ++y) {
      for (int x = 0; x < buffer.width(); ++x) {
        if ((buffer.pixel(x, y) & 0xffffff) != (colour & 0xffffff)) continue;
        const bool in = x >= plot.left && x < plot.right && y >= plot.top && y < plot.bottom;
        ++(in ? inside : outside);
      }
    }
    QVERIFY2(inside > plot.right - plot.left, qPrintable(QString::number(inside)));
    QCOMPARE(outside, 0);
  }

  // The window opens at a size that shows it whole: every menu in the bar, and a real graph.
  void opensAtItsDesignedSizeWithinTheScreen() {
    TempDir dir;
    QDir::setCurrent(QString::fromStdString(dir.path()));
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir.File("instrument").c_str(), 1);
    ScriptedInteraction script;
    MainWindowOptions options;
    options.interaction = &script;
    MainWindow window(options);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect room = window.screen()->availableGeometry();
    QVERIFY(window.width() <= room.width() && window.height() <= room.height());
    QCOMPARE(window.size(), QSize(1024, 768).boundedTo(room.size() - QSize(16, 48)));
    const QList<QAction*> menus = window.menuBar()->actions();
    QCOMPARE(menus.size(), 8);  // the seven menus as users know them, and Analysis
    QVERIFY(window.menuBar()->actionGeometry(menus.back()).right() < window.width());
    QVERIFY(window.menuBar()->height() < 40);  // one row
    const CanvasRect plot = PlotRectOf(window);
    QVERIFY(plot.right - plot.left >= 400 && plot.bottom - plot.top >= 300);
    QDir::setCurrent(QDir::tempPath());
  }

  // Alt+R and Alt+M open their menus every time; the buttons' underlined letters take no keys.
  void altLettersAlwaysOpenTheirMenus() {
    Started s;
    s.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
    const QList<QAction*> menus = s.window->menuBar()->actions();
    const std::pair<Qt::Key, QString> cases[] = {
        {Qt::Key_R, "&Range"}, {Qt::Key_M, "&Methods"}, {Qt::Key_A, "&Analysis"}};
    for (const auto& [key, title] : cases) {
      for (int round = 0; round < 3; ++round) {
        QTest::keyClick(s.window.get(), key, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() != nullptr, 2000);
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(popup != nullptr);
        QCOMPARE(popup->title(), title);
        QTest::keyClick(popup, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() == nullptr, 2000);
        // Escape leaves the menu bar in keyboard mode; a second one leaves it as a user would.
        QTest::keyClick(s.window.get(), Qt::Key_Escape);
        QVERIFY(qobject_cast<QPushButton*>(QApplication::focusWidget()) == nullptr);
      }
    }
    QVERIFY(s.script.shown.empty());  // no button was pressed on the way
  }

  // Save as through the real file dialog: the text type chosen in its type box writes the text
  // export, whatever blanks the dialog shows in the type's name, and keeps name and title.
  void saveAsTextThroughTheRealDialog() {
    TempDir dir;
    QDir::setCurrent(QString::fromStdString(dir.path()));
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir.File("instrument").c_str(), 1);
    const std::string experiment = dir.File("two_samples.qls");
    std::filesystem::copy_file(Fixture("two_samples.qls"), experiment);
    MainWindow window;
    window.show();
    QString typeShown;
    QTimer::singleShot(50, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      if (name == nullptr) {
        dialog->reject();
        return;
      }
      name->setText(QString::fromStdString(experiment));
      QTest::keyClick(name, Qt::Key_Return);
    });
    window.OnCommand(102);
    QCOMPARE(window.windowTitle(), QString("Quellaris - [two_samples.qls]"));
    QTimer::singleShot(50, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      if (types == nullptr || name == nullptr) {
        dialog->reject();
        return;
      }
      types->setCurrentIndex(1);
      typeShown = types->currentText();
      name->setText(QStringLiteral("exp1.txt"));
      QTest::keyClick(name, Qt::Key_Return);
    });
    window.OnCommand(104);
    QVERIFY2(typeShown.startsWith("Text file data"), qPrintable(typeShown));
    const std::string expected = dir.File("expected.txt");
    const std::string command = std::string(QUELLARIS_BINARY) + " export " + experiment + " " + expected;
    QCOMPARE(std::system(command.c_str()), 0);
    QCOMPARE(ReadBytes(dir.File("exp1.txt")), ReadBytes(expected));
    QCOMPARE(window.windowTitle(), QString("Quellaris - [two_samples.qls]"));
    QCOMPARE(ReadBytes(experiment), ReadBytes(Fixture("two_samples.qls")));
    QDir::setCurrent(QDir::tempPath());
  }

  // Resizing during a run: the curve goes on in the new geometry, so what is on the buffer when
  // the run ends is exactly what a full repaint draws, and the live fields keep their texts.
  void aResizeDuringARunKeepsTheWholeCurveInTheNewGeometry() {
    Started s([](const TempDir& d) { WriteMethod(d, "1.5 s", 0.1L); });
    s.window->OnCommand(201);
    QTRY_VERIFY_WITH_TIMEOUT(s.window->workspace().points().count() >= 3, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!Field(*s.window, 903).isEmpty(), 5000);
    s.window->resize(820, 560);
    QTRY_COMPARE_WITH_TIMEOUT(Area(*s.window)->buffer().width(), Area(*s.window)->width(), 5000);
    QCoreApplication::processEvents();
    QVERIFY(s.window->running());
    QVERIFY(!Field(*s.window, 903).isEmpty());
    QVERIFY(!Field(*s.window, 904).isEmpty());
    QVERIFY(!Field(*s.window, 905).isEmpty());
    s.window->WaitForRun(MainWindow::RunEnding::Shown);
    QCOMPARE(s.window->workspace().points().count(), std::size_t{16});
    const QImage drawnLive = Area(*s.window)->buffer().copy();
    s.window->RepaintGraph();
    QCOMPARE(drawnLive, Area(*s.window)->buffer());
  }

  // Waiting for a run while the window's own timer finishes it, again and again, and destroying
  // the window in the middle of a run: no crash, no message box, the instrument released.
  void waitingForAndDestroyingDuringRunsIsSafe() {
    Started s([](const TempDir& d) { WriteMethod(d, "0.03 s", 0.01L); });
    for (int round = 0; round < 40; ++round) {
      s.window->OnCommand(201);
      s.window->WaitForRun(MainWindow::RunEnding::Shown);
      QVERIFY(!s.window->running());
    }
    QCOMPARE(s.window->workspace().points().count(), std::size_t{4});

    TempDir dir;
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir.File("instrument").c_str(), 1);
    QDir::setCurrent(QString::fromStdString(dir.path()));
    WriteMethod(dir, "100 s", 0.1L);
    ScriptedInteraction script;
    MainWindowOptions options;
    options.interaction = &script;
    auto window = std::make_unique<MainWindow>(options);
    window->show();
    window->OnCommand(201);
    QTRY_VERIFY_WITH_TIMEOUT(window->workspace().points().count() >= 2, 10000);
    window.reset();
    QVERIFY(script.shown.empty());
    auto store = StateStore::OpenIn(dir.File("instrument"));
    QVERIFY(store.ok());
    const SimulatorState state = store->Read();
    QVERIFY(LiveHolderName(state.holders[0]).empty());
    QVERIFY(!state.connected);
    QDir::setCurrent(QDir::tempPath());
  }

  // Closing during a run asks whether to stop it: No measures on; Yes stops it and says so, and
  // once it has ended the window closes through the unsaved-data question.
  void closingDuringARunOffersToStopIt() {
    Started s([](const TempDir& d) { WriteMethod(d, "100 s", 0.1L); });
    s.window->OnCommand(201);
    QTRY_VERIFY_WITH_TIMEOUT(s.window->workspace().points().count() >= 1, 10000);
    s.script.stopAnswers = {false, true};
    s.script.messageAnswers = {MessageAnswer::No};
    s.window->close();
    QVERIFY(s.window->isVisible());
    QVERIFY(s.window->running());
    const std::size_t before = s.window->workspace().points().count();
    QTRY_VERIFY_WITH_TIMEOUT(s.window->workspace().points().count() > before, 10000);
    s.window->close();
    QVERIFY(s.window->isVisible());
    QCOMPARE(Field(*s.window, 901), QString("Closing..."));
    QTRY_VERIFY_WITH_TIMEOUT(!s.window->running(), 10000);
    std::string all;
    for (const std::string& x : s.script.shown) all += x + "|";
    QVERIFY2(s.script.shown == (std::vector<std::string>{"stop run", "stop run", "message 3"}), all.c_str());
    QVERIFY(!s.window->isVisible());
    QVERIFY(s.window->workspace().points().count() < 1001);
  }

  // The run's plan carries the ADC input and the electrode count of the display settings: on the
  // reference input every sample reads the same current, and the potentiostat gets three electrodes.
  // 0.2 s at 0.01 ms would be 20000 periods: the run ends at sample 16000, 160 ms into the axis,
  // and field 906 and its tooltip say so.
  void aRunAtTheSampleLimitSaysWhereItEnded() {
    Started s([](const TempDir& d) {
      SettingsRecord rec = SettingsRecord::Defaults();
      rec.methods[0].timeMaxText.Set("0.2 s");
      rec.methods[0].period = *Real48::FromValue(0.00001L);
      testing::WriteBytes(d.File("quellari.ini"), rec.Encode());
    });
    s.window->OnCommand(201);
    s.window->WaitForRun(MainWindow::RunEnding::Shown);
    QCOMPARE(s.window->workspace().points().count(), std::size_t{16001});
    QLabel* field = s.window->findChild<QLabel*>("906");
    QVERIFY2(field->text().contains("stopped at 160 ms of 200 ms") || field->text().contains("16000 limit"),
             qPrintable(field->text()));
    QVERIFY2(field->fontMetrics().horizontalAdvance(field->text()) <= field->width(), qPrintable(field->text()));
    QVERIFY2(field->toolTip().contains("stopped at the 16000-sample limit: 160 ms of 200 ms"), qPrintable(field->toolTip()));
  }

  void aRunUsesTheAdcInputAndElectrodeCount() {
    Started s([](const TempDir& d) {
      SettingsRecord rec = SettingsRecord::Defaults();
      rec.methods[0].timeMaxText.Set("0.2 s");
      rec.methods[0].period = *Real48::FromValue(0.01L);
      rec.storedDisplay.adcInput = static_cast<std::uint8_t>(SimAdcInput::Reference);
      rec.storedDisplay.electrodeCount = 3;
      testing::WriteBytes(d.File("quellari.ini"), rec.Encode());
      auto store = StateStore::OpenIn(d.File("instrument"));
      QVERIFY(store.ok());
      store->Update([](SimulatorState& st) { st.noiseVolts = 0; });
    });
    s.window->OnCommand(201);
    s.window->WaitForRun(MainWindow::RunEnding::Shown);
    QCOMPARE(s.window->workspace().points().count(), std::size_t{21});
    const Real48 first = s.window->workspace().points()[0].current;
    for (std::size_t k = 1; k < 21; ++k) QCOMPARE(s.window->workspace().points()[k].current, first);
    QVERIFY(first.Value() != 0);
    auto store = StateStore::OpenIn(s.dir.File("instrument"));
    QVERIFY(store.ok());
    QCOMPARE(int(store->Read().electrodes), 3);
  }

  // The progress bar reaches its end with the run, also when the 16000-sample cap ends the run
  // long before the time axis does (10 s at 0.1 ms ends at 1.6 s).
  void progressReachesTheEndOfACappedRun() {
    Started s([](const TempDir& d) { WriteMethod(d, "10 s", 0.0001L); });
    int highest = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (auto* bar = s.window->findChild<QProgressBar*>("run-progress")) highest = std::max(highest, bar->value());
    });
    watch.start(5);
    s.window->OnCommand(201);
    QTRY_VERIFY_WITH_TIMEOUT(!s.window->running(), 60000);
    QCOMPARE(s.window->workspace().points().count(), std::size_t{16001});
    QVERIFY2(highest >= 500, qPrintable(QString::number(highest)));
  }

  // The file dialogs remember where they ended, cancelled or not; the activity texts are painted
  // while the blocking work runs.
  void fileDialogsAndActivityTexts() {
    Started s;
    TempDir elsewhere;
    s.script.endDirectories = {elsewhere.path()};
    s.window->OnCommand(102);  // cancelled
    QCOMPARE(QString::fromStdString(s.window->workspace().display().fileDirectory.str()), QString::fromStdString(elsewhere.path()));
    TempDir third;
    s.script.endDirectories = {third.path()};
    s.window->OnCommand(104);  // cancelled
    QCOMPARE(QString::fromStdString(s.window->workspace().display().fileDirectory.str()), QString::fromStdString(third.path()));
    QCOMPARE(QString::fromStdString(s.script.lastDirectory), QString::fromStdString(elsewhere.path()));
  }

  void savingAndWritingArePaintedWhileTheyRun() {
    TempDir dir;
    QDir::setCurrent(QString::fromStdString(dir.path()));
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir.File("instrument").c_str(), 1);
    ScriptedInteraction script;
    MainWindowOptions options;
    options.interaction = &script;
    std::vector<QString> paintedDuringWork;
    PaintWatch watch;
    // The free-space probe runs inside the save and the export, after the field was set.
    options.freeSpace = [&](const std::string&) {
      paintedDuringWork.push_back(watch.painted);
      return std::optional<std::uint64_t>(1u << 30);
    };
    MainWindow window(options);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* field = window.findChild<QLabel*>("901");
    field->installEventFilter(&watch);
    window.SetMeasuredData(SomeSamples(3));
    script.saveAnswers = {SaveChoice{dir.File("a.qls"), kExperimentFileType},
                          SaveChoice{dir.File("a.txt"), kTextFileType}};
    window.OnCommand(104);
    window.OnCommand(104);
    QCOMPARE(paintedDuringWork, (std::vector<QString>{"   Saving", "  Writting"}));
    QCOMPARE(field->text(), QString());
    QDir::setCurrent(QDir::tempPath());
  }
};

}  // namespace quellaris

QTEST_MAIN(quellaris::MainWindowTest)
#include "main_window_test.moc"
