/*
 * Finds the drawing program from the running command's location and replaces the process with it.
 * BecomeWindowProgram asks FindWindowProgram, which tests the candidates of WindowProgramPlaces in
 * order, all derived from the command's own file. When none qualifies, the same list is built
 * again to name the places in the message.
 */
#include "cli/window_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/command_report.h"

namespace quellaris {

namespace {

std::string OwnFile() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.string();
}

}  // namespace

std::vector<std::string> WindowProgramPlaces(const std::string& self, std::string_view relativeFolder,
                                             std::string_view name) {
  // A failed lookup of the own file arrives here as an empty string, and a relative path would
  // depend on the current directory; both yield no candidates.
  if (self.empty() || self.front() != '/') return {};
  const std::filesystem::path folder = std::filesystem::path(self).parent_path();
  std::vector<std::string> places;
  if (!relativeFolder.empty()) {
    // For /opt/q/bin/quellaris and "../libexec/quellaris" the folder becomes
    // /opt/q/libexec/quellaris; the ".." is removed by text alone, without consulting the disk.
    places.push_back((folder / std::filesystem::path(relativeFolder) / name).lexically_normal().string());
  }
  places.push_back((folder / name).string());
  return places;
}

std::optional<std::string> FindWindowProgram(std::string_view relativeFolder, std::string_view name) {
  for (const std::string& place : WindowProgramPlaces(OwnFile(), relativeFolder, name)) {
    std::error_code error;
    // A directory can pass X_OK too, so the regular-file test is needed as well.
    if (std::filesystem::is_regular_file(place, error) && ::access(place.c_str(), X_OK) == 0) return place;
  }
  return std::nullopt;
}

bool NeedsWindowProgram(bool window, std::string_view subcommand) {
  return window || subcommand == "plot" || subcommand == "print";
}

int BecomeWindowProgram(char** argv, std::string_view relativeFolder, std::string_view name, std::ostream& err) {
  const auto program = FindWindowProgram(relativeFolder, name);
  if (!program) {
    std::string places;
    for (const std::string& place : WindowProgramPlaces(OwnFile(), relativeFolder, name)) {
      places += (places.empty() ? "" : " or ") + place;
    }
    // The list is empty when the own file is unknown, and then the bare name is shown.
    return Fail(err, "the window program is not installed (" + (places.empty() ? std::string(name) : places) + ")");
  }
  ::execv(program->c_str(), argv);
  return Fail(err, "cannot start the window program " + *program + ": " + std::strerror(errno));
}

}  // namespace quellaris
