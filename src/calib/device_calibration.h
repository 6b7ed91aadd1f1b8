// A device's own calibration: kept per device, beside the saved instrument choice, never in ombr.cal.
#pragma once

#include <string>
#include <string_view>

#include "calib/calibration_file.h"
#include "calib/calibration_record.h"
#include "instrument/potentiostat.h"
#include "platform/io_error.h"
#include "platform/result.h"

namespace quellaris {

// The file of one device, `FOLDER/calibration/FAMILY-ID.cal` under the program's configuration
// folder: the 384-byte record ombr.cal holds, for this device alone. The family and the device id
// come from the device itself, so only letters, digits, '-', '_' and '.' (not leading) stand in the
// name as they are; every other byte is written as "%XX", so no id can reach another folder or file.
std::string DeviceCalibrationPath(const std::string& configFolder, std::string_view family, std::string_view deviceId);

// Reads the device's file; a file that is not there gives the neutral defaults (and no path). A file
// that cannot be read whole is an I/O error and nothing of it is used.
Result<LoadedCalibration, IoError> LoadDeviceCalibration(const std::string& path);

// Writes the record, making the calibration folder (0700) when it is missing; the old file stays
// whole when the write fails.
Result<Done, IoError> WriteDeviceCalibration(const std::string& path, const CalibrationRecord& calibration);

// Where an instrument keeps its calibration: for one that runs the step itself, its own file in
// `configFolder` (by the family and device id it says it has); empty for a module instrument,
// whose calibration is ombr.cal.
std::string InstrumentCalibrationPath(Potentiostat& instrument, const InstrumentIdentity& identity,
                                      const std::string& configFolder);

}  // namespace quellaris
