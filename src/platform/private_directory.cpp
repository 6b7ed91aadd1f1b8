#include "platform/private_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ownership.h"

namespace quellaris {

namespace {

std::string Reason(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

// Each missing parent of `dir` in turn, from the top; the ones that exist are left as they are.
void MakeParents(const std::string& dir) {
  // Starting at 1 skips a leading "/": for /a/b/c this makes /a, then /a/b, and leaves the last
  // part to the caller.
  for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
    const std::string parent = dir.substr(0, slash);
    // Gives up silently, since the caller's own mkdir reports the error if the path cannot be
    // made.
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

}  // namespace

Result<std::string, std::string> MakePrivateDirectory(const std::string& directory, std::string_view what,
                                                      bool makeParents) {
  const std::string name(what);
  if (directory.empty()) return Failure{"no directory given for " + name};
  std::string dir = directory;
  // lstat("link/") would follow the link, so the check below looks at the name itself.
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();

  if (makeParents) MakeParents(dir);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Failure{Reason("cannot create " + name, dir, errno)};
  }
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return Failure{Reason("cannot examine " + name, dir, errno)};
  if (S_ISLNK(st.st_mode)) return Failure{name + " " + dir + " is a symbolic link, not a directory of its own"};
  if (!S_ISDIR(st.st_mode)) return Failure{name + " " + dir + " is not a directory"};
  // Strictly the user's own: this program made it 0700, whatever the umask.
  if (auto why = WhyOthersMayChange(st.st_uid, st.st_gid, st.st_mode, ::geteuid(), OwnerRule{})) {
    return Failure{name + " " + dir + " " + *why + "; it must be private to its owner"};
  }
  return dir;
}

}  // namespace quellaris
