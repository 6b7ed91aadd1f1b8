// The ADC input dialog and the module test on the simulated instrument, through their widgets.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstdlib>

#include "instrument/hardware_dialogs.h"
#include "instrument/instrument.h"
#include "instrument/simulated/state_store.h"
#include "support/temp_dir.h"

namespace quellaris {

// Qt Test runs the private slots as tests in the order they are declared, initTestCase first. They
// share one directory and one instrument, so a slot that changes the simulator's state has to put
// it back, as the last one does with the ADC.
class HardwareDialogsTest : public QObject {
  Q_OBJECT

  testing::TempDir dir_;
  Instrument instrument_;

 private slots:
  void initTestCase() {
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir_.File("instrument").c_str(), 1);
    // The directory must be in the environment before this call, which looks it up to find the
    // state.
    instrument_ = MakeInstrument();
  }

  void listsTheInputsAndSelectsTheStoredOne() {
    AdcInputDialog dialog(*instrument_.adc, 2);
    auto* list = dialog.findChild<QComboBox*>("101");
    QVERIFY(list != nullptr);
    QCOMPARE(list->count(), 4);
    // Inputs count from 1 and rows from 0: stored input 2 is row 1, and choosing row 3 below gives
    // input 4.
    QCOMPARE(list->currentIndex(), 1);
    QCOMPARE(list->itemText(1).toStdString(), instrument_.adc->AdcInputName(2).substr(0, 20));
    QCOMPARE(dialog.windowTitle().toStdString(), instrument_.adc->AdcIdent().substr(0, 20));
    list->setCurrentIndex(3);
    QCOMPARE(dialog.chosenInput(), std::optional<std::uint8_t>(4));
  }

  void anInputTheDriverLacksSelectsNothing() {
    AdcInputDialog dialog(*instrument_.adc, 9);
    // With no row selected the choice is an empty optional, not input 0.
    QCOMPARE(dialog.findChild<QComboBox*>("101")->currentIndex(), -1);
    QCOMPARE(dialog.chosenInput(), std::optional<std::uint8_t>());
  }

  void cancelClosesWithoutAChoice() {
    AdcInputDialog dialog(*instrument_.adc, 2);
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton*>("2"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
  }

  void moduleTestSeesAModuleUnpluggedAndPluggedAgain() {
    auto store = StateStore::OpenIn(dir_.File("instrument"));
    QVERIFY(store.ok());
    ModuleTestDialog dialog(instrument_);
    dialog.show();
    auto* adcState = dialog.findChild<QLabel*>("102");
    auto* timerIdent = dialog.findChild<QLabel*>("107");
    QVERIFY(adcState->text().isEmpty());  // empty until the first tick
    QTRY_COMPARE_WITH_TIMEOUT(adcState->text(), QString("OK"), 1200);
    QCOMPARE(timerIdent->text().toStdString(), instrument_.timer->TimerIdent().substr(0, 20));

    // `store` is a second handle on the same directory, so this plays the part of another program
    // changing the state while the dialog is open.
    store->Update([](SimulatorState& s) { s.present[static_cast<int>(SimModule::Adc)] = false; });
    // The next tick, 400 ms at most, shows it; the margin is for a busy machine.
    QTRY_COMPARE_WITH_TIMEOUT(adcState->text(), QString("not ready"), 1200);
    // Only the ADC was unplugged, so the other label must not follow it.
    QCOMPARE(dialog.findChild<QLabel*>("104")->text(), QString("OK"));
    store->Update([](SimulatorState& s) { s.present[static_cast<int>(SimModule::Adc)] = true; });
    QTRY_COMPARE_WITH_TIMEOUT(adcState->text(), QString("OK"), 1200);
  }
};

}  // namespace quellaris

QTEST_MAIN(quellaris::HardwareDialogsTest)
#include "hardware_dialogs_test.moc"
