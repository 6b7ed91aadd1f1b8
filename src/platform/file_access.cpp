#include "platform/file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <random>

namespace quellaris {

namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

// Temporary files are named ".<target>.tmp<pid>-<nonce>" beside their target, so a later write in
// that directory can tell ours from the user's files and knows which process made each one.
std::string TemporaryNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  const std::string directory = DirectoryOf(path);
  const std::string_view base = std::string_view(path).substr(path.find_last_of('/') + 1);
  return JoinPath(directory, "." + std::string(base) + ".tmp" + std::to_string(::getpid()) + "-" +
                                 std::to_string(seed ^ counter.fetch_add(1)));
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process that made a temporary file of ours, or 0 when the name is not of our making.
pid_t MakerOfTemporary(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return 0;
  const std::size_t tmp = name.rfind(".tmp");
  if (tmp == std::string_view::npos || tmp < 2) return 0;
  const std::string_view tail = name.substr(tmp + 4);
  const std::size_t dash = tail.find('-');
  if (dash == std::string_view::npos || !AllDigits(tail.substr(0, dash)) || !AllDigits(tail.substr(dash + 1))) return 0;
  if (dash > 9) return 0;
  return static_cast<pid_t>(std::stol(std::string(tail.substr(0, dash))));
}

bool ProcessIsGone(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

// A writer killed between linking its finished file in under a temporary name and renaming it over
// the target leaves that name behind. Such leftovers of ours whose process has ended are removed
// before the next write in the directory; files of running writers and anything else are kept.
void RemoveStaleTemporaries(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t maker = MakerOfTemporary(entry->d_name);
    if (maker <= 0 || !ProcessIsGone(maker)) continue;
    const std::string path = JoinPath(directory, entry->d_name);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) stale.push_back(path);
  }
  ::closedir(dir);
  for (const std::string& path : stale) ::unlink(path.c_str());
}

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

IoError NotARegularFile(const std::string& path, const std::string& target, mode_t mode) {
  IoError e = MakeIoError(IoStep::Open, EACCES, path);
  e.detail = "not a regular file (" + (target == path ? std::string() : target + " is ") + KindOf(mode) + ")";
  return e;
}

// The user whose permissions the system checks for file access. Asking to become user -1 changes
// nothing and gives the current one.
uid_t FileSystemUser() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }

// Nothing when the link `link` may be followed, else why not, as the open would say it.
std::optional<IoError> RefusedLink(const std::string& path, const std::string& link, const struct stat& linkStatus) {
  const std::string folder = DirectoryOf(link);
  struct stat folderStatus;
  if (::stat(folder.c_str(), &folderStatus) != 0) return MakeIoError(IoStep::Open, errno, path);
  const LinkPlace place{linkStatus.st_uid, folderStatus.st_uid, folderStatus.st_mode};
  if (MayFollowLink(place, FileSystemUser())) return std::nullopt;
  IoError e = MakeIoError(IoStep::Open, EACCES, path);
  e.detail = "the link " + link + " belongs to another user (uid " + std::to_string(linkStatus.st_uid) +
             ") in the shared folder " + folder + "; it is not followed";
  return e;
}

// Why this existing regular file may not be replaced (an errno), or 0 when it may.
int ReplaceRefusal(const std::string& path, const struct stat& st) {
  if (::access(path.c_str(), W_OK) != 0) return errno;
  // A file with no write permission for anyone is read-only, even to the super-user.
  if ((st.st_mode & 0222) == 0) return EACCES;
  return 0;
}


// Gives an unnamed file its first name. The /proc route needs no privilege; the direct one is tried
// where /proc is not mounted. Gives 0 or the errno of the last attempt.
int LinkUnnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int viaProc = errno;
  if (viaProc == EEXIST) return viaProc;
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno == ENOENT || errno == EPERM ? viaProc : errno;
}

// Creates a new file of our temporary naming beside `target`; gives its descriptor or an errno.
int CreateNamedTemporary(const std::string& target, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = TemporaryNameFor(target);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -errno;
  }
  return -EEXIST;
}

// Moves a finished, named temporary file over the target, or removes it; gives 0 or an errno.
int RenameIntoPlace(const std::string& temporary, const std::string& target) {
  if (::rename(temporary.c_str(), target.c_str()) == 0) return 0;
  const int err = errno;
  ::unlink(temporary.c_str());
  return err;
}

// The contents are written into an unnamed file in the target's directory, so a crash at any point
// before it is complete leaves nothing behind. Only then does it get a name: the target's own when
// there is no target yet, otherwise a temporary one that is at once renamed over the target.
// Gives nothing when the file system cannot make unnamed files: the caller takes the named way.
std::optional<Result<Done, IoError>> WriteViaUnnamedFile(const std::string& target, const std::string& path,
                                                         std::span<const std::uint8_t> bytes,
                                                         const std::optional<mode_t>& keepMode) {
  UniqueFd fd(::open(DirectoryOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    // EISDIR and EINVAL: a kernel without unnamed files; EOPNOTSUPP: a file system without them.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    return Result<Done, IoError>(Failure{MakeIoError(IoStep::Open, errno, path)});
  }
  if (keepMode) ::fchmod(fd.get(), *keepMode);
  if (const int err = WriteAllBytes(fd.get(), bytes, FlushToDisk::Yes); err != 0) {
    return Result<Done, IoError>(Failure{MakeIoError(IoStep::Write, err, path)});
  }

  if (!keepMode) {
    const int linked = LinkUnnamed(fd.get(), target);
    if (linked == 0) return Result<Done, IoError>(Done{});
    // Someone made the target meanwhile: replace it as any existing target.
    if (linked != EEXIST) {
      if (linked == ENOENT) return std::nullopt;  // no way to name an unnamed file here
      return Result<Done, IoError>(Failure{MakeIoError(IoStep::Write, linked, path)});
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = TemporaryNameFor(target);
    const int linked = LinkUnnamed(fd.get(), temporary);
    if (linked == EEXIST) continue;
    if (linked == ENOENT) return std::nullopt;
    if (linked != 0) return Result<Done, IoError>(Failure{MakeIoError(IoStep::Write, linked, path)});
    if (const int err = RenameIntoPlace(temporary, target); err != 0) {
      return Result<Done, IoError>(Failure{MakeIoError(IoStep::Write, err, path)});
    }
    return Result<Done, IoError>(Done{});
  }
  return Result<Done, IoError>(Failure{MakeIoError(IoStep::Write, EEXIST, path)});
}

// Where unnamed files cannot be made: a named temporary file, written, flushed and renamed. A
// crash part-way leaves it behind until the next write in that directory removes it.
Result<Done, IoError> WriteViaNamedFile(const std::string& target, const std::string& path,
                                        std::span<const std::uint8_t> bytes, const std::optional<mode_t>& keepMode) {
  std::string temporary;
  const int rawFd = CreateNamedTemporary(target, temporary);
  if (rawFd < 0) return Failure{MakeIoError(IoStep::Open, -rawFd, path)};
  UniqueFd fd(rawFd);
  if (keepMode) ::fchmod(fd.get(), *keepMode);
  auto replaced = ReplaceWithTemporary(std::move(fd), temporary, target, bytes, FlushToDisk::Yes);
  if (!replaced) {
    const IoStep step = replaced.error().step == ReplaceStep::Close ? IoStep::Close : IoStep::Write;
    return Failure{MakeIoError(step, replaced.error().error, path)};
  }
  return Done{};
}

}  // namespace

int WriteAllBytes(int fd, std::span<const std::uint8_t> bytes, FlushToDisk flush) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  // EINVAL: a file that cannot be synced at all, which is no failure of this write.
  if (flush == FlushToDisk::Yes && ::fsync(fd) != 0 && errno != EINVAL) return errno;
  return 0;
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string path(directory);
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string DirectoryOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string UserConfigPath(const char* xdgConfigHome, const char* home, std::string_view name) {
  // A relative XDG_CONFIG_HOME is to be ignored: it would depend on the directory we started in.
  if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') return JoinPath(JoinPath(xdgConfigHome, "quellaris"), name);
  if (home != nullptr && home[0] != '\0') return JoinPath(JoinPath(JoinPath(home, ".config"), "quellaris"), name);
  return std::string();
}

std::string CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX + 1);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return ".";
  return buffer.data();
}

std::optional<std::string> FindFileNoCase(std::string_view directory, std::string_view name) {
  const std::string exact = JoinPath(directory.empty() ? "." : directory, name);
  if (IsRegularFile(exact)) return exact;

  DIR* dir = ::opendir(directory.empty() ? "." : std::string(directory).c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> matches;
  while (const dirent* entry = ::readdir(dir)) {
    if (EqualNoCase(entry->d_name, name)) matches.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  // Several spellings in one directory: take the same one every time.
  std::sort(matches.begin(), matches.end());
  for (const std::string& match : matches) {
    std::string path = JoinPath(directory.empty() ? "." : directory, match);
    if (IsRegularFile(path)) return path;
  }
  return std::nullopt;
}

Result<std::size_t, IoError> ReadFileInto(const std::string& path, std::span<std::uint8_t> buffer) {
  // Not blocking on the open: a named pipe without a writer would otherwise wait for ever.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return Failure{MakeIoError(IoStep::Open, errno, path)};
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Failure{MakeIoError(IoStep::Read, errno, path)};
  if (S_ISDIR(st.st_mode)) return Failure{MakeIoError(IoStep::Open, EISDIR, path)};
  if (!S_ISREG(st.st_mode)) return Failure{NotARegularFile(path, path, st.st_mode)};

  // Asking for no more than the file holds: a read that reaches past the end of the file is
  // several times slower here, whatever it returns.
  const std::size_t want = std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  while (have < want) {
    const ssize_t n = ::read(fd.get(), buffer.data() + have, want - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure{MakeIoError(IoStep::Read, errno, path)};
    }
    if (n == 0) break;  // the end of the file
    have += static_cast<std::size_t>(n);
  }
  return have;
}

Result<std::vector<std::uint8_t>, IoError> ReadFilePrefix(const std::string& path, std::size_t maxBytes) {
  // Sized by the file where it can be, so a small file needs no large buffer.
  const auto size = FileSize(path);
  std::vector<std::uint8_t> bytes(size ? std::min<std::uint64_t>(*size, maxBytes) : maxBytes);
  auto read = ReadFileInto(path, bytes);
  if (!read) return Failure{read.error()};
  bytes.resize(*read);
  return bytes;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool MayFollowLink(const LinkPlace& place, uid_t follower) {
  const bool shared = (place.folderMode & S_ISVTX) != 0 && (place.folderMode & S_IWOTH) != 0;
  return !shared || place.linkOwner == follower || place.linkOwner == place.folderOwner;
}

Result<std::string, IoError> ResolveWriteTarget(const std::string& path) {
  std::string target = path;
  // Each link is followed to where it leads, relative to the link's own directory, as the system
  // resolves it; a chain longer than the system's own limit is a loop.
  for (int links = 0;; ++links) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) {
      if (errno != ENOENT) return Failure{MakeIoError(IoStep::Open, errno, path)};
      // No file yet (also the end of a dangling link): the directory must let us make one.
      if (::access(DirectoryOf(target).c_str(), W_OK | X_OK) != 0) {
        return Failure{MakeIoError(IoStep::Open, errno, path)};
      }
      return target;
    }
    if (S_ISLNK(st.st_mode)) {
      if (auto refused = RefusedLink(path, target, st)) return Failure{*refused};
      if (links >= 40) return Failure{MakeIoError(IoStep::Open, ELOOP, path)};
      std::vector<char> buffer(static_cast<std::size_t>(std::max<off_t>(st.st_size, PATH_MAX)) + 1);
      const ssize_t n = ::readlink(target.c_str(), buffer.data(), buffer.size() - 1);
      if (n < 0) return Failure{MakeIoError(IoStep::Open, errno, path)};
      const std::string next(buffer.data(), static_cast<std::size_t>(n));
      target = next.starts_with('/') ? next : JoinPath(DirectoryOf(target), next);
      continue;
    }
    if (S_ISDIR(st.st_mode)) return Failure{MakeIoError(IoStep::Open, EISDIR, path)};
    if (!S_ISREG(st.st_mode)) return Failure{NotARegularFile(path, target, st.st_mode)};
    if (const int refusal = ReplaceRefusal(target, st); refusal != 0) {
      return Failure{MakeIoError(IoStep::Open, refusal, path)};
    }
    // The replacement is made beside the file and renamed over it, so the directory must allow that.
    if (::access(DirectoryOf(target).c_str(), W_OK | X_OK) != 0) return Failure{MakeIoError(IoStep::Open, errno, path)};
    return target;
  }
}

Result<Done, ReplaceFailure> ReplaceWithTemporary(UniqueFd fd, const std::string& temporary, const std::string& target,
                                                  std::span<const std::uint8_t> bytes, FlushToDisk flush) {
  if (const int err = WriteAllBytes(fd.get(), bytes, flush); err != 0) {
    ::unlink(temporary.c_str());
    return Failure{ReplaceFailure{ReplaceStep::Write, err}};
  }
  if (fd.Close() != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return Failure{ReplaceFailure{ReplaceStep::Close, err}};
  }
  if (const int err = RenameIntoPlace(temporary, target); err != 0) {
    return Failure{ReplaceFailure{ReplaceStep::Rename, err}};
  }
  return Done{};
}

Result<Done, IoError> WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
  auto resolved = ResolveWriteTarget(path);
  if (!resolved) return Failure{resolved.error()};
  const std::string& target = *resolved;

  // The replacement keeps the permissions the user gave the old file.
  std::optional<mode_t> keepMode;
  if (struct stat st; ::stat(target.c_str(), &st) == 0) keepMode = st.st_mode & 07777;

  RemoveStaleTemporaries(DirectoryOf(target));
  auto written = WriteViaUnnamedFile(target, path, bytes, keepMode);
  if (!written) written = WriteViaNamedFile(target, path, bytes, keepMode);
  if (!*written) return *written;

  // Makes the rename itself survive a power cut; a directory that cannot be synced is no error.
  const int dirFd = ::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return Done{};
}

Result<Done, IoError> WriteFileAtomically(const std::string& path, std::string_view text) {
  return WriteFileAtomically(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool IsWritableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ReplaceRefusal(path, st) == 0;
}

std::optional<std::uint64_t> FreeSpace(const std::string& directory) {
  struct statvfs fs;
  if (::statvfs(directory.empty() ? "." : directory.c_str(), &fs) != 0) return std::nullopt;
  // A file system that reports no size at all (/proc, /sys) says nothing about free space.
  if (fs.f_blocks == 0) return std::nullopt;
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

}  // namespace quellaris
