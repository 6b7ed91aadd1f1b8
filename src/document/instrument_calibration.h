// Which calibration the workspace corrects with: ombr.cal for the module instrument, a device's own file for a device.
#pragma once

#include <optional>
#include <string>

#include "document/workspace.h"
#include "instrument/potentiostat.h"
#include "platform/io_error.h"
#include "platform/result.h"

namespace quellaris {

// Why a device's calibration could not be taken: it did not say who it is, or its file could not
// be read. Exactly one is set.
struct CalibrationUseError {
  std::optional<InstrumentError> instrument;
  std::optional<IoError> file;
};

// For an instrument that runs the step itself: asks who it is and takes its own calibration (kept
// in `configFolder` by its id) into the workspace, where calibrations are written from then on;
// gives who it said it is. A module instrument keeps ombr.cal and is not asked: nothing is given.
// When the device does not answer, the workspace is left as it was and the caller goes no further
// (a run or calibration on it could not open it either); an unreadable file leaves the neutral
// defaults in use.
Result<std::optional<InstrumentIdentity>, CalibrationUseError> UseCalibrationOf(Workspace& workspace,
                                                                                Potentiostat& instrument,
                                                                                const std::string& configFolder);

}  // namespace quellaris
