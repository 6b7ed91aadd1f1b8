// Commands 601 and 602 in the window: the instrument opened around the calibration dialog and
// released after it, the result used by the next run and written to ombr.cal only on Yes.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "app/main_window.h"
#include "calib/current_calibration.h"
#include "calib/potential_calibration.h"
#include "scripted_interaction.h"
#include "support/fake_instrument.h"
#include "support/temp_dir.h"

namespace quellaris {

using testing::FakeBench;
using testing::ReadBytes;
using testing::ScriptedInteraction;
using testing::TempDir;

namespace {

// For values that a Real48 can hold; the result is dereferenced without a check.
Real48 R(long double v) { return *Real48::FromValue(v); }

// A window on fake modules, started in a directory of its own; `scripted` false shows the real
// dialogs.
struct Started {
  // The order of the members matters: the window keeps pointers to `instrument` and `script`, so
  // it is declared last and destroyed first.
  TempDir dir;
  FakeBench bench;
  Instrument instrument = testing::MakeFakeInstrument(bench);
  ScriptedInteraction script;
  std::unique_ptr<MainWindow> window;

  explicit Started(bool scripted = true, const std::function<void(const TempDir&)>& prepare = {}) {
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir.File("instrument").c_str(), 1);
    // Runs before the window exists, so files placed by `prepare` are there when it starts.
    if (prepare) prepare(dir);
    // Must come before the window is made, since its start directory is where ombr.cal is looked
    // for.
    QDir::setCurrent(QString::fromStdString(dir.path()));
    MainWindowOptions options;
    if (scripted) options.interaction = &script;
    options.instrument = &instrument;
    window = std::make_unique<MainWindow>(options);
    window->show();
    QCoreApplication::processEvents();
  }
  // This body runs before the members are destroyed, so the process has left the directory by the
  // time `dir` goes.
  ~Started() { QDir::setCurrent(QDir::tempPath()); }

  std::string CalibrationFile() const { return dir.File("ombr.cal"); }
  // Nothing held, 0 V out, the cell disconnected: ReleaseInstrument has run.
  bool Released() const {
    return bench.adcUser.empty() && bench.dacUser.empty() && bench.ombrUser.empty() && bench.timerUser.empty() &&
           bench.dacOutput == 0 && !bench.connected;
  }
};

// What the user does in a calibration dialog, played on the procedure itself, and how OK ends.
enum class Ending { Cancel, No, Yes };

// Plays one zero step: `measured` is the text typed in millivolts. An empty result stands for
// Cancel and a record for OK; save is called for Yes alone. The lambda keeps copies of the
// pointers, so the flag behind `heldMeanwhile` must outlive the command.
ScriptedInteraction::CalibrationAnswer ZeroStep(Ending ending, const char* measured, bool* heldMeanwhile) {
  return [=](Instrument& in, const CalibrationRecord& start, const CalibrationSave& save)
             -> std::optional<CalibrationRecord> {
    *heldMeanwhile = in.dac->DacUser() == "Quellaris";
    PotentialCalibration procedure(*in.dac, *in.ombr, start);
    procedure.Initialise();
    // A refused step ends like Cancel, so in the two OK rows the comparison with the expected
    // record would then fail.
    if (procedure.Execute(measured) != CalibrationProblem::None) return std::nullopt;
    if (ending == Ending::Cancel) return std::nullopt;
    if (ending == Ending::Yes) save(procedure.workingCopy());
    return procedure.workingCopy();
  };
}

}  // namespace

class CalibrationCommandsTest : public QObject {
  Q_OBJECT

 private slots:
  void potentialOkUsesTheValues_data() {
    // The enum travels as an int and is cast back in the test.
    QTest::addColumn<int>("ending");
    QTest::addColumn<bool>("fileWritten");
    QTest::newRow("Cancel") << int(Ending::Cancel) << false;
    QTest::newRow("OK, No") << int(Ending::No) << false;
    QTest::newRow("OK, Yes") << int(Ending::Yes) << true;
  }
  void potentialOkUsesTheValues() {
    QFETCH(int, ending);
    QFETCH(bool, fileWritten);
    Started s;
    bool held = false;
    s.script.potentialCalibrations.push_back(ZeroStep(Ending(ending), "2.1", &held));
    s.window->OnCommand(601);
    // One entry also means that no message was shown.
    QCOMPARE(s.script.shown, std::vector<std::string>{"potential calibration"});
    QVERIFY(held);
    QVERIFY(s.Released());
    CalibrationRecord expected = CalibrationRecord::Defaults();
    // The text "2.1" is in millivolts and the record holds volts, hence 0.0021.
    if (Ending(ending) != Ending::Cancel) expected.potentialZero[0] = R(0.0021L);
    QVERIFY(s.window->workspace().calibration() == expected);
    // The next run corrects with it.
    QVERIFY(s.window->workspace().MakeRunPlan().calibration == expected);
    QCOMPARE(std::filesystem::exists(s.CalibrationFile()), fileWritten);
    if (fileWritten) {
      const auto bytes = ReadBytes(s.CalibrationFile());
      // Checked first, because the comparison below reads as many encoded bytes as the file holds.
      QCOMPARE(bytes.size(), std::size_t(384));
      QVERIFY(std::equal(bytes.begin(), bytes.end(), expected.Encode().begin()));
    }
  }

  void cancelKeepsTheFileAndTheRecordInUse() {
    // Two values away from their defaults, so a record that was reset or not loaded would be
    // noticed.
    CalibrationRecord stored = CalibrationRecord::Defaults();
    stored.potentialGain[1] = R(1.25L);
    stored.spareZero2[3] = R(-7.5L);
    const auto image = stored.Encode();
    Started s(true, [&](const TempDir& dir) { testing::WriteBytes(dir.File("ombr.cal"), image); });
    QVERIFY(s.window->workspace().calibration() == stored);
    bool held = false;
    s.script.potentialCalibrations.push_back(ZeroStep(Ending::Cancel, "4", &held));
    s.window->OnCommand(601);
    QVERIFY(s.window->workspace().calibration() == stored);
    const auto bytes = ReadBytes(s.CalibrationFile());
    // With both ends given, a file of another length also counts as different.
    QVERIFY(std::equal(bytes.begin(), bytes.end(), image.begin(), image.end()));
    QVERIFY(s.Released());
  }

  // ombr.cal cannot be replaced (a folder stands in its place): the I/O error is shown, and the
  // values are still used from now on.
  void aSaveThatFailsIsReportedAndTheValuesStay() {
    Started s;
    // Made after the start, so the window came up without a calibration file and only the save
    // meets the folder.
    std::filesystem::create_directory(s.CalibrationFile());
    bool held = false;
    s.script.potentialCalibrations.push_back(ZeroStep(Ending::Yes, "1", &held));
    s.window->OnCommand(601);
    // The dialog first, then the I/O error, whose entry begins with "io ".
    QCOMPARE(s.script.shown.size(), std::size_t(2));
    QVERIFY(s.script.shown[1].starts_with("io "));
    QCOMPARE(s.window->workspace().calibration().potentialZero[0].Value(), R(0.001L).Value());
    QVERIFY(std::filesystem::is_directory(s.CalibrationFile()));
    QVERIFY(s.Released());
  }

  void aHeldOrMissingModuleOpensNoDialog_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("held");
    QTest::addColumn<QString>("message");
    QTest::newRow("601, DAC held by another") << 601 << true << "message 2";
    QTest::newRow("602, DAC held by another") << 602 << true << "message 2";
    QTest::newRow("601, ADC missing") << 601 << false << "message 1";
    QTest::newRow("602, ADC missing") << 602 << false << "message 1";
  }
  void aHeldOrMissingModuleOpensNoDialog() {
    QFETCH(int, command);
    QFETCH(bool, held);
    QFETCH(QString, message);
    Started s;
    // Set after the window is up, so the module is found held or missing by the command and not at
    // start-up.
    if (held) {
      s.bench.dacUser = "Other";
    } else {
      s.bench.adcPresent = false;
    }
    s.window->OnCommand(command);
    QCOMPARE(s.script.shown, std::vector<std::string>{message.toStdString()});
    // Another program's hold must be left alone, and a DAC that was free must not stay held after
    // the command has given up.
    QCOMPARE(s.bench.dacUser, std::string(held ? "Other" : ""));
    QVERIFY(s.bench.adcUser.empty());
  }

  void currentCommandSetsUpTheAdcFirst() {
    Started s;
    s.bench.codes = {40};
    std::vector<std::string> logAtDialog;
    s.script.currentCalibrations.push_back(
        [&](Instrument& in, const CalibrationRecord& start, const CalibrationSave&) -> std::optional<CalibrationRecord> {
          // Copied as the dialog opens, so the calls made by the procedure below cannot satisfy
          // the checks on the set-up.
          logAtDialog = s.bench.log;
          CurrentCalibration procedure(*in.adc, *in.dac, *in.ombr, start, [](int) {});
          procedure.Initialise();
          procedure.Choose(4, false);
          (void)procedure.Measure();
          return procedure.workingCopy();
        });
    s.window->OnCommand(602);
    QCOMPARE(s.script.shown, std::vector<std::string>{"current calibration"});
    const auto init = std::find(logAtDialog.begin(), logAtDialog.end(), "AdcInit");
    QVERIFY(init != logAtDialog.end());
    // The search begins at AdcInit, so an input chosen only before it would not count.
    QVERIFY(std::find(init, logAtDialog.end(), "AdcSetInput(2,2)") != logAtDialog.end());
    // The mean of 2000 readings of 40 mV, summed in six-byte reals.
    QVERIFY(std::abs(double(s.window->workspace().calibration().currentZero[4].Value()) - 0.04) < 1e-9);
    // Nothing called the save function, so the result is in use without a file.
    QVERIFY(!std::filesystem::exists(s.CalibrationFile()));
    QVERIFY(s.Released());
  }

  // The real dialog from the key F1: a measured 2.1 mV in the zero step, Execute, OK and No.
  void f1ThroughTheRealDialog() {
    Started s(false);
    s.window->activateWindow();
    bool sawDialog = false;
    bool answered = false;
    // The command blocks in the dialogs' own event loops, so the user is played by a timer that
    // keeps ticking inside them.
    QTimer driver;
    driver.setInterval(10);
    connect(&driver, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) return;
      // Looked for first: while the question is open it is the active modal widget, in front of
      // the dialog.
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        answered = true;
        // Queued, so this tick returns before the box closes.
        QMetaObject::invokeMethod(box->button(QMessageBox::No), &QAbstractButton::click, Qt::QueuedConnection);
        return;
      }
      // Later ticks may still see the dialog, and the flag keeps them from filling it in again.
      if (modal->objectName() != "CALIBR_POTENTIAL" || sawDialog) return;
      sawDialog = true;
      // A failure here leaves only this lambda; the test function itself goes on.
      QVERIFY(!s.bench.dacUser.empty());
      auto* measured = modal->findChild<QLineEdit*>("103");
      measured->clear();
      QTest::keyClicks(measured, "2.1");
      // Execute is clicked directly and OK is queued, so the measured value has been taken over
      // before the dialog ends.
      modal->findChild<QPushButton*>("110")->click();
      QMetaObject::invokeMethod(modal->findChild<QPushButton*>("1"), &QAbstractButton::click, Qt::QueuedConnection);
    });
    driver.start();
    QTest::keyClick(s.window.get(), Qt::Key_F1);
    // Reached once the dialogs are closed, so the flags and the record below are final.
    driver.stop();
    QVERIFY(sawDialog);
    QVERIFY(answered);
    QCOMPARE(s.window->workspace().calibration().potentialZero[0].Value(), R(0.0021L).Value());
    QVERIFY(!std::filesystem::exists(s.CalibrationFile()));
    QVERIFY(s.Released());
  }
};

}  // namespace quellaris

QTEST_MAIN(quellaris::CalibrationCommandsTest)
#include "calibration_commands_test.moc"
