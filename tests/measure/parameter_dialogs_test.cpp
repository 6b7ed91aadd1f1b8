// The PARAMETERS, POTENTIAL and PERIOD_MS dialogs through their widgets.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

#include "measure/parameter_dialogs.h"
#include "measure/parameter_rules.h"
#include "settings/method_record.h"
#include "platform/message_catalogue.h"
#include "settings/quantity.h"
#include "support/modal_driver.h"

namespace quellaris {

using testing::ClickLater;
using testing::ExecDriven;

namespace {

Real48 R48(long double v) { return *Real48::FromValue(v); }
// Seconds written as decimal text, read in extended precision as the program reads what is typed.
Real48 Seconds(const QString& text) { return R48(*ParseNumber(text.toStdString())); }

// Filled by position: ADC input, ADC range, DAC range, OMBR range, which the dialog shows in
// fields 108 to 111.
const HardwareTexts kHardware{"Current monitor", "-2 .. 2 V", "-1 .. 1 V", "10 uA range"};

// Replaces the text of field 101, the one input of POTENTIAL and PERIOD_MS, with key events, so
// that it passes through the same limits as a user's typing. An empty text leaves the field empty,
// since Delete has already cleared it. A failed QVERIFY leaves just this helper: the calling test
// runs on, marked as failed.
void Retype(QWidget* window, const QString& text) {
  auto* edit = window->findChild<QLineEdit*>(QStringLiteral("101"));
  QVERIFY(edit != nullptr);
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

// What OK would show on the default method with two electrodes, as the window's check says it;
// the potentiostat offers 2 and 3 electrodes.
std::vector<Message> CheckOnDefaults(const ParameterValues& values) {
  const MethodRecord method = MethodRecord::Defaults();
  const ParameterState state{method, *ParseTimeAxis("0", "100 s"), *ParseCurrentAxis("-1", "1 uA"),
                             *ParsePotential("100 mV"), 2};
  // Just the messages are kept; the state that would result is dropped. With the axis ending at
  // 100 s, the default 10 ms gives 10000 points and stays quiet, while 5 ms gives 20000, over the
  // limit of 16000, and brings the warning.
  return ApplyParameters(values, state, [](std::uint8_t n) { return n == 2 || n == 3; }).messages;
}

void SetField(QWidget* window, const char* id, const QString& text) {
  auto* edit = window->findChild<QLineEdit*>(QString::fromLatin1(id));
  QVERIFY(edit != nullptr);
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data first fills the rows for the
// one it is named after. Controls are found by object name: 1 is OK, 2 is Cancel, fields count
// from 101. The tests that run a dialog give ExecDriven a callback that gets the current modal
// window; it returns false to be called again and true once its part is done. Where a message box
// comes in between, the callback keeps its progress in local variables of the test, because one
// pass cannot wait for the box.
class ParameterDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- PARAMETERS -------------------------------------------------------------------------------

  void parametersFieldsAreFilled_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("editable");
    QTest::newRow("time min") << "101" << "Time min:" << "0" << true;
    QTest::newRow("time max") << "102" << "Time max:" << "100 s" << true;
    QTest::newRow("current min") << "103" << "Current min:" << "-1" << true;
    QTest::newRow("current max") << "104" << "Current max:" << "1 uA" << true;
    QTest::newRow("potential") << "105" << "Potential:" << "100 mV" << true;
    QTest::newRow("period") << "106" << "Period [ms]:" << "10.00" << true;
    QTest::newRow("electrodes") << "107" << "Electrodes:" << "3" << true;
    QTest::newRow("adc input") << "108" << "ADC input:" << "Current monitor" << false;
    QTest::newRow("adc range") << "109" << "ADC range:" << "-2 .. 2 V" << false;
    QTest::newRow("dac range") << "110" << "DAC range:" << "-1 .. 1 V" << false;
    QTest::newRow("ombr range") << "111" << "OMBR range:" << "10 uA range" << false;
  }
  void parametersFieldsAreFilled() {
    QFETCH(QString, id);
    QFETCH(QString, label);
    QFETCH(QString, text);
    QFETCH(bool, editable);
    ParametersDialog dialog;
    dialog.setValues(ParameterValuesFor(MethodRecord::Defaults(), 3, kHardware));
    auto* field = dialog.findChild<QLineEdit*>(id);
    QVERIFY(field != nullptr);
    QCOMPARE(field->text(), text);
    QCOMPARE(field->maxLength(), 20);
    QCOMPARE(field->isReadOnly(), !editable);
    bool labelled = false;
    // The buddy ties the label to its field; comparing the text alone would let two swapped
    // captions pass.
    for (const QLabel* l : dialog.findChildren<QLabel*>()) labelled |= l->text() == label && l->buddy() == field;
    QVERIFY(labelled);

    // Typing changes only the fields that take input.
    field->setFocus();
    // Moves the cursor to the end and drops any selection, so the 7 is appended: "0" becomes "07".
    // With the text still selected, the 7 would replace it.
    field->end(false);
    QTest::keyClicks(field, "7");
    QCOMPARE(field->text(), editable ? text + "7" : text);
  }

  void fieldsHoldTwentyCharacters_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("editable");
    // Fields 101 to 107 take input and 108 to 111 are read-only, so ids above 107 check the cut on
    // setting but not on typing.
    for (int id = 101; id <= 111; ++id) {
      QTest::addRow("PARAMETERS %d", id) << "PARAMETERS" << QString::number(id) << (id <= 107);
    }
    QTest::newRow("POTENTIAL 101") << "POTENTIAL" << "101" << true;
  }
  void fieldsHoldTwentyCharacters() {
    QFETCH(QString, dialog);
    QFETCH(QString, id);
    QFETCH(bool, editable);
    // 23 record bytes; the first three are single Windows-1252 bytes that take two or three bytes
    // in UTF-8, so a cut counted anywhere but in record characters shows.
    const std::string bytes = "\xE4\xE9\x80" "abcdefghijklmnopq" "XYZ";
    // Three single bytes and the 17 letters a to q make the 20 that stay; XYZ falls away. In UTF-8
    // the same 20 characters take 2 + 2 + 3 + 17 = 24 bytes.
    const std::string kept = bytes.substr(0, 20);
    const QString shown = QString::fromUtf8("\u00e4\u00e9\u20ac") + "abcdefghijklmnopq";

    ParametersDialog parameters;
    PotentialDialog potential;
    QDialog* d = &potential;
    // Reads the text back through the dialog's own getter, so the conversion to record bytes is
    // covered as well as the display. The PARAMETERS branch swaps in its own reader.
    std::function<std::string()> readBack = [&] { return potential.potentialText(); };
    if (dialog == "PARAMETERS") {
      d = &parameters;
      ParameterValues in = ParameterValuesFor(MethodRecord::Defaults(), 2, kHardware);
      // The pointers stand in the order of the ids, so id - 101 picks the field: 105 gives index
      // 4, the potential. The list inside readBack has to keep the same order, or a text would be
      // compared with another field's.
      std::string* fields[] = {&in.timeMinText, &in.timeMaxText, &in.currentMinText, &in.currentMaxText,
                               &in.potentialText, &in.periodText, &in.electrodesText, &in.hardware.adcInput,
                               &in.hardware.adcRange, &in.hardware.dacRange, &in.hardware.ombrRange};
      std::string* field = fields[id.toInt() - 101];
      *field = bytes;
      parameters.setValues(in);
      // The index is captured by value and the dialog by reference. Each call fetches values()
      // anew and so sees what was typed since.
      readBack = [&parameters, index = id.toInt() - 101] {
        ParameterValues out = parameters.values();
        const std::string* read[] = {&out.timeMinText, &out.timeMaxText, &out.currentMinText, &out.currentMaxText,
                                     &out.potentialText, &out.periodText, &out.electrodesText, &out.hardware.adcInput,
                                     &out.hardware.adcRange, &out.hardware.dacRange, &out.hardware.ombrRange};
        return *read[index];
      };
    } else {
      potential.setPotentialText(bytes);
    }
    auto* edit = d->findChild<QLineEdit*>(id);
    QVERIFY(edit != nullptr);
    QCOMPARE(edit->text(), shown);
    QCOMPARE(readBack(), kept);

    if (!editable) return;
    // Typing on at the end adds nothing: the field is full.
    edit->setFocus();
    edit->end(false);
    QTest::keyClicks(edit, "123");
    QCOMPARE(edit->text(), shown);
    // A longer text typed afresh keeps its first 20 characters.
    edit->selectAll();
    // 25 characters are typed over the selection: the first key replaces the old text, and after
    // two letters and 18 digits the field is full.
    QTest::keyClicks(edit, QString::fromUtf8("\u00c4\u00df") + "34567890123456789012345");
    QCOMPARE(edit->text(), QString::fromUtf8("\u00c4\u00df") + "345678901234567890");
    // The literal is split after xDF because the digit 3 would otherwise be read as part of the
    // hex escape.
    QCOMPARE(readBack(), std::string("\xC4\xDF" "345678901234567890"));
  }

  void parametersDialogShape() {
    ParametersDialog dialog;
    QCOMPARE(dialog.objectName(), QString("PARAMETERS"));
    QCOMPARE(dialog.windowTitle(), QString("Measurement parameters"));
    QStringList groups;
    for (const QGroupBox* g : dialog.findChildren<QGroupBox*>()) groups << g->title();
    QCOMPARE(groups, (QStringList{"Axes", "Measurement", "Hardware info"}));
    auto* ok = dialog.findChild<QPushButton*>("1");
    auto* cancel = dialog.findChild<QPushButton*>("2");
    QVERIFY(ok != nullptr && cancel != nullptr);
    QCOMPARE(ok->text(), QString("&OK"));
    QCOMPARE(cancel->text(), QString("&Cancel"));
    QVERIFY(ok->isDefault());
  }

  void parametersReadBackTheTypedTexts() {
    ParametersDialog dialog;
    ParameterValues in = ParameterValuesFor(MethodRecord::Defaults(), 2, kHardware);
    in.currentMaxText = "2 \xB5" "A";                   // a record byte outside ASCII
    in.timeMaxText = "123456789012345678901234 s";  // longer than a field holds
    dialog.setValues(in);
    QCOMPARE(dialog.findChild<QLineEdit*>("104")->text(), QString::fromUtf8("2 \u00b5A"));
    QCOMPARE(dialog.findChild<QLineEdit*>("102")->text(), QString("12345678901234567890"));

    // A micro sign in a quantity comes back as the "u" the units are written with.
    ParameterValues expected = in;
    expected.timeMaxText = "12345678901234567890";
    expected.currentMaxText = "2 uA";
    QCOMPARE(dialog.values(), expected);
    auto* timeMin = dialog.findChild<QLineEdit*>("101");
    // Unlike the micro sign at byte B5, this letter has no place in Windows-1252 and would turn
    // into a question mark, as the arrow below does, if it were not changed to u first.
    timeMin->setText(QString::fromUtf8("500 \u03bcs"));  // the Greek letter, as a Greek keyboard types it
    expected.timeMinText = "500 us";
    QCOMPARE(dialog.values(), expected);

    auto* potential = dialog.findChild<QLineEdit*>("105");
    potential->selectAll();
    QTest::keyClicks(potential, "-0.2 V");
    potential->insert(QString::fromUtf8("\u2192"));  // no Windows-1252 character
    auto* electrodes = dialog.findChild<QLineEdit*>("107");
    electrodes->selectAll();
    QTest::keyClicks(electrodes, "4");
    expected.potentialText = "-0.2 V?";
    expected.electrodesText = "4";
    QCOMPARE(dialog.values(), expected);
  }

  void parametersCloseWithTheButtons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::newRow("ok") << "1" << int(QDialog::Accepted);
    QTest::newRow("cancel") << "2" << int(QDialog::Rejected);
  }
  void parametersCloseWithTheButtons() {
    QFETCH(QString, button);
    QFETCH(int, result);
    ParametersDialog dialog;
    dialog.setValues(ParameterValuesFor(MethodRecord::Defaults(), 2, kHardware));
    const int answer = ExecDriven(dialog, [&](QWidget* modal) {
      if (modal != &dialog) return false;
      auto* period = dialog.findChild<QLineEdit*>("106");
      period->end(false);
      // The field opens as 10.00, so the 5 makes 10.005. No check has been set on this dialog, so
      // OK closes it at once.
      QTest::keyClicks(period, "5");
      QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton);
      return true;
    });
    QCOMPARE(answer, result);
    // The dialog only reports; what OK applies is ApplyParameters' business, and Cancel applies nothing.
    QCOMPARE(dialog.values().periodText, std::string("10.005"));
  }

  // ---- POTENTIAL --------------------------------------------------------------------------------

  void potentialDialogShape() {
    PotentialDialog dialog;
    QCOMPARE(dialog.objectName(), QString("POTENTIAL"));
    QCOMPARE(dialog.windowTitle(), QString("Potential"));
    QStringList labels;
    for (const QLabel* l : dialog.findChildren<QLabel*>()) labels << l->text();
    QCOMPARE(labels, (QStringList{"Electrode potential", "[mV,V]"}));
    dialog.setPotentialText("1234567890 mV 1234567890");
    QCOMPARE(dialog.findChild<QLineEdit*>("101")->text(), QString("1234567890 mV 123456"));
    QCOMPARE(dialog.findChild<QLineEdit*>("101")->maxLength(), 20);
  }

  void potentialDialogGivesTheTypedText_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ok") << "1" << int(QDialog::Accepted) << "-1.5 V" << QByteArray("-1.5 V");
    // Cancel has to give back the typed text too, down to the comma, the trailing blank and the
    // inserted é as the single byte E9.
    QTest::newRow("cancel") << "2" << int(QDialog::Rejected) << "-1,5 V " << QByteArray("-1,5 V \xE9");
  }
  void potentialDialogGivesTheTypedText() {
    QFETCH(QString, button);
    QFETCH(int, result);
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);
    PotentialDialog dialog;
    dialog.setPotentialText("100 mV");
    const int answer = ExecDriven(dialog, [&](QWidget* modal) {
      if (modal != &dialog) return false;
      Retype(modal, typed);
      // typed with a compose key
      if (button == "2") modal->findChild<QLineEdit*>("101")->insert(QString::fromUtf8("\u00e9"));
      QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton);
      return true;
    });
    QCOMPARE(answer, result);
    QCOMPARE(dialog.potentialText(), bytes.toStdString());
  }

  // A text that is no potential earns message 7's text over the dialog, which stays open with the
  // text as typed; mended, OK closes it with the new text.
  void potentialDialogRefusesAnInvalidPotentialAndStaysOpen() {
    PotentialDialog dialog;
    dialog.setPotentialText("100 mV");
    int step = 0;
    QString textAfterBox;
    const int answer = ExecDriven(dialog, [&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        // QCOMPARE leaves the enclosing function with a plain return when it fails, which a
        // callback returning bool does not allow. The inner lambda takes that return instead, so
        // the box is still closed below and a failed check does not leave the dialog waiting.
        [&] {
          QCOMPARE(box->objectName(), QString(PotentialDialog::kInvalidBoxName));
          QCOMPARE(box->text(), QString("Invalid value of potential"));
          QCOMPARE(box->icon(), QMessageBox::Warning);
        }();
        box->button(QMessageBox::Ok)->click();
        // Set here and nowhere else, so the text is mended only after the box has been seen; a
        // pass with step still at 1 just waits.
        step = 2;
        return false;
      }
      if (modal != &dialog) return false;
      if (step == 0) {
        Retype(modal, "1oo mV");
        step = 1;
        // The click is put off because it opens a message box that waits for an answer; made here,
        // it would hold this callback up while the box waits for the next pass.
        ClickLater(modal, "1");
        return false;
      }
      if (step != 2) return false;
      textAfterBox = dialog.findChild<QLineEdit*>("101")->text();
      Retype(modal, "250 mV");
      QTest::mouseClick(dialog.findChild<QPushButton*>("1"), Qt::LeftButton);
      return true;
    });
    QCOMPARE(textAfterBox, QString("1oo mV"));
    QCOMPARE(answer, int(QDialog::Accepted));
    QCOMPARE(dialog.potentialText(), std::string("250 mV"));
  }

  // OK with a value the window would refuse shows each message over the dialog, which stays open
  // with every text as typed and the field of the first message in focus. The points warning keeps
  // it open once: OK again on the same texts closes it, and a changed text is checked again.
  void parametersRefusedOrWarnedStayOpen_data() {
    QTest::addColumn<QString>("timeMax");
    QTest::addColumn<QString>("potential");
    QTest::addColumn<QString>("period");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("warningOnly");
    // The faulty text is in 102, but the two time texts are judged as a pair, and the focus goes
    // to the first of them, 101.
    QTest::newRow("time") << "100 x" << "100 mV" << "10.00" << QStringList{"message-5"} << "101" << false;
    QTest::newRow("potential") << "100 s" << "1oo mV" << "10.00" << QStringList{"message-7"} << "105" << false;
    QTest::newRow("period with unit") << "100 s" << "100 mV" << "5 ms" << QStringList{"message-10"} << "106" << false;
    // Two refusals from one OK come as two boxes, in the order of the fields; the focus follows
    // the first.
    QTest::newRow("two refused") << "100 x" << "100 mV" << "0" << QStringList{"message-5", "message-10"} << "101"
                                 << false;
    // A refusal first: the warning waits until every value would be taken.
    QTest::newRow("refused and many points") << "100 s" << "x" << "5" << QStringList{"message-7"} << "105" << false;
    // 100 s at 5 ms are 20000 points. The value is accepted with a warning, which is why the
    // second OK goes through.
    QTest::newRow("too many points") << "100 s" << "100 mV" << "5" << QStringList{"message-9"} << "106" << true;
  }
  void parametersRefusedOrWarnedStayOpen() {
    QFETCH(QString, timeMax);
    QFETCH(QString, potential);
    QFETCH(QString, period);
    QFETCH(QStringList, boxes);
    QFETCH(QString, focus);
    QFETCH(bool, warningOnly);
    ParametersDialog dialog;
    dialog.setValues(ParameterValuesFor(MethodRecord::Defaults(), 2, kHardware));
    dialog.setCheck(CheckOnDefaults);
    QStringList shown;
    int step = 0;
    QString focusAfter;
    ParameterValues afterBoxes;
    const int answer = ExecDriven(dialog, [&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        shown << box->objectName();
        box->button(QMessageBox::Ok)->click();
        return false;
      }
      if (modal != &dialog) return false;
      if (step == 0) {
        SetField(modal, "102", timeMax);
        SetField(modal, "105", potential);
        SetField(modal, "106", period);
        step = 1;
        ClickLater(modal, "1");
        return false;
      }
      // One OK may open several boxes, and this callback can be given the dialog between them, so
      // it waits until the expected number has been counted.
      if (shown.size() < boxes.size()) return false;
      if (step == 1) {
        step = 2;
        focusAfter = dialog.focusWidget() ? dialog.focusWidget()->objectName() : QString();
        afterBoxes = dialog.values();
        // OK again on the same texts: a warning has been seen, a refusal comes again.
        ClickLater(modal, "1");
        return false;
      }
      // The warning has been seen once, so the second OK closed the dialog and there is nothing
      // left to drive.
      if (!dialog.isVisible()) return true;
      // For a refusal the same boxes have to come again before Cancel ends the run. A warning
      // wrongly shown twice also reaches this count, so the run ends with a failed comparison
      // instead of a hang.
      if (shown.size() < 2 * boxes.size()) return false;
      QTest::mouseClick(dialog.findChild<QPushButton*>("2"), Qt::LeftButton);
      return true;
    });
    // mid() picks the boxes of the first OK; the whole list is compared below, once over for a
    // warning and twice for a refusal.
    QCOMPARE(shown.mid(0, boxes.size()), boxes);
    QCOMPARE(focusAfter, focus);
    QCOMPARE(afterBoxes.timeMaxText, timeMax.toStdString());
    QCOMPARE(afterBoxes.potentialText, potential.toStdString());
    QCOMPARE(afterBoxes.periodText, period.toStdString());
    if (warningOnly) {
      QCOMPARE(answer, int(QDialog::Accepted));
      QCOMPARE(shown, boxes);
    } else {
      QCOMPARE(answer, int(QDialog::Rejected));
      QCOMPARE(shown, boxes + boxes);
    }
  }

  // ---- PERIOD_MS --------------------------------------------------------------------------------

  void periodDialogShape() {
    PeriodDialog dialog;
    QCOMPARE(dialog.objectName(), QString("PERIOD_MS"));
    QCOMPARE(dialog.windowTitle(), QString("Measurement period"));
    QCOMPARE(dialog.findChild<QLabel*>()->text(), QString("Period [ms]:"));
    QCOMPARE(dialog.findChild<QLineEdit*>("101")->maxLength(), 20);
    dialog.setPeriod(R48(0.0005L));
    QCOMPARE(dialog.findChild<QLineEdit*>("101")->text(), QString("0.5"));
  }

  void periodDialogStoresTheTypedPeriod_data() {
    // Times are text columns so that both go through Seconds and can be compared for equality,
    // which a double in between could spoil.
    QTest::addColumn<QString>("opened");  // seconds
    QTest::addColumn<bool>("edit");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("stored");  // seconds
    // 12.6 ms opens as "13", so OK without editing stores 13 ms.
    QTest::newRow("ok unedited") << "0.0126" << false << "" << "1" << int(QDialog::Accepted) << "0.013";
    QTest::newRow("ok typed") << "0.01" << true << "  2.5" << "1" << int(QDialog::Accepted) << "0.0025";
    QTest::newRow("cancel typed") << "0.01" << true << "20" << "2" << int(QDialog::Rejected) << "0.01";
    // OK would refuse x, but Cancel does not look at the text. The period stays 12.6 ms, not the
    // 13 that was on show.
    QTest::newRow("cancel invalid") << "0.0126" << true << "x" << "2" << int(QDialog::Rejected) << "0.0126";
  }
  void periodDialogStoresTheTypedPeriod() {
    QFETCH(QString, opened);
    QFETCH(bool, edit);
    QFETCH(QString, typed);
    QFETCH(QString, button);
    QFETCH(int, result);
    QFETCH(QString, stored);
    PeriodDialog dialog;
    dialog.setPeriod(Seconds(opened));
    const int answer = ExecDriven(dialog, [&](QWidget* modal) {
      if (modal != &dialog) return false;
      // The flag is needed because an empty typed text would clear the field, which is not the
      // same as leaving it alone.
      if (edit) Retype(modal, typed);
      QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton);
      return true;
    });
    QCOMPARE(answer, result);
    QCOMPARE(dialog.period(), Seconds(stored));
  }

  void periodDialogRefusesAnInvalidPeriodAndStaysOpen_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("unit") << "5 ms";
    QTest::newRow("zero") << "0";
    QTest::newRow("negative") << "-3";
    QTest::newRow("empty") << "";
  }
  void periodDialogRefusesAnInvalidPeriodAndStaysOpen() {
    QFETCH(QString, typed);
    PeriodDialog dialog;
    dialog.setPeriod(R48(0.01L));
    bool typedIn = false;
    int boxes = 0;
    bool openAfterBox = false;
    const int answer = ExecDriven(dialog, [&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        [&] {
          QCOMPARE(box->objectName(), QString(PeriodDialog::kInvalidBoxName));
          QCOMPARE(box->text(), QString("Invalid value of period"));
          QCOMPARE(box->windowTitle(), QString("Measurement period"));
          QCOMPARE(box->icon(), QMessageBox::Warning);
        }();
        ++boxes;
        box->button(QMessageBox::Ok)->click();
        return false;
      }
      if (modal != &dialog) return false;
      if (!typedIn) {
        Retype(modal, typed);
        typedIn = true;
        ClickLater(modal, "1");
        return false;
      }
      // Until the box has been counted, the click on OK is still on its way, and Cancel would
      // close the dialog too early.
      if (boxes == 0) return false;
      openAfterBox = dialog.isVisible();
      QTest::mouseClick(dialog.findChild<QPushButton*>("2"), Qt::LeftButton);
      return true;
    });
    QCOMPARE(boxes, 1);
    QVERIFY(openAfterBox);
    QCOMPARE(answer, int(QDialog::Rejected));
    QCOMPARE(dialog.period(), R48(0.01L));
  }
};

}  // namespace quellaris

QTEST_MAIN(quellaris::ParameterDialogsTest)
#include "parameter_dialogs_test.moc"
