// The calibration file ombr.cal: read at start-up, written by the calibration dialogs' OK.
#pragma once

#include <string>

#include "calib/calibration_record.h"
#include "platform/io_error.h"
#include "platform/result.h"

namespace quellaris {

inline constexpr const char* kCalibrationFileName = "ombr.cal";

struct LoadedCalibration {
  CalibrationRecord calibration;
  std::string path;       // the file read, empty when the neutral defaults were taken
  bool writable = true;   // false for a read-only file: it is applied, but a save will be refused
};

// Reads the first 384 bytes of ombr.cal in `directory` only; no such file gives the defaults.
// A file that cannot be read whole is an I/O error and nothing of it is used.
Result<LoadedCalibration, IoError> LoadCalibration(const std::string& directory);

// Reads one calibration file, wherever it is and whatever its name (the command line's `info`).
Result<LoadedCalibration, IoError> ReadCalibrationFile(const std::string& path);

// Writes exactly the 384-byte record as ombr.cal in `directory`, replacing the file LoadCalibration
// would find there.
Result<Done, IoError> WriteCalibrationFile(const std::string& directory, const CalibrationRecord& calibration);

}  // namespace quellaris
