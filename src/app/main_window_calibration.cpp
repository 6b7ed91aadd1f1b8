// The window's side of the two calibrations: the instrument opened around the dialog, the result used.
#include "app/main_window.h"
#include "app/window_ids.h"
#include "document/instrument_calibration.h"
#include "instrument/device_modules.h"
#include "instrument/instrument_choice.h"
#include "platform/file_access.h"

namespace quellaris {

namespace {

// The ADC is read at this level during the current calibration, as during a run.
constexpr long double kCalibrationAdcLevel = 2.0L;

}  // namespace

bool MainWindow::UseInstrumentCalibration() {
  auto used = UseCalibrationOf(workspace_, *potentiostat_, DirectoryOf(SavedInstrumentPath()));
  if (used) return true;
  if (used.error().instrument) {
    interaction_->ShowMessageWithDetail(used.error().instrument->message, used.error().instrument->detail);
    return false;
  }
  // An unreadable file of the device's: its neutral defaults are in use, and the user knows.
  if (used.error().file) interaction_->ShowIoError(*used.error().file);
  return true;
}

void MainWindow::Calibrate(int command) {
  if (!UseInstrumentCalibration()) return;
  if (auto opened = potentiostat_->Open(); !opened) {
    interaction_->ShowMessageWithDetail(opened.error().message, opened.error().detail);
    return;
  }
  // A device is calibrated through its module view, by the same dialogs; its failures are kept
  // there and said once the dialog has closed.
  DeviceFailure failure;
  Instrument deviceModules;
  Instrument* modules = instrument_;
  if (DeviceRun* device = potentiostat_->Device()) {
    auto identity = potentiostat_->Identify();
    deviceModules = MakeDeviceModules(*device, identity ? *identity : InstrumentIdentity{}, failure);
    modules = &deviceModules;
  }
  const bool current = command == kCommandCurrentCalibration;
  if (current) {
    modules->adc->AdcInit();
    modules->adc->AdcSetInput(workspace_.display().adcInput, Real48::FromValueOrZero(kCalibrationAdcLevel));
  }
  // The record goes where it was read: ombr.cal in the start directory (the working directory is
  // left as it is), or the device's own file.
  const CalibrationSave save = [this](const CalibrationRecord& record) {
    const auto written = workspace_.WriteCalibration(record);
    if (!written) interaction_->ShowIoError(written.error());
  };
  const CalibrationRecord& start = workspace_.calibration();
  const auto calibrated = current ? interaction_->CalibrateCurrent(*modules, start, save)
                                  : interaction_->CalibratePotential(*modules, start, save);
  // Kept in memory also when the file could not be written: the next run uses it at once.
  if (calibrated) workspace_.SetCalibration(*calibrated);
  potentiostat_->Release();
  if (failure.first) interaction_->ShowMessageWithDetail(failure.first->message, failure.first->detail);
  RepaintGraph();
}

}  // namespace quellaris
