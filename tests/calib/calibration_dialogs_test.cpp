// The two calibration dialogs through their widgets, on fake modules: the steps, the warnings, OK's
// question, and the current calibration's measurement on a thread of its own.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "calib/current_calibration_dialog.h"
#include "calib/potential_calibration_dialog.h"
#include "support/fake_instrument.h"
#include "support/modal_driver.h"

namespace quellaris {

using testing::ExecDriven;
using testing::FakeBench;

namespace {

// Dereferences the result unchecked, so v must be a value that Real48 can hold. Expected values
// pass through here so that they carry the same Real48 rounding as the values the dialog stores.
Real48 R(long double v) { return *Real48::FromValue(v); }

// The dialogs name their controls with the decimal id, so id 104 is found as the object name
// "104". The result is null when no child has both that name and the type T, and the callers here
// use it unchecked.
template <class T>
T* Control(QWidget* dialog, int id) {
  return dialog->findChild<T*>(QString::number(id));
}
QLineEdit* Box(QWidget* dialog, int id) { return Control<QLineEdit>(dialog, id); }
QString Text(QWidget* dialog, int id) {
  // The same helper reads captions and edit boxes: a label with this id wins, otherwise the id
  // must belong to a line edit, as the fallback is not checked for null.
  if (auto* label = Control<QLabel>(dialog, id)) return label->text();
  return Box(dialog, id)->text();
}
void Type(QWidget* dialog, int id, const QString& text) {
  QLineEdit* box = Box(dialog, id);
  // keyClicks inserts into whatever is there, so the box is emptied first. Typing by key events,
  // unlike setText, goes through the box's own input handling.
  box->clear();
  QTest::keyClicks(box, text);
}
// The event is delivered within this call. If the button's handler runs a message box in a loop of
// its own, the call does not return until the box is answered, so a BoxAnswerer has to exist
// before the click.
void Click(QWidget* dialog, int id) { QTest::mouseClick(Control<QAbstractButton>(dialog, id), Qt::LeftButton); }
// A choice in the list as the user makes it: the entry, then the list's notification.
void Choose(QWidget* dialog, int entry) {
  // setCurrentIndex does not send activated, which Qt keeps for choices made by the user, so the
  // signal is emitted by hand. This also lets a test choose the entry that is already current.
  auto* list = Control<QComboBox>(dialog, 104);
  list->setCurrentIndex(entry);
  emit list->activated(entry);
}

// The message boxes a dialog opens while a test goes on, answered as they come and remembered as
// "caption|text".
class BoxAnswerer {
 public:
  // Answers by polling: a modal box blocks the code that opened it, but the box's own event loop
  // still runs this timer. The default answer is OK, and tests that expect a question pass Yes or
  // No.
  explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer_(answer) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // The active modal widget can also be the calibration dialog itself when it runs through
      // ExecDriven; the cast then gives null and the tick does nothing.
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      seen.push_back(box->windowTitle() + "|" + box->text());
      icons.push_back(box->icon());
      names.push_back(box->objectName());
      QAbstractButton* button = box->button(answer_);
      // A box without the chosen button gets its first one, so an answerer set to Yes can still
      // dismiss a warning that offers no Yes. The click is queued, which lets this handler return
      // before the box begins to close.
      if (button == nullptr) button = box->buttons().value(0);
      QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    });
    timer_.start();
  }
  // The three lists grow together: the same index in seen, icons and names means the same box.
  QStringList seen;
  std::vector<QMessageBox::Icon> icons;
  QStringList names;

 private:
  QMessageBox::StandardButton answer_;
  // Declared last and so destroyed first: the timer and its connection are gone before the lists
  // that the lambda writes to.
  QTimer timer_;
};

// A settling wait that holds the measurement until the test opens it (or a minute has passed, so
// a failed test cannot hang), and says when the measurement has got there.
struct Gate {
  // Guards both flags, because Wait runs on the measurement's thread while the test calls Reached
  // and Open from its own.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool reached = false;
  void Wait(int) {
    std::unique_lock<std::mutex> lock(mutex);
    // Set under the lock before waiting. wait_for gives the lock up while it sleeps, so Reached
    // can see the flag and Open can get in.
    reached = true;
    // The condition is checked before sleeping and after each wake-up, so an Open that came first
    // is not missed and a stray wake-up does not end the wait. Once open, later settling waits
    // return at once.
    changed.wait_for(lock, std::chrono::minutes(1), [this] { return open; });
  }
  bool Reached() {
    std::lock_guard<std::mutex> lock(mutex);
    return reached;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
    }
    // Notifies after the inner block has released the mutex, so the woken thread does not run
    // straight into a lock still held here.
    changed.notify_all();
  }
};

// A fresh bench and its instrument for every case.
struct Bench {
  // Must stay above instrument: members are built in order, and the instrument is made from this
  // bench.
  FakeBench bench;
  Instrument instrument = testing::MakeFakeInstrument(bench);
};

// Codes for a full calibration: one averaging round at the zero, then the full-scale code. That
// code is added once although the second round takes kAveragedReadings conversions too, so the
// tests count on the fake repeating its last code.
std::vector<std::uint16_t> Readings(std::uint16_t zeroCode, std::uint16_t fullScaleCode) {
  std::vector<std::uint16_t> codes(kAveragedReadings, zeroCode);
  codes.push_back(fullScaleCode);
  return codes;
}

// The hooks of a dialog under test, and what reached them.
struct Hooks {
  std::vector<CalibrationRecord> saved;
  std::vector<QWidget*> helped;
  // The hooks capture this object, so a Hooks must outlive the dialog it is given to; the tests
  // declare it before the dialog.
  CalibrationDialogHooks Make() {
    return {[this](const CalibrationRecord& r) { saved.push_back(r); }, [this](QWidget* d) { helped.push_back(d); }};
  }
};

// Stands in for the settling wait of the current calibration, so that its measurement runs without
// delays.
void NoWait(int) {}

// Lets the shared cases run against either dialog through the base class. Only the current
// calibration takes a parent and a wait function here; the potential one has no settling wait to
// replace.
std::unique_ptr<CalibrationDialog> MakeDialog(bool current, Instrument& instrument, const CalibrationRecord& record,
                                              CalibrationDialogHooks hooks) {
  if (current) return std::make_unique<CurrentCalibrationDialog>(instrument, record, std::move(hooks), nullptr, NoWait);
  return std::make_unique<PotentialCalibrationDialog>(instrument, record, std::move(hooks));
}

// Waits until the current calibration's measurement has ended and its results are shown.
bool MeasurementEnded(CurrentCalibrationDialog& dialog) {
  // qWaitFor keeps the event loop running, which the dialog needs to take in the end of the
  // measuring thread's work. It gives false after 60 seconds instead of hanging the test.
  return QTest::qWaitFor([&] { return !dialog.measuring(); }, 60000);
}

}  // namespace

// Qt Test runs each private slot as a case. A slot with the suffix _data is not a case but fills
// the table for its namesake, which runs once per row; QFETCH names and types must match the
// columns added there.
class CalibrationDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- Potential calibration

  void potentialOpensOnTheFirstRangeInTheZeroStep() {
    Bench b;
    b.bench.potentialLimit = 3;  // the ranges of 1 V and 2.5 V lie below it
    CalibrationRecord record = CalibrationRecord::Defaults();
    // Zero and gain both differ from the defaults, so the opening output proves that both are
    // applied: (0 - 0.01) * 1.1 = -0.011 V.
    record.potentialZero[0] = R(0.01L);
    record.potentialGain[0] = R(1.1L);
    PotentialCalibrationDialog dialog(b.instrument, record);
    QCOMPARE(dialog.objectName(), QString("CALIBR_POTENTIAL"));
    QCOMPARE(dialog.windowTitle(), QString("Potentiostat"));
    QCOMPARE(Text(&dialog, 106), QString("Potential calibration"));
    auto* list = Control<QComboBox>(&dialog, 104);
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->itemText(1), QString("dac 1"));
    QCOMPARE(list->currentIndex(), 0);
    QVERIFY(Control<QRadioButton>(&dialog, 101)->isChecked());
    QCOMPARE(Text(&dialog, 103), QString("0"));
    QCOMPARE(Text(&dialog, 105), QString());
    QCOMPARE(Text(&dialog, 107), QString("0.010000"));
    QCOMPARE(Text(&dialog, 108), QString("1.100000"));
    // Execute is the default button, so Enter in one of the boxes runs a step rather than closing
    // the dialog with OK.
    QVERIFY(Control<QPushButton>(&dialog, 110)->isDefault());
    // The corrected 0 V on range 0, the cell connected with two electrodes.
    QCOMPARE(double(b.bench.dacOutput), double(-0.011L));
    QVERIFY(b.bench.connected);
    QVERIFY(std::count(b.bench.log.begin(), b.bench.log.end(), "OmbrSetElectrodes(2)") == 1);
  }

  void potentialExecute_data() {
    QTest::addColumn<bool>("rangeStep");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("zero");
    QTest::addColumn<QString>("gain");
    QTest::addColumn<QString>("testText");
    QTest::addColumn<double>("output");
    // Range 0 spans 1 V: the range step puts out 800 mV. The record starts at zero 0.002, gain 1.
    QTest::newRow("zero step, 0 keeps the zero") << false << "0" << "" << "0.002000" << "1.000000" << "0" << -0.002;
    // In the zero step the measured value, in millivolts, is added to the stored zero: 0.002 +
    // 0.0021 = 0.0041 V. The corrected 0 V is then (0 - 0.0041) * 1 = -0.0041 V.
    QTest::newRow("zero step, 2.1 mV measured") << false << "2.1" << "" << "0.004100" << "1.000000" << "0" << -0.0041;
    QTest::newRow("leading blanks are skipped") << false << "  -1" << "" << "0.001000" << "1.000000" << "0" << -0.001;
    // The range step divides by the measured value, so 0 cannot be accepted. Nothing is put out
    // again and the output stays at the step's own (0.8 - 0.002) * 1 = 0.798 V.
    QTest::newRow("range step, 0 is refused") << true << "0" << "Invalid value of potential" << "0.002000"
                                              << "1.000000" << "0" << 0.7980;
    // The gain is multiplied by wanted over measured, 800 / 790 = 1.012658, and the zero is kept.
    // The output becomes 0.798 * 1.012658, about 0.8081 V, and the box shows the test point of 800
    // again.
    QTest::newRow("range step, 790 mV for 800") << true << "790" << "" << "0.002000" << "1.012658" << "800"
                                                << double((0.8L - 0.002L) * (800.0L / 790.0L));
    // After a refusal the typed text stays in the test box for the user to correct, unlike the
    // zero and gain boxes, which return to the stored value.
    QTest::newRow("not a number") << false << "abc" << "Invalid value of potential" << "0.002000" << "1.000000"
                                  << "abc" << -0.002;
    QTest::newRow("a unit is not a number") << false << "5 mV" << "Invalid value of potential" << "0.002000"
                                            << "1.000000" << "5 mV" << -0.002;
  }
  void potentialExecute() {
    QFETCH(bool, rangeStep);
    QFETCH(QString, typed);
    QFETCH(QString, warning);
    QFETCH(QString, zero);
    QFETCH(QString, gain);
    QFETCH(QString, testText);
    QFETCH(double, output);
    Bench b;
    CalibrationRecord record = CalibrationRecord::Defaults();
    record.potentialZero[0] = R(0.002L);
    PotentialCalibrationDialog dialog(b.instrument, record);
    dialog.show();
    // The step is chosen before typing, because a click on a step's button rewrites the test box.
    if (rangeStep) {
      Click(&dialog, 102);
      QCOMPARE(Text(&dialog, 103), QString("800"));
    }
    Type(&dialog, 103, typed);
    // Opening the dialog and choosing the step have already put out a potential, so Execute is
    // judged by the increase and not by the total.
    const std::size_t outputsBefore = std::count_if(b.bench.log.begin(), b.bench.log.end(),
                                                    [](const std::string& e) { return e.starts_with("DacSetOutput"); });
    // In place before Execute is clicked, since a warning may hold up the click until it is
    // answered.
    BoxAnswerer boxes;
    Click(&dialog, 110);
    QTRY_COMPARE(Text(&dialog, 106), QString("Potential calibration"));
    if (warning.isEmpty()) {
      QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.seen.join(", ")));
      // The corrected test point is put out again.
      const std::size_t outputsAfter = std::count_if(b.bench.log.begin(), b.bench.log.end(),
                                                     [](const std::string& e) { return e.starts_with("DacSetOutput"); });
      QCOMPARE(outputsAfter, outputsBefore + 1);
    } else {
      QCOMPARE(boxes.seen, QStringList{"Potential calibration|" + warning});
      QCOMPARE(boxes.icons.front(), QMessageBox::Warning);
    }
    if (rangeStep && warning.isEmpty()) {
      // The stored gain is a Real48, so the expected quotient is rounded the same way before the
      // comparison.
      QCOMPARE(double(dialog.workingCopy().potentialGain[0].Value()), double(R(800.0L / 790.0L).Value()));
    }
    QCOMPARE(Text(&dialog, 107), zero);
    QCOMPARE(Text(&dialog, 108), gain);
    QCOMPARE(Text(&dialog, 103), testText);
    // An absolute tolerance of one microvolt, since the output is computed from Real48 values and
    // the expected one from unrounded numbers.
    QVERIFY2(std::abs(double(b.bench.dacOutput) - output) < 1e-6, qPrintable(QString::number(double(b.bench.dacOutput))));
  }

  // A value typed into Zero or Cal reaches the working copy at a range change, Execute or OK (not
  // at a step's button); an invalid text leaves the old value, which is shown again.
  void potentialTypedValues_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("stored");
    QTest::newRow("range change") << "range" << true;
    QTest::newRow("Execute") << "execute" << true;
    QTest::newRow("OK") << "ok" << true;
    QTest::newRow("a step's button") << "step" << false;
  }
  void potentialTypedValues() {
    QFETCH(QString, action);
    QFETCH(bool, stored);
    Bench b;
    PotentialCalibrationDialog dialog(b.instrument, CalibrationRecord::Defaults());
    dialog.show();
    // A valid zero and an invalid gain are typed together. The comma is not taken as a decimal
    // sign, so the gain must stay at 1 while the zero is still stored: one bad box does not block
    // the other.
    Type(&dialog, 107, "0.05");
    Type(&dialog, 108, "1,5");
    BoxAnswerer boxes(QMessageBox::No);
    if (action == "range") {
      // Leaving range 0 is what stores its boxes; coming back shows what was stored.
      Choose(&dialog, 1);
      QCOMPARE(Text(&dialog, 107), QString("0.000000"));  // range 1's own
      Choose(&dialog, 0);
    } else if (action == "execute") {
      Click(&dialog, 110);
    } else if (action == "ok") {
      // The question is answered No, yet the dialog is accepted: the answer decides about the
      // file, not about the working copy.
      Click(&dialog, 1);
      QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));
    } else {
      Click(&dialog, 101);
    }
    QCOMPARE(dialog.workingCopy().potentialZero[0].Value(), stored ? R(0.05L).Value() : 0.0L);
    QCOMPARE(dialog.workingCopy().potentialGain[0].Value(), 1.0L);
    if (action == "range" || action == "execute") {
      QCOMPARE(Text(&dialog, 107), QString("0.050000"));
      QCOMPARE(Text(&dialog, 108), QString("1.000000"));
    }
  }

  // A zero or gain beyond what a calibration can be, typed into its box, is refused with the
  // dialog's message wherever the boxes are read; the stored value is shown again and OK keeps the
  // dialog open, so nothing of it reaches the calibration in use or the file.
  void potentialRefusesValuesBeyondTheBounds_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("typed");
    // These values parse as numbers, so it is the bounds that refuse them and not the number
    // format.
    QTest::newRow("OK, gain 8e32") << "ok" << 108 << "8e32";
    QTest::newRow("OK, zero 1e27 V") << "ok" << 107 << "1e27";
    QTest::newRow("Execute, gain -1") << "execute" << 108 << "-1";
    QTest::newRow("range change, gain 10") << "range" << 108 << "10";
  }
  void potentialRefusesValuesBeyondTheBounds() {
    QFETCH(QString, action);
    QFETCH(int, box);
    QFETCH(QString, typed);
    Bench b;
    Hooks hooks;
    PotentialCalibrationDialog dialog(b.instrument, CalibrationRecord::Defaults(), hooks.Make());
    dialog.show();
    Type(&dialog, box, typed);
    // Yes, so that a question about saving, if it came by mistake, would leave a record in
    // hooks.saved and fail the test.
    BoxAnswerer boxes(QMessageBox::Yes);
    if (action == "ok") {
      Click(&dialog, 1);
    } else if (action == "execute") {
      Click(&dialog, 110);
    } else {
      // Entry 0 is already current; choosing it again still makes the dialog read the boxes.
      Choose(&dialog, 0);
    }
    QTRY_COMPARE(boxes.seen, QStringList{"Potential calibration|Invalid value of potential"});
    // Rejected is also the result of a dialog that was never closed, so the visibility check that
    // follows is what shows it is still open.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(dialog.isVisible());
    QVERIFY(hooks.saved.empty());
    QVERIFY(dialog.workingCopy() == CalibrationRecord::Defaults());
    QCOMPARE(Text(&dialog, box), QString(box == 107 ? "0.000000" : "1.000000"));
    QCOMPARE(Text(&dialog, 106), QString("Potential calibration"));
  }

  void potentialSelectedStepPutsOutAgain() {
    Bench b;
    PotentialCalibrationDialog dialog(b.instrument, CalibrationRecord::Defaults());
    dialog.show();
    Click(&dialog, 102);
    QCOMPARE(double(b.bench.dacOutput), 0.8);
    // Text and output are both spoiled before the step that is already selected is clicked again,
    // so the checks below pass only if the click renews both.
    Type(&dialog, 103, "812");
    b.bench.dacOutput = -99;
    Click(&dialog, 102);
    QCOMPARE(Text(&dialog, 103), QString("800"));
    QCOMPARE(double(b.bench.dacOutput), 0.8);
    Click(&dialog, 101);
    QCOMPARE(Text(&dialog, 103), QString("0"));
    QCOMPARE(double(b.bench.dacOutput), 0.0);
    // The list's entry chosen again puts it out too, on the range of that entry.
    Choose(&dialog, 2);
    // The range step puts out 80 % of the range's span: 0.8 V on the 1 V range, and 4 V, shown as
    // 4000 mV, on this one.
    Click(&dialog, 102);
    QCOMPARE(Text(&dialog, 103), QString("4000"));  // range 2 spans 5 V
    QCOMPARE(int(b.bench.dacRange), 2);
  }

  void potentialWithNoRangeBelowTheLimit() {
    Bench b;
    b.bench.potentialLimit = 0.5;  // every fake DAC range spans 1 V or more
    Hooks hooks;
    PotentialCalibrationDialog dialog(b.instrument, CalibrationRecord::Defaults(), hooks.Make());
    QCOMPARE(Control<QComboBox>(&dialog, 104)->count(), 0);
    for (int id : {101, 102, 103, 104, 107, 108, 110}) QVERIFY2(!Control<QWidget>(&dialog, id)->isEnabled(), qPrintable(QString::number(id)));
    QCOMPARE(Text(&dialog, 107), QString());
    QCOMPARE(Text(&dialog, 108), QString());
    QVERIFY(std::none_of(b.bench.log.begin(), b.bench.log.end(), [](const std::string& e) { return e.starts_with("DacSetOutput"); }));
    // OK still closes, with the record as it came.
    BoxAnswerer boxes(QMessageBox::Yes);
    // The driver presses OK on the calibration dialog alone, known by its object name; the
    // question that follows is left to the BoxAnswerer.
    const int result = ExecDriven(dialog, [](QWidget* modal) {
      if (modal->objectName() == "CALIBR_POTENTIAL") testing::ClickLater(modal, "1");
      return false;
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(hooks.saved.size(), std::size_t(1));
    QVERIFY(hooks.saved.front() == CalibrationRecord::Defaults());
  }

  // ---- Current calibration

  void currentOpensOnTheFirstRangeOnlyZeroing() {
    Bench b;
    CurrentCalibrationDialog dialog(b.instrument, CalibrationRecord::Defaults(), {}, nullptr, NoWait);
    QCOMPARE(dialog.objectName(), QString("CALIBR_CURRENT"));
    QCOMPARE(dialog.windowTitle(), QString("Potentiostat"));
    QCOMPARE(Text(&dialog, 105), QString("Current calibration"));
    auto* list = Control<QComboBox>(&dialog, 104);
    QCOMPARE(list->count(), 8);
    QCOMPARE(list->itemText(7), QString("current 7"));
    QCOMPARE(list->currentIndex(), 0);
    QCOMPARE(int(b.bench.currentRange), 0);
    QVERIFY(Control<QRadioButton>(&dialog, 101)->isChecked());
    QCOMPARE(Text(&dialog, 103), QString());
    QCOMPARE(Text(&dialog, 106), QString("0.000000"));
    QCOMPARE(Text(&dialog, 107), QString("1.000000"));
  }

  void currentResistorBoxFollowsTheStep() {
    Bench b;
    CurrentCalibrationDialog dialog(b.instrument, CalibrationRecord::Defaults(), {}, nullptr, NoWait);
    dialog.show();
    Type(&dialog, 103, "typed");
    Click(&dialog, 102);
    // The suggestion is the resistor that carries the range's full-scale current at 1 V: 1 V / 10
    // nA = 100 M. It replaces whatever was typed before the step was chosen.
    QCOMPARE(Text(&dialog, 103), QString("100 M"));  // 1 V at 10 nA
    Type(&dialog, 103, "98 M");
    // A new range brings its own suggestion and drops the typed 98 M: 1 V / 1 uA = 1 M.
    Choose(&dialog, 2);
    QCOMPARE(Text(&dialog, 103), QString("1.00 M"));  // 1 uA
    QCOMPARE(int(b.bench.currentRange), 2);
    // A click on the step already selected restores the suggestion as well.
    Type(&dialog, 103, "1.1 M");
    Click(&dialog, 102);
    QCOMPARE(Text(&dialog, 103), QString("1.00 M"));
    Click(&dialog, 101);
    QCOMPARE(Text(&dialog, 103), QString());
  }

  // In a full calibration a note under the boxes says that the DAC range of its 1 V is not
  // calibrated; Only zeroing and a calibrated range show none, and asking leaves the DAC's range.
  void currentNotesAnUncalibratedPotentialRange() {
    for (bool rangeCalibrated : {false, true}) {
      Bench b;
      // A range that neither the dialog's 0 V nor its 1 V would pick by chance, so that a changed
      // DAC range shows in the checks below.
      b.bench.dacRange = 3;
      // A range whose values are still the defaults counts as not calibrated; a zero of -0.003 V
      // on range 1 is enough to make it count as calibrated.
      CalibrationRecord record = CalibrationRecord::Defaults();
      // 1.1 V goes out on the fake's range 1 (2.5 V).
      if (rangeCalibrated) record.potentialZero[1] = *Real48::FromValue(-0.003L);
      CurrentCalibrationDialog dialog(b.instrument, record, {}, nullptr, NoWait);
      dialog.show();
      auto* note = dialog.findChild<QLabel*>(CurrentCalibrationDialog::kPotentialNoteName);
      QVERIFY(note != nullptr);
      // isHidden tells the note's own state, which isVisible would mix with that of the dialog
      // around it.
      QVERIFY(note->isHidden());
      Click(&dialog, 102);
      QCOMPARE(note->isVisible(), !rangeCalibrated);
      if (!rangeCalibrated) {
        QVERIFY2(note->text().startsWith("The potential range dac 1 that puts out the 1 V is not calibrated"),
                 qPrintable(note->text()));
        // The whole note is seen: the dialog has grown to hold it.
        QVERIFY(note->geometry().bottom() < dialog.height());
        // A wrapped text needs more height the narrower its label is; with less than
        // heightForWidth its last lines would be cut off.
        QVERIFY(note->height() >= note->heightForWidth(note->width()));
      }
      QCOMPARE(int(b.bench.dacRange), 3);
      Click(&dialog, 101);
      QVERIFY(note->isHidden());
    }
  }

  void currentResistorProblems_data() {
    QTest::addColumn<QString>("resistor");
    QTest::addColumn<QString>("warning");
    // Range 0 carries 10 nA at full scale: the resistor it needs is 100 Mohm.
    QTest::newRow("half the suggestion") << "50 M" << "Resistance value to low";
    // Both limits are themselves refused: a resistor must lie strictly between half and twice the
    // suggestion, here between 50 and 200 Mohm.
    QTest::newRow("twice the suggestion") << "200 Mohm" << "Resistance value to high";
    // The number equals the suggested 100 Mohm in ohms, so it is the lack of a unit that is
    // refused.
    QTest::newRow("no unit") << "100000000" << "Resistance value error";
    // Taken as 5 M this would be too low; the error message instead shows that a small m is not
    // read as mega.
    QTest::newRow("5 mohm is no number") << "5 mohm" << "Resistance value error";
    QTest::newRow("empty") << "" << "Resistance value error";
  }
  void currentResistorProblems() {
    QFETCH(QString, resistor);
    QFETCH(QString, warning);
    Bench b;
    CurrentCalibrationDialog dialog(b.instrument, CalibrationRecord::Defaults(), {}, nullptr, NoWait);
    dialog.show();
    Click(&dialog, 102);
    Type(&dialog, 103, resistor);
    // A valid new zero that Execute would store if it got past the resistor check; the last
    // comparison proves that it did not.
    Type(&dialog, 106, "0.25");
    BoxAnswerer boxes;
    Click(&dialog, 110);
    QTRY_COMPARE(boxes.seen, QStringList{"Current calibration|" + warning});
    QCOMPARE(boxes.names.front(), QString(kCalibrationWarningName));
    // Execute did nothing else: no reading, no store of the boxes, the heading as it was.
    QVERIFY(!dialog.measuring());
    QCOMPARE(b.bench.conversions, std::size_t(0));
    QCOMPARE(Text(&dialog, 105), QString("Current calibration"));
    QCOMPARE(dialog.workingCopy().currentZero[0].Value(), 0.0L);
  }

  void currentMeasurement_data() {
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("zeroCode");
    QTest::addColumn<int>("fullScaleCode");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("zero");
    QTest::addColumn<QString>("gain");
    // The fake ADC reads a code as millivolts; the first 2000 readings give the zero.
    QTest::newRow("only zeroing") << false << 10 << 990 << "" << "0.010000" << "1.000000";
    // The zero is taken off the full-scale reading before the gain is formed: 1010 - 10 = 1000 mV
    // for 1 V gives a gain of 1.
    QTest::newRow("full, 1 V over the zero") << true << 10 << 1010 << "" << "0.010000" << "1.000000";
    // The gain is 1 V over the measured difference: 1 / 0.8 = 1.25.
    QTest::newRow("full, 0.8 V") << true << 0 << 800 << "" << "0.000000" << "1.250000";
    // 510 - 10 = 500 mV would mean a gain of 2, which is refused. The zero was measured before
    // that and is kept.
    QTest::newRow("full, 0.5 V keeps the gain and the new zero") << true << 10 << 510 << "Reference resistor error"
                                                                 << "0.010000" << "1.000000";
  }
  void currentMeasurement() {
    QFETCH(bool, full);
    QFETCH(int, zeroCode);
    QFETCH(int, fullScaleCode);
    QFETCH(QString, warning);
    QFETCH(QString, zero);
    QFETCH(QString, gain);
    Bench b;
    b.bench.codes = Readings(static_cast<std::uint16_t>(zeroCode), static_cast<std::uint16_t>(fullScaleCode));
    CurrentCalibrationDialog dialog(b.instrument, CalibrationRecord::Defaults(), {}, nullptr, NoWait);
    dialog.show();
    // A range other than the first shows that the results go to the range chosen in the list,
    // whose boxes are read back below.
    Choose(&dialog, 3);
    if (full) Click(&dialog, 102);
    // Only zeroing never reads the resistor box.
    if (!full) Type(&dialog, 103, "not a resistor");
    BoxAnswerer boxes;
    Click(&dialog, 110);
    QVERIFY(MeasurementEnded(dialog));
    QTRY_COMPARE(Text(&dialog, 105), QString("Current calibration"));
    QCOMPARE(boxes.seen, warning.isEmpty() ? QStringList() : QStringList{"Current calibration|" + warning});
    QCOMPARE(Text(&dialog, 106), zero);
    QCOMPARE(Text(&dialog, 107), gain);
    // One averaging round for the zero, and a second one at full scale in a full calibration.
    QCOMPARE(b.bench.conversions, std::size_t(full ? 2 : 1) * kAveragedReadings);
    // 1 V stays on the resistor after a full calibration, 0 V after zeroing only.
    QCOMPARE(double(b.bench.dacOutput), full ? 1.0 : 0.0);
    // The cell is left disconnected once the measurement has ended, also when a warning came up.
    QVERIFY(!b.bench.connected);
  }

  void currentStaysResponsiveWhileMeasuring() {
    Bench b;
    b.bench.codes = Readings(20, 1020);
    // Declared before the dialog so that it outlives it; the dialog's wait function refers to it
    // from the measuring thread.
    Gate gate;
    CurrentCalibrationDialog dialog(b.instrument, CalibrationRecord::Defaults(), {}, nullptr,
                                    [&gate](int ms) { gate.Wait(ms); });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Click(&dialog, 110);
    // From here the measurement is held inside a settling wait, so the checks below see a dialog
    // that is surely busy and not one about to finish.
    QVERIFY(QTest::qWaitFor([&] { return gate.Reached(); }, 60000));
    QVERIFY(dialog.measuring());
    QCOMPARE(Text(&dialog, 105), QString("Processing ..."));
    QVERIFY(QApplication::overrideCursor() != nullptr);
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    // It repaints meanwhile.
    struct PaintCount : QObject {
      int paints = 0;
      // Returns false so that the heading still gets the event and paints itself.
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
      }
    } watch;
    auto* heading = Control<QLabel>(&dialog, 105);
    heading->installEventFilter(&watch);
    // update only schedules a repaint, so a paint is counted only if the event loop keeps running
    // during the measurement.
    heading->update();
    QTRY_VERIFY(watch.paints > 0);

    // It takes no input: OK, Escape and closing the window are ignored, and so is the list.
    BoxAnswerer boxes(QMessageBox::Yes);
    for (int id : {1, 2, 101, 102, 104, 110, 111}) QVERIFY(!Control<QWidget>(&dialog, id)->isEnabled());
    QTest::mouseClick(Control<QPushButton>(&dialog, 1), Qt::LeftButton);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // close returns false when the dialog ignores the close event.
    QVERIFY(!dialog.close());
    // Called directly, past the disabled buttons: the dialog itself must refuse to end while its
    // thread is measuring.
    dialog.reject();
    dialog.accept();
    // Gives a queued close or message box time to show up before the checks that nothing happened.
    QTest::qWait(50);
    QVERIFY(dialog.isVisible());
    QVERIFY(boxes.seen.isEmpty());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));  // never set: nothing closed it

    gate.Open();
    QVERIFY(MeasurementEnded(dialog));
    QTRY_COMPARE(Text(&dialog, 105), QString("Current calibration"));
    QCOMPARE(Text(&dialog, 106), QString("0.020000"));
    // The wait cursor must be taken back exactly once, as override cursors are stacked and one
    // left over would stay on the whole application.
    QVERIFY(QApplication::overrideCursor() == nullptr);
    for (int id : {1, 2, 101, 104, 110}) QVERIFY(Control<QWidget>(&dialog, id)->isEnabled());
    QVERIFY(dialog.isVisible());
  }

  void currentWithNoRange() {
    Bench b;
    // A last range below the first makes the span of current ranges empty.
    b.bench.currentFirstRange = 5;
    b.bench.currentLastRange = 4;
    CurrentCalibrationDialog dialog(b.instrument, CalibrationRecord::Defaults(), {}, nullptr, NoWait);
    dialog.show();
    QCOMPARE(Control<QComboBox>(&dialog, 104)->count(), 0);
    for (int id : {101, 102, 103, 104, 106, 107, 110}) QVERIFY2(!Control<QWidget>(&dialog, id)->isEnabled(), qPrintable(QString::number(id)));
    QCOMPARE(Text(&dialog, 106), QString());
    dialog.findChild<QPushButton*>("110")->click();  // a disabled button's click does nothing
    QVERIFY(!dialog.measuring());
    QCOMPARE(b.bench.conversions, std::size_t(0));
    // Cancel must keep working, or the user could not leave a dialog that has nothing to
    // calibrate.
    QVERIFY(Control<QWidget>(&dialog, 2)->isEnabled());
  }

  // ---- What both share

  void okAsksAndReturnsTheCopy_data() {
    QTest::addColumn<bool>("current");
    QTest::addColumn<bool>("yes");
    QTest::newRow("potential, Yes") << false << true;
    QTest::newRow("potential, No") << false << false;
    QTest::newRow("current, Yes") << true << true;
    QTest::newRow("current, No") << true << false;
  }
  void okAsksAndReturnsTheCopy() {
    QFETCH(bool, current);
    QFETCH(bool, yes);
    Bench b;
    Hooks hooks;
    auto dialog = MakeDialog(current, b.instrument, CalibrationRecord::Defaults(), hooks.Make());
    const int zeroBox = current ? 106 : 107;
    Type(dialog.get(), zeroBox, "0.0125");
    BoxAnswerer boxes(yes ? QMessageBox::Yes : QMessageBox::No);
    const int result = ExecDriven(*dialog, [](QWidget* modal) {
      // The message box is modal as well and passes through this driver; the cast keeps the click
      // to the calibration dialog.
      if (qobject_cast<CalibrationDialog*>(modal) != nullptr) testing::ClickLater(modal, "1");
      return false;
    });
    QCOMPARE(result, int(QDialog::Accepted));
    const QString title = current ? "Current calibration" : "Potential calibration";
    QCOMPARE(boxes.seen, QStringList{title + "|Save the calibration file OMBR.CAL?"});
    QCOMPARE(boxes.icons.front(), QMessageBox::Question);
    const Real48& zero = current ? dialog->workingCopy().currentZero[0] : dialog->workingCopy().potentialZero[0];
    QCOMPARE(zero.Value(), R(0.0125L).Value());
    // With No the dialog is still accepted and its copy still holds the typed zero, but the save
    // hook is not called.
    QCOMPARE(hooks.saved.size(), std::size_t(yes ? 1 : 0));
    if (yes) QVERIFY(hooks.saved.front() == dialog->workingCopy());
  }

  void cancelDiscards_data() {
    QTest::addColumn<bool>("current");
    QTest::newRow("potential") << false;
    QTest::newRow("current") << true;
  }
  void cancelDiscards() {
    QFETCH(bool, current);
    Bench b;
    // One code of 30 mV makes the measured zero 0.03 V, which differs from the default; in the
    // potential case the typed 3 mV does the same with 0.003 V.
    b.bench.codes = {30};
    Hooks hooks;
    auto dialog = MakeDialog(current, b.instrument, CalibrationRecord::Defaults(), hooks.Make());
    if (!current) Type(dialog.get(), 103, "3");
    BoxAnswerer boxes;
    bool executed = false;
    // The driver is called again as long as it returns false: it starts Execute once, waits for
    // the new zero to show, then presses Cancel and returns true.
    const int result = ExecDriven(*dialog, [&](QWidget* modal) {
      auto* calibration = qobject_cast<CalibrationDialog*>(modal);
      if (calibration == nullptr) return false;
      auto* busy = qobject_cast<CurrentCalibrationDialog*>(modal);
      // While the measurement runs the buttons are disabled, so a click now would be lost.
      if (busy != nullptr && busy->measuring()) return false;
      if (!executed) {
        executed = true;
        testing::ClickLater(modal, "110");
        return false;
      }
      // The zero box still shows the default, so the result has not arrived and a Cancel now would
      // prove nothing about discarding it.
      if (Text(modal, current ? 106 : 107) == "0.000000") return false;  // not yet done
      testing::ClickLater(modal, "2");
      return true;
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(hooks.saved.empty());
    // Cancel drops the changes without asking about the file.
    QVERIFY(boxes.seen.isEmpty());
    // The copy has changed; the caller drops it.
    QVERIFY(!(dialog->workingCopy() == CalibrationRecord::Defaults()));
  }

  // Shares the rows of cancelDiscards, as both cases need just the column that tells the two
  // dialogs apart.
  void helpOpensTheCalibrationHelp_data() { cancelDiscards_data(); }
  void helpOpensTheCalibrationHelp() {
    QFETCH(bool, current);
    Bench b;
    Hooks hooks;
    auto dialog = MakeDialog(current, b.instrument, CalibrationRecord::Defaults(), hooks.Make());
    dialog->show();
    Click(dialog.get(), 111);
    // The hook receives the dialog itself, once, and asking for help does not close it.
    QCOMPARE(hooks.helped, std::vector<QWidget*>{dialog.get()});
    QVERIFY(dialog->isVisible());
  }

  void captionsFitTheDialogs_data() { cancelDiscards_data(); }
  void captionsFitTheDialogs() {
    QFETCH(bool, current);
    Bench b;
    auto dialog = MakeDialog(current, b.instrument, CalibrationRecord::Defaults(), {});
    dialog->show();
    // Sizes are compared after the window is exposed, since the layout has not been applied before
    // the dialog is shown.
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      // A label narrower than its size hint would cut off its caption, so this catches texts too
      // long for the dialog's layout.
      QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
    }
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
    }
  }
};

}  // namespace quellaris

// Provides a main with the QApplication that the widgets need. The moc output is included below it
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(quellaris::CalibrationDialogsTest)
#include "calibration_dialogs_test.moc"
