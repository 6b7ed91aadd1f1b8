/*
 * Asks a connected device for its identity, derives its calibration file's path from the answer
 * and makes the workspace load it.
 */
#include "document/instrument_calibration.h"

#include "calib/device_calibration.h"

namespace quellaris {

Result<std::optional<InstrumentIdentity>, CalibrationUseError> UseCalibrationOf(Workspace& workspace,
                                                                                Potentiostat& instrument,
                                                                                const std::string& configFolder) {
  if (instrument.Device() == nullptr) return std::optional<InstrumentIdentity>();
  auto identity = instrument.Identify();
  if (!identity) return Failure(CalibrationUseError{identity.error(), std::nullopt});
  const std::string path = InstrumentCalibrationPath(instrument, *identity, configFolder);
  // The workspace takes over the path before it reads, so after a failure here it already holds
  // default gains and writes to this file.
  if (auto used = workspace.UseInstrumentCalibration(path); !used) {
    return Failure(CalibrationUseError{std::nullopt, used.error()});
  }
  return std::optional<InstrumentIdentity>(*identity);
}

}  // namespace quellaris
