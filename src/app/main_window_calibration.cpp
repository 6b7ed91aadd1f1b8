// The window's side of the two calibrations: the instrument opened around the dialog, the result used.
#include "app/main_window.h"
#include "app/window_ids.h"

namespace quellaris {

namespace {

// The ADC is read at this level during the current calibration, as during a run.
constexpr long double kCalibrationAdcLevel = 2.0L;

}  // namespace

void MainWindow::Calibrate(int command) {
  const OpenOutcome opened = OpenInstrument(*instrument_);
  if (!opened.opened()) {
    interaction_->ShowMessageWithDetail(opened.message, opened.detail);
    return;
  }
  const bool current = command == kCommandCurrentCalibration;
  if (current) {
    instrument_->adc->AdcInit();
    instrument_->adc->AdcSetInput(workspace_.display().adcInput, Real48::FromValueOrZero(kCalibrationAdcLevel));
  }
  // ombr.cal goes into the start directory, where start-up read it; the working directory is
  // left as it is.
  const CalibrationSave save = [this](const CalibrationRecord& record) {
    const auto written = workspace_.WriteCalibration(record);
    if (!written) interaction_->ShowIoError(written.error());
  };
  const CalibrationRecord& start = workspace_.calibration();
  const auto calibrated = current ? interaction_->CalibrateCurrent(*instrument_, start, save)
                                  : interaction_->CalibratePotential(*instrument_, start, save);
  // Kept in memory also when the file could not be written: the next run uses it at once.
  if (calibrated) workspace_.SetCalibration(*calibrated);
  ReleaseInstrument(*instrument_, opened.timerChannel);
  RepaintGraph();
}

}  // namespace quellaris
