// The Instrument dialog headless, and the window's Setup > Instrument flow with scripted answers.
#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/instrument_dialog.h"
#include "app/main_window.h"
#include "app/window_ids.h"
#include "scripted_interaction.h"
#include "support/temp_dir.h"

namespace quellaris {

using testing::ScriptedInteraction;
using testing::TempDir;

namespace {

// Binary mode keeps each byte as written, so the comparisons below see the newline that ends a
// saved connection. A file that is missing or cannot be opened gives an empty string, which makes
// the comparison fail instead of throwing.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The order matters because the tests select by row: 0 is the simulated instrument, 1 the
// Rodeostat. The first identity text is the connection that the dialog puts in its edit; the last
// one appears in the details as "device id: 1234". `connection` names the instrument in use, and a
// test may overwrite it with one that neither listing has.
InstrumentDialogValues TwoInstruments() {
  InstrumentDialogValues values;
  InstrumentListing simulated;
  simulated.identity = {"simulated", "simulated", "simulated instrument", "", "", ""};
  InstrumentListing rodeostat;
  rodeostat.identity = {"rodeostat:/dev/serial/by-id/usb-IO_Rodeo-if00", "rodeostat", "Rodeostat", "", "", "1234"};
  rodeostat.note = "USB 16c0:0483";
  values.listings = {simulated, rodeostat};
  values.connection = "simulated";
  return values;
}

// The form in which the script records a message box. The number is looked up, so the tests hold
// even if the message is renumbered.
const std::string kSystemNotReady = "message " + std::to_string(MessageNumber(Message::SystemNotReady));

}  // namespace

// The first two tests drive the dialog alone, with a lambda standing in for the instrument test.
// The other three drive a whole main window through OnCommand and read what it showed from the
// script, in order. Each test builds its own dialog or window; they share only the temporary
// folder, where they use different paths.
class InstrumentDialogTest : public QObject {
  Q_OBJECT

  TempDir dir_;

 private slots:
  // Qt Test runs this once before the other slots, so the variable is set before any window is
  // built.
  void initTestCase() {
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir_.path().c_str(), 1);
    // Files opened by a relative path also land in the temporary folder.
    QDir::setCurrent(QString::fromStdString(dir_.path()));
  }

  void listSelectionTestAndOk() {
    // Declared before the dialog, whose callback holds a reference to it. The callback puts the
    // connection into its answer, so the label shows which text was really passed on.
    std::vector<std::string> asked;
    InstrumentDialog dialog([&asked](const std::string& connection) {
      asked.push_back(connection);
      return "model: " + connection;
    });
    dialog.setValues(TwoInstruments());
    dialog.show();
    auto* list = dialog.findChild<QListWidget*>("instrumentList");
    auto* connection = dialog.findChild<QLineEdit*>("instrumentConnection");
    auto* details = dialog.findChild<QLabel*>("instrumentDetails");
    auto* answer = dialog.findChild<QLabel*>("instrumentAnswer");
    auto* test = dialog.findChild<QPushButton*>("instrumentTest");
    QVERIFY(list && connection && details && answer && test);
    QCOMPARE(list->count(), 2);
    // The instrument in use is the one selected.
    QCOMPARE(list->currentRow(), 0);
    QCOMPARE(connection->text(), QStringLiteral("simulated"));
    QVERIFY(details->text().contains("model: simulated instrument"));

    // Selecting a row does two things: it copies the connection into the edit and fills the
    // details.
    list->setCurrentRow(1);
    QCOMPARE(connection->text(), QStringLiteral("rodeostat:/dev/serial/by-id/usb-IO_Rodeo-if00"));
    QVERIFY(details->text().contains("device id: 1234"));
    QVERIFY(details->text().contains("USB 16c0:0483"));
    QTest::mouseClick(test, Qt::LeftButton);
    QCOMPARE(asked, std::vector<std::string>{"rodeostat:/dev/serial/by-id/usb-IO_Rodeo-if00"});
    QCOMPARE(answer->text(), QStringLiteral("model: rodeostat:/dev/serial/by-id/usb-IO_Rodeo-if00"));

    // A text the registry refuses is never tested nor accepted; the reason is shown.
    connection->clear();
    // The answer to the earlier test has to be gone by now, or it would seem to belong to the new
    // text.
    QTest::keyClicks(connection, "rodeostat:");
    QVERIFY(answer->text().isEmpty());
    QTest::mouseClick(test, Qt::LeftButton);
    // The count is still 1 from the Rodeostat row, so the refused text never reached the callback.
    QCOMPARE(asked.size(), std::size_t{1});
    QVERIFY(answer->text().contains("needs its device"));
    auto* ok = dialog.findChild<QPushButton*>("1");
    QVERIFY(ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.result() != QDialog::Accepted);

    // The keys are added to the "rodeostat:" left from the refused attempt. The two trailing
    // spaces are dropped on the way out, giving "rodeostat:/dev/ttyACM0", and the typed connection
    // adds no third listing.
    QTest::keyClicks(connection, "/dev/ttyACM0  ");
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.values().connection, std::string("rodeostat:/dev/ttyACM0"));
    QCOMPARE(dialog.values().listings.size(), std::size_t{2});
  }

  void aTextNotInTheListStaysAndTypingLeavesTheSelection() {
    InstrumentDialog dialog([](const std::string&) { return std::string(); });
    InstrumentDialogValues values = TwoInstruments();
    values.connection = "rodeostat:/dev/ttyACM0";
    dialog.setValues(values);
    dialog.show();
    auto* list = dialog.findChild<QListWidget*>("instrumentList");
    auto* connection = dialog.findChild<QLineEdit*>("instrumentConnection");
    auto* details = dialog.findChild<QLabel*>("instrumentDetails");
    QVERIFY(list && connection && details);
    // A list that gets the focus makes a row current; the text in use stays.
    QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
    // Sent directly, the event is handled before the call returns and does not depend on the
    // window really getting the focus.
    QApplication::sendEvent(list, &focus);
    QCOMPARE(connection->text(), QStringLiteral("rodeostat:/dev/ttyACM0"));
    QVERIFY(list->selectedItems().isEmpty());
    QCOMPARE(dialog.values().connection, std::string("rodeostat:/dev/ttyACM0"));

    list->setCurrentRow(0);
    QVERIFY(details->text().contains("simulated instrument"));
    // The row has put "simulated" in the edit, so the key makes "simulatedx". That matches no
    // listing, so both the selection and the details must go.
    QTest::keyClicks(connection, "x");
    QVERIFY(list->selectedItems().isEmpty());
    QVERIFY(details->text().isEmpty());
    QCOMPARE(connection->text(), QStringLiteral("simulatedx"));
  }

  void windowSwitchesAndSavesTheChoice() {
    ScriptedInteraction script;
    MainWindowOptions options;
    options.interaction = &script;
    options.savedInstrumentFile = dir_.path() + "/config/quellaris/instrument";
    MainWindow window(options);
    auto* field = window.findChild<QLabel*>(QString::number(kFieldPotential));
    QVERIFY(field);
    QVERIFY(field->toolTip().contains("Instrument: simulated"));
    // An action that is not found counts as not enabled, which avoids a null pointer.
    const auto enabled = [&window](int command) {
      auto* item = window.findChild<QAction*>(QString::number(command));
      return item != nullptr && item->isEnabled();
    };
    QVERIFY(enabled(kCommandAdcSetup) && enabled(kCommandPotentialCalibration) && enabled(ElectrodeCommand(3)));

    // Cancel: nothing saved, nothing changed. The dialog opens on the instrument in use.
    window.OnCommand(kCommandInstrument);
    QCOMPARE(script.shown.back(), std::string("instrument simulated"));
    QVERIFY(!QFile::exists(QString::fromStdString(options.savedInstrumentFile)));

    std::string tested;
    // This runs while the command is being handled, in place of the user. An empty optional means
    // Cancel, so a wrong first listing leaves the file unwritten and the check of its text fails.
    script.instrumentAnswers.push_back([&tested](const InstrumentDialogValues& values, const InstrumentTest& test) {
      tested = test("simulated");
      if (values.listings.empty() || values.listings.front().identity.connection != "simulated") return std::optional<std::string>();
      return std::optional<std::string>("rodeostat:/nonexistent/ttyACM9");
    });
    // Just one more entry is expected, the dialog itself. A second one would mean that switching
    // had already tried the missing device and reported it.
    const std::size_t chosen = script.shown.size();
    window.OnCommand(kCommandInstrument);
    QVERIFY2(tested.find("model: simulated instrument") != std::string::npos, tested.c_str());
    QCOMPARE(ReadText(options.savedInstrumentFile), std::string("rodeostat:/nonexistent/ttyACM9\n"));
    // Switched: the device is asked nothing until it is used.
    QCOMPARE(script.shown.size(), chosen + 1);
    QVERIFY(field->toolTip().contains("rodeostat:/nonexistent/ttyACM9"));
    auto* named = window.findChild<QLabel*>(QString::number(kFieldInstrument));
    QVERIFY(named);
    QCOMPARE(named->text(), QStringLiteral("Instrument: rodeostat:/nonexistent/ttyACM9"));
    // It has no modules of ours to look at; it measures, calibrates and takes two or three electrodes.
    for (int command : {kCommandAdcSetup, kCommandModuleInfo, ElectrodeCommand(4)}) {
      QVERIFY2(!enabled(command), std::to_string(command).c_str());
    }
    for (int command : {kCommandPotentialCalibration, kCommandCurrentCalibration, ElectrodeCommand(2), ElectrodeCommand(3)}) {
      QVERIFY2(enabled(command), std::to_string(command).c_str());
    }
    // Used, the missing device says why nothing happens.
    const std::size_t before = script.shown.size();
    window.OnCommand(kCommandRun);
    QVERIFY(!window.running());
    QCOMPARE(script.shown.size(), before + 1);
    QCOMPARE(script.shown.back(), kSystemNotReady);
    QVERIFY(script.details.back().find("no device at /nonexistent/ttyACM9") != std::string::npos);
    // The Measurement dialog still opens: the method is the user's, whatever the instrument.
    window.OnCommand(kCommandMeasurement);
    QCOMPARE(script.shown.back(), std::string("parameters"));

    script.instrumentAnswers.push_back(
        [](const InstrumentDialogValues&, const InstrumentTest&) { return std::optional<std::string>("simulated"); });
    window.OnCommand(kCommandInstrument);
    // The entry names the instrument in use when the dialog opened, not the one chosen in it.
    QCOMPARE(script.shown.back(), std::string("instrument rodeostat:/nonexistent/ttyACM9"));
    QCOMPARE(ReadText(options.savedInstrumentFile), std::string("simulated\n"));
    QVERIFY(enabled(kCommandAdcSetup) && enabled(kCommandCurrentCalibration) && enabled(ElectrodeCommand(2)));
    window.OnCommand(kCommandAdcSetup);
    QCOMPARE(script.shown.back(), std::string("adc input ") + std::to_string(window.workspace().display().adcInput));
  }

  void aChoiceThatCannotBeSavedIsStillUsedAndSaidSo() {
    ScriptedInteraction script;
    MainWindowOptions options;
    options.interaction = &script;
    // A file where the folder should be.
    std::ofstream(dir_.path() + "/blocked") << "x";
    // The path runs through a regular file, so no folder can be made there, whatever rights the
    // test runs with.
    options.savedInstrumentFile = dir_.path() + "/blocked/quellaris/instrument";
    MainWindow window(options);
    script.instrumentAnswers.push_back(
        [](const InstrumentDialogValues&, const InstrumentTest&) { return std::optional<std::string>("simulated"); });
    window.OnCommand(kCommandInstrument);
    QVERIFY(script.shown.back().starts_with("instrument note: "));
    QVERIFY(script.shown.back().find("not saved") != std::string::npos);
  }

  void aStartOnADeviceThatIsNotThereSaysWhyWhenItIsUsed() {
    ScriptedInteraction script;
    MainWindowOptions options;
    options.interaction = &script;
    options.instrumentConnection = "rodeostat:/nonexistent/ttyACM9";
    MainWindow window(options);
    // Building the window on a missing device reports nothing; the message comes with the first
    // command that needs the device.
    QVERIFY(script.shown.empty());
    auto* item = window.findChild<QAction*>(QString::number(kCommandModuleInfo));
    QVERIFY(item && !item->isEnabled());
    window.OnCommand(kCommandCurrentCalibration);
    QCOMPARE(script.shown.size(), std::size_t{1});
    QCOMPARE(script.shown.front(), kSystemNotReady);
    QVERIFY(script.details.front().find("no device at /nonexistent/ttyACM9") != std::string::npos);
  }
};

}  // namespace quellaris

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(quellaris::InstrumentDialogTest)
#include "instrument_dialog_test.moc"
