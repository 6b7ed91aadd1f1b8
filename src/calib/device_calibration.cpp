/*
 * Keeps one calibration record per device in a file named after the device's family and id. The
 * path is built first, from escaped name parts, and is then handed to the load or the write.
 * Loading treats a missing file as a device not yet calibrated, while writing makes the folder
 * before it replaces the file.
 */
#include "calib/device_calibration.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_access.h"
#include "platform/private_directory.h"

namespace quellaris {

namespace {

// "A/1" becomes "A%2F1" and ".." becomes "%2E.". An empty text gives a lone "%", which no other
// text can produce, since a real percent sign becomes "%25".
std::string FileNamePart(std::string_view text) {
  std::string part;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       byte == '-' || byte == '_' || (byte == '.' && i > 0);
    if (plain) {
      part += static_cast<char>(byte);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      part += escaped;
    }
  }
  return part.empty() ? std::string("%") : part;
}

}  // namespace

std::string DeviceCalibrationPath(const std::string& configFolder, std::string_view family, std::string_view deviceId) {
  return JoinPath(JoinPath(configFolder, "calibration"), FileNamePart(family) + "-" + FileNamePart(deviceId) + ".cal");
}

Result<LoadedCalibration, IoError> LoadDeviceCalibration(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a link to nothing still counts as present and goes on to the
  // read instead of giving defaults.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    LoadedCalibration loaded;
    loaded.calibration = CalibrationRecord::Defaults();
    return loaded;
  }
  return ReadCalibrationFile(path);
}

Result<Done, IoError> WriteDeviceCalibration(const std::string& path, const CalibrationRecord& calibration) {
  const std::string folder = DirectoryOf(path);
  if (auto made = MakePrivateDirectory(folder, "the calibration folder", true); !made) {
    // The folder's failure comes as text, so it travels in the detail under a fixed step and error
    // code.
    IoError error = MakeIoError(IoStep::Open, EACCES, path);
    error.detail = made.error();
    return Failure{error};
  }
  const auto image = calibration.Encode();
  return WriteFileAtomically(path, std::span<const std::uint8_t>(image));
}

std::string InstrumentCalibrationPath(Potentiostat& instrument, const InstrumentIdentity& identity,
                                      const std::string& configFolder) {
  if (instrument.Device() == nullptr) return {};
  return DeviceCalibrationPath(configFolder, identity.family, identity.deviceId);
}

}  // namespace quellaris
