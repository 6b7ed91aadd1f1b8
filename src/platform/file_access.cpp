#include "platform/file_access.h"

#include <dirent.h>
#include <fcntl.h>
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

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the outcome; a write error may only surface here.
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::string TemporaryNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  const std::string directory = DirectoryOf(path);
  const std::string_view base = std::string_view(path).substr(path.find_last_of('/') + 1);
  return JoinPath(directory, "." + std::string(base) + ".tmp" + std::to_string(::getpid()) + "-" +
                                 std::to_string(seed ^ counter.fetch_add(1)));
}

}  // namespace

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
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Failure{MakeIoError(IoStep::Open, errno, path)};
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Failure{MakeIoError(IoStep::Read, errno, path)};
  if (S_ISDIR(st.st_mode)) return Failure{MakeIoError(IoStep::Open, EISDIR, path)};

  // Asking for no more than the file holds: a read that reaches past the end of the file is
  // several times slower here, whatever it returns.
  std::size_t want = buffer.size();
  if (S_ISREG(st.st_mode)) want = std::min<std::size_t>(want, static_cast<std::size_t>(st.st_size));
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

Result<Done, IoError> WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
  struct stat target;
  const bool exists = ::stat(path.c_str(), &target) == 0;
  if (exists) {
    if (S_ISDIR(target.st_mode)) return Failure{MakeIoError(IoStep::Open, EISDIR, path)};
    if (!IsWritableFile(path)) return Failure{MakeIoError(IoStep::Open, EACCES, path)};
  }

  std::string temporary;
  int rawFd = -1;
  for (int attempt = 0; attempt < 100 && rawFd < 0; ++attempt) {
    temporary = TemporaryNameFor(path);
    rawFd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (rawFd < 0 && errno != EEXIST) return Failure{MakeIoError(IoStep::Open, errno, path)};
  }
  if (rawFd < 0) return Failure{MakeIoError(IoStep::Open, EEXIST, path)};
  FileDescriptor fd(rawFd);

  auto fail = [&](IoStep step, int err) {
    ::unlink(temporary.c_str());
    return Failure{MakeIoError(step, err, path)};
  };

  // The replacement keeps the permissions the user gave the old file.
  if (exists) ::fchmod(fd.get(), target.st_mode & 07777);

  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoStep::Write, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail(IoStep::Write, errno);
  if (fd.Close() != 0) return fail(IoStep::Close, errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(IoStep::Write, errno);

  // Makes the rename itself survive a power cut; a directory that cannot be synced is no error.
  const int dirFd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  if (::stat(path.c_str(), &st) != 0) return false;
  // A file with no write permission for anyone is read-only, even to the super-user.
  return ::access(path.c_str(), W_OK) == 0 && (st.st_mode & 0222) != 0;
}

std::optional<std::uint64_t> FreeSpace(const std::string& directory) {
  struct statvfs fs;
  if (::statvfs(directory.empty() ? "." : directory.c_str(), &fs) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

}  // namespace quellaris
