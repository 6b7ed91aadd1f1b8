/*
 * Settles which directory the process works in: the per-user folder, made if needed, takes
 * precedence over a directory named in the `StartLine`, and an empty path leaves the current
 * directory alone.
 */
#include "cli/start_directory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quellaris {

namespace {

std::string HomeDirectory() {
  // An empty HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    // `pw_dir` points into `buffer`, so it is copied into the returned string before the buffer
    // goes.
    return found->pw_dir;
  }
  return {};
}

std::string Reason(const std::string& path, int error) { return "cannot start in " + path + ": " + std::strerror(error); }

}  // namespace

std::string UserDirectory() {
  std::string home = HomeDirectory();
  if (home.empty()) return {};
  if (!home.ends_with('/')) home += '/';
  return home + kUserDirectoryName;
}

Result<Done, std::string> MakeUserDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), S_IRWXU) == 0) return Done{};
  // Kept now, because the `stat` below may overwrite `errno`: for a dangling link the message
  // gives the reason `mkdir` failed.
  const int error = errno;
  struct stat status {};
  if (error == EEXIST && ::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return Done{};
    return Failure{"cannot start in " + path + ": it is not a directory"};
  }
  return Failure{Reason(path, error)};
}

Result<Done, std::string> EnterStartDirectory(const StartLine& line) {
  std::string path = line.directory;
  if (line.userDirectory) {
    path = UserDirectory();
    if (path.empty()) return Failure{std::string("cannot start in the per-user folder: no home directory is known")};
    auto made = MakeUserDirectory(path);
    if (!made) return Failure{made.error()};
  }
  if (path.empty()) return Done{};
  if (::chdir(path.c_str()) != 0) return Failure{Reason(path, errno)};
  return Done{};
}

}  // namespace quellaris
