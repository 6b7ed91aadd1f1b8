#include "instrument/simulated/state_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>

#include "instrument/simulated/sim_text.h"
#include "platform/file_access.h"
#include "platform/private_directory.h"

namespace quellaris {

using sim_text::FormatInt;

// Which file a state was read from or written to. The file stays open while its state is kept,
// so its inode cannot be handed out again meanwhile; a write by any of our programs puts a new
// file in place by renaming, which leaves the old one without a name (no links), and a change in
// place by anything else moves its size or its time. Our writers stamp the time to the nanosecond,
// so even a change in place within the kernel's coarse clock tick differs from it.
struct StateFileKey {
  dev_t device = 0;
  ino_t inode = 0;
  nlink_t links = 0;
  off_t size = 0;
  std::int64_t modifiedNs = 0;
  friend bool operator==(const StateFileKey&, const StateFileKey&) = default;
};

namespace {

StateFileKey KeyOf(const struct stat& st) {
  return StateFileKey{st.st_dev, st.st_ino, st.st_nlink, st.st_size,
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::optional<StateFileKey> KeyOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return KeyOf(st);
}

}  // namespace

// The state last read or written, with its file held open.
class StateCache {
 public:
  std::shared_ptr<const SimulatorState> Find() const {
    std::lock_guard guard(mutex_);
    if (!file_.valid() || KeyOf(file_.get()) != key_) return nullptr;
    return state_;
  }
  // Without its file (none yet, or one that cannot be looked at) the state is not kept.
  std::shared_ptr<const SimulatorState> Keep(UniqueFd file, SimulatorState state) {
    auto shared = std::make_shared<const SimulatorState>(std::move(state));
    std::lock_guard guard(mutex_);
    const auto key = file.valid() ? KeyOf(file.get()) : std::nullopt;
    if (!key) {
      file_.Reset();
      state_.reset();
      return shared;
    }
    file_ = std::move(file);
    key_ = *key;
    state_ = shared;
    return shared;
  }
  void Forget() {
    std::lock_guard guard(mutex_);
    file_.Reset();
    state_.reset();
  }

 private:
  mutable std::mutex mutex_;
  UniqueFd file_;
  StateFileKey key_;
  std::shared_ptr<const SimulatorState> state_;
};

namespace {

// The file holds a few kilobytes; anything far larger is not ours and reads as damaged.
constexpr std::size_t kStateFileLimit = 64 * 1024;

std::string Reason(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

// A file of our own: regular (O_NOFOLLOW refuses a symbolic link in its place) and owned by us.
// O_NONBLOCK keeps a FIFO planted in its place from hanging the open.
Result<Done, std::string> CheckOwnFile(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Failure{Reason("cannot examine", path, errno)};
  if (!S_ISREG(st.st_mode)) return Failure{path + " is not a regular file"};
  if (st.st_uid != ::geteuid()) return Failure{path + " belongs to another user (uid " + FormatInt(st.st_uid) + ")"};
  return Done{};
}

Result<Done, std::string> MakeOwnFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd.valid()) {
    if (errno == ELOOP) return Failure{path + " is a symbolic link, not a file of its own"};
    return Failure{Reason("cannot open", path, errno)};
  }
  return CheckOwnFile(fd.get(), path);
}

// Held for one read or one change only, so a process that dies never keeps the instrument locked:
// the lock goes with its descriptor.
Result<UniqueFd, std::string> TakeLock(const std::string& path, int operation) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd.valid()) return Failure{Reason("cannot open the lock file", path, errno)};
  while (::flock(fd.get(), operation) != 0) {
    if (errno != EINTR) return Failure{Reason("cannot lock", path, errno)};
  }
  return fd;
}

struct StateText {
  std::string text;
  UniqueFd file;  // the file read, still open; none when there is no file yet
};

// The text of the state file, at most kStateFileLimit + 1 bytes; empty when there is no file yet.
Result<StateText, std::string> ReadStateText(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENOENT) return StateText{};
    if (errno == ELOOP) return Failure{path + " is a symbolic link, not a file of its own"};
    return Failure{Reason("cannot open", path, errno)};
  }
  if (auto own = CheckOwnFile(fd.get(), path); !own) return Failure{own.error()};
  StateText read;
  std::string& text = read.text;
  char buffer[8192];
  while (text.size() <= kStateFileLimit) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure{Reason("cannot read", path, errno)};
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  read.file = std::move(fd);
  return read;
}

// A damaged file is reported, never read as a fresh instrument: that would free every claim in it.
Result<SimulatorState, std::string> StateFromText(const std::string& text, const std::string& path) {
  if (text.size() > kStateFileLimit) {
    return Failure{"instrument state " + path + " is damaged: larger than " + FormatInt(kStateFileLimit / 1024) +
                   " KiB"};
  }
  auto parsed = SimulatorState::Parse(text);
  if (!parsed) return Failure{"instrument state " + path + " is damaged: " + parsed.error()};
  return std::move(*parsed);
}

// Written to a side file and renamed over the state file, so a reader (or the next writer after
// this process is killed part-way) finds the old state or the new one, never a mixture. No fsync:
// the state lives in a runtime directory, and after a power cut every holder has gone anyway.
// Gives the file now in place, still open.
Result<UniqueFd, std::string> WriteStateText(const std::string& path, const std::string& text) {
  // The side file has a fixed name: the directory is private and only the holder of the exclusive
  // lock writes, so nobody else can make or use it meanwhile.
  const std::string temporary = path + ".new";
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd.valid()) return Failure{Reason("cannot write", temporary, errno)};
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // The bytes first, then the stamp to the nanosecond (a write after it would set the kernel's
  // coarse time again), then the rename with nothing more to write.
  if (const int err = WriteAllBytes(fd.get(), bytes, FlushToDisk::No); err != 0) {
    ::unlink(temporary.c_str());
    return Failure{Reason("cannot write", temporary, err)};
  }
  struct timespec now[2];
  ::clock_gettime(CLOCK_REALTIME, &now[0]);
  now[1] = now[0];
  const bool stamped = ::futimens(fd.get(), now) == 0;
  // Kept open for the store's copy of the state; without a stamp the copy is not trusted.
  UniqueFd kept(stamped ? ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0) : -1);
  auto replaced = ReplaceWithTemporary(std::move(fd), temporary, path, {}, FlushToDisk::No);
  if (!replaced) {
    if (replaced.error().step == ReplaceStep::Rename) {
      return Failure{Reason("cannot replace", path, replaced.error().error)};
    }
    return Failure{Reason("cannot write", temporary, replaced.error().error)};
  }
  return kept;
}

std::string LockPathIn(const std::string& directory) { return directory + "/instrument.lock"; }

}  // namespace

std::string StateStore::DefaultDirectory() {
  if (const char* dir = std::getenv("QUELLARIS_INSTRUMENT_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    return std::string(runtime) + "/quellaris";
  }
  return "/tmp/quellaris-" + FormatInt(static_cast<unsigned long>(::geteuid()));
}

StateStore::StateStore(std::string directory, std::string path)
    : directory_(std::move(directory)), path_(std::move(path)), cache_(std::make_shared<StateCache>()) {}

Result<StateStore, std::string> StateStore::Open() { return OpenIn(DefaultDirectory()); }

Result<StateStore, std::string> StateStore::OpenIn(const std::string& directory) {
  if (directory.empty()) return Failure{std::string("no directory given for the simulated instrument")};
  auto privateDir = MakePrivateDirectory(directory, "the instrument directory");
  if (!privateDir) return Failure{privateDir.error()};
  std::string dir = std::move(*privateDir);

  std::string path = dir + "/instrument.state";
  if (auto made = MakeOwnFile(path); !made) return Failure{made.error()};
  if (auto made = MakeOwnFile(LockPathIn(dir)); !made) return Failure{made.error()};
  return StateStore(std::move(dir), std::move(path));
}

namespace {

// Under the lock: what is kept when the file in place is the one it came from, else the file read.
Result<std::shared_ptr<const SimulatorState>, std::string> ReadUnderLock(const std::string& path,
                                                                         StateCache& cache) {
  if (auto kept = cache.Find()) return kept;
  auto text = ReadStateText(path);
  if (!text) return Failure{text.error()};
  auto state = StateFromText(text->text, path);
  if (!state) {
    cache.Forget();
    return Failure{state.error()};
  }
  return cache.Keep(std::move(text->file), std::move(*state));
}

}  // namespace

Result<std::shared_ptr<const SimulatorState>, std::string> StateStore::TryShare() const {
  // No lock for a look at a file still in place: our programs never change it, they replace it.
  if (auto kept = cache_->Find()) return kept;
  auto lock = TakeLock(LockPathIn(directory_), LOCK_SH);
  if (!lock) return Failure{lock.error()};
  return ReadUnderLock(path_, *cache_);
}

Result<SimulatorState, std::string> StateStore::TryRead() const {
  auto shared = TryShare();
  if (!shared) return Failure{shared.error()};
  return SimulatorState(**shared);
}

Result<LockedState, std::string> StateStore::Lock() const {
  auto lock = TakeLock(LockPathIn(directory_), LOCK_EX);
  if (!lock) return Failure{lock.error()};
  auto state = ReadUnderLock(path_, *cache_);
  if (!state) return Failure{state.error()};
  return LockedState(std::move(*lock), path_, SimulatorState(**state), cache_);
}

Result<SimulatorState, std::string> StateStore::TryUpdate(const std::function<void(SimulatorState&)>& change) const {
  auto locked = Lock();
  if (!locked) return Failure{locked.error()};
  change(locked->state());
  SimulatorState state = locked->state();
  if (auto written = locked->Commit(); !written) return Failure{written.error()};
  return state;
}

SimulatorState StateStore::Read() const {
  auto state = TryRead();
  return state ? std::move(*state) : SimulatorState::Defaults();
}

SimulatorState StateStore::Update(const std::function<void(SimulatorState&)>& change) const {
  auto state = TryUpdate(change);
  return state ? std::move(*state) : Read();
}

// ---- LockedState ------------------------------------------------------------------------------

LockedState::LockedState(UniqueFd lock, std::string path, SimulatorState state, std::shared_ptr<StateCache> cache)
    : lock_(std::move(lock)), path_(std::move(path)), state_(std::move(state)), cache_(std::move(cache)) {}

LockedState::LockedState(LockedState&& other) noexcept = default;

LockedState::~LockedState() = default;

Result<Done, std::string> LockedState::Commit() {
  if (!lock_.valid()) return Failure{"the lock on " + path_ + " was already let go"};
  auto written = WriteStateText(path_, state_.Serialise());
  // Kept before the lock goes, so no other program's write can come between.
  if (written) {
    cache_->Keep(std::move(*written), state_);
  } else {
    cache_->Forget();
  }
  lock_.Reset();
  if (!written) return Failure{written.error()};
  return Done{};
}

}  // namespace quellaris
