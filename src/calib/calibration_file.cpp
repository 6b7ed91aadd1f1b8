/*
 * Moves a CalibrationRecord between disk and memory. Loading looks the name up in the directory
 * and hands a match to the path-based reader, while saving repeats the same lookup, so an existing
 * file is replaced under the name it already has.
 */
#include "calib/calibration_file.h"

#include "platform/file_access.h"

namespace quellaris {

Result<LoadedCalibration, IoError> ReadCalibrationFile(const std::string& path) {
  auto bytes = ReadFilePrefix(path, CalibrationRecord::kSize);
  if (!bytes) return Failure{bytes.error()};
  if (bytes->size() < CalibrationRecord::kSize) {
    return Failure{ShortFileError(path, bytes->size(), CalibrationRecord::kSize)};
  }
  LoadedCalibration loaded;
  // The span has a fixed extent of 384 bytes, so the size check above has to come first.
  loaded.calibration = CalibrationRecord::Decode(
      std::span<const std::uint8_t, CalibrationRecord::kSize>(bytes->data(), CalibrationRecord::kSize));
  loaded.path = path;
  loaded.writable = IsWritableFile(path);
  return loaded;
}

Result<LoadedCalibration, IoError> LoadCalibration(const std::string& directory) {
  const auto path = FindFileNoCase(directory, kCalibrationFileName);
  if (!path) {
    // Here writable keeps its initial true, so an absent file does not count as read-only.
    LoadedCalibration loaded;
    loaded.calibration = CalibrationRecord::Defaults();
    return loaded;
  }
  return ReadCalibrationFile(*path);
}

Result<Done, IoError> WriteCalibrationFile(const std::string& directory, const CalibrationRecord& calibration) {
  const std::string path =
      FindFileNoCase(directory, kCalibrationFileName).value_or(JoinPath(directory, kCalibrationFileName));
  const auto image = calibration.Encode();
  return WriteFileAtomically(path, std::span<const std::uint8_t>(image));
}

}  // namespace quellaris
