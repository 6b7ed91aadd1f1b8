#include "instrument/simulated/simulator_state.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace quellaris {

namespace {

// ---- Values as text ---------------------------------------------------------------------------
// std::to_chars and std::from_chars never look at the locale, and the shortest form to_chars
// writes reads back to the very same double.

std::string FormatDouble(double value) { return FormatSimValue(value); }

template <class Int>
std::string FormatInt(Int value) {
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, written.ptr);
}

std::optional<double> ReadDouble(std::string_view word) {
  double value = 0;
  const auto read = std::from_chars(word.data(), word.data() + word.size(), value);
  if (read.ec != std::errc() || read.ptr != word.data() + word.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

template <class Int>
std::optional<Int> ReadInt(std::string_view word) {
  Int value = 0;
  const auto read = std::from_chars(word.data(), word.data() + word.size(), value);
  if (read.ec != std::errc() || read.ptr != word.data() + word.size()) return std::nullopt;
  return value;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The words of a value, split at runs of blanks, so a hand-edited line may line numbers up.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// ---- The fields of the file -------------------------------------------------------------------

using FieldResult = Result<Done, std::string>;

struct Field {
  std::string key;
  std::function<std::string(const SimulatorState&)> write;
  std::function<FieldResult(std::string_view, SimulatorState&)> read;
};

FieldResult Refuse(std::string reason) { return Failure{std::move(reason)}; }

std::optional<double> OneDouble(std::string_view value) {
  const auto words = Words(value);
  if (words.size() != 1) return std::nullopt;
  return ReadDouble(words[0]);
}

// A flag as "0" or "1"; `flag` picks it out of a state, const or not.
template <class Pick>
Field FlagField(std::string key, Pick flag) {
  return {std::move(key), [flag](const SimulatorState& s) { return std::string(flag(s) ? "1" : "0"); },
          [flag](std::string_view value, SimulatorState& s) -> FieldResult {
            const auto words = Words(value);
            if (words.size() != 1 || (words[0] != "0" && words[0] != "1")) return Refuse("expected 0 or 1");
            flag(s) = words[0] == "1";
            return Done{};
          }};
}

// A name may hold any byte but a newline, blanks included, so it comes last and runs to the end
// of the line: "PID START NAME", with exactly one blank before the name.
std::string WriteHolder(const SimHolder& holder) {
  std::string name = holder.name.substr(0, holder.name.find('\n'));
  if (name.size() > kSimHolderNameLimit) name.resize(kSimHolderNameLimit);
  std::string text = FormatInt(holder.pid) + " " + FormatInt(holder.startTime);
  if (!name.empty()) text += " " + name;
  return text;
}

FieldResult ReadHolder(std::string_view value, SimHolder& holder) {
  const std::size_t pidEnd = value.find(' ');
  const std::string_view pidText = value.substr(0, pidEnd);
  const std::string_view rest = pidEnd == std::string_view::npos ? std::string_view() : value.substr(pidEnd + 1);
  const std::size_t startEnd = rest.find(' ');
  const std::string_view startText = rest.substr(0, startEnd);
  const std::string_view name = startEnd == std::string_view::npos ? std::string_view() : rest.substr(startEnd + 1);

  const auto pid = ReadInt<std::int64_t>(pidText);
  if (!pid || *pid < 0) return Refuse("expected a process number (0 or more) first");
  if (pidEnd == std::string_view::npos) return Refuse("expected a start time after the process number");
  const auto start = ReadInt<std::uint64_t>(startText);
  if (!start) return Refuse("expected a start time after the process number");
  if (name.size() > kSimHolderNameLimit) {
    return Refuse("the name is longer than " + FormatInt(kSimHolderNameLimit) + " bytes");
  }
  holder = SimHolder{std::string(name), *pid, *start};
  return Done{};
}

std::string WriteError(const SimRangeError& error) { return FormatDouble(error.zero) + " " + FormatDouble(error.gain); }

FieldResult ReadError(std::string_view value, SimRangeError& error) {
  const auto words = Words(value);
  if (words.size() != 2) return Refuse("expected a zero in volts and a gain");
  const auto zero = ReadDouble(words[0]);
  const auto gain = ReadDouble(words[1]);
  if (!zero) return Refuse("the zero is not a finite number");
  if (!gain) return Refuse("the gain is not a finite number");
  error = SimRangeError{*zero, *gain};
  return Done{};
}

std::string WriteElectrodes(const std::vector<std::uint8_t>& counts) {
  std::string text;
  for (std::uint8_t count : counts) {
    if (!text.empty()) text += ",";
    text += FormatInt(static_cast<unsigned>(count));
  }
  return text;
}

const char* CellName(SimCell cell) {
  switch (cell) {
    case SimCell::Dummy:
      return "dummy";
    case SimCell::Resistor:
      return "resistor";
    case SimCell::Open:
      return "open";
  }
  return "dummy";
}

const char* const kModuleKeys[kSimModules] = {"adc", "dac", "ombr", "timer"};

std::vector<Field> MakeFields() {
  std::vector<Field> fields;
  for (std::size_t m = 0; m < kSimModules; ++m) {
    fields.push_back(FlagField(
        std::string("present.") + kModuleKeys[m], [m](auto& s) -> auto& { return s.present[m]; }));
  }

  for (std::size_t m = 0; m < 3; ++m) {
    fields.push_back({std::string("holder.") + kModuleKeys[m],
                      [m](const SimulatorState& s) { return WriteHolder(s.holders[m]); },
                      [m](std::string_view value, SimulatorState& s) { return ReadHolder(value, s.holders[m]); }});
  }
  for (std::size_t c = 0; c < kTimerChannels; ++c) {
    fields.push_back(
        {"timer." + FormatInt(c + 1), [c](const SimulatorState& s) { return WriteHolder(s.timerChannels[c]); },
         [c](std::string_view value, SimulatorState& s) { return ReadHolder(value, s.timerChannels[c]); }});
  }

  fields.push_back({"dac.output", [](const SimulatorState& s) { return FormatDouble(s.dacOutput); },
                    [](std::string_view value, SimulatorState& s) -> FieldResult {
                      const auto volts = OneDouble(value);
                      if (!volts) return Refuse("expected a finite number of volts");
                      s.dacOutput = *volts;
                      return Done{};
                    }});
  fields.push_back({"dac.range", [](const SimulatorState& s) { return FormatInt(static_cast<unsigned>(s.dacRange)); },
                    [](std::string_view value, SimulatorState& s) -> FieldResult {
                      const auto words = Words(value);
                      const auto range = words.size() == 1 ? ReadInt<unsigned>(words[0]) : std::nullopt;
                      if (!range || *range >= kDacRanges)
                        return Refuse("expected a DAC range 0.." + FormatInt(kDacRanges - 1));
                      s.dacRange = static_cast<std::uint8_t>(*range);
                      return Done{};
                    }});
  fields.push_back(FlagField(
      "ombr.connected", [](auto& s) -> auto& { return s.connected; }));
  fields.push_back({"electrodes",
                    [](const SimulatorState& s) { return FormatInt(static_cast<unsigned>(s.electrodes)); },
                    [](std::string_view value, SimulatorState& s) -> FieldResult {
                      const auto words = Words(value);
                      const auto count = words.size() == 1 ? ReadInt<unsigned>(words[0]) : std::nullopt;
                      if (!count || *count < 2 || *count > 4) return Refuse("expected 2, 3 or 4 electrodes");
                      s.electrodes = static_cast<std::uint8_t>(*count);
                      return Done{};
                    }});
  fields.push_back({"electrodes.supported",
                    [](const SimulatorState& s) { return WriteElectrodes(s.supportedElectrodes); },
                    [](std::string_view value, SimulatorState& s) -> FieldResult {
                      const auto words = Words(value);
                      if (words.size() != 1) return Refuse("expected a list such as 2,3,4");
                      auto counts = ParseElectrodeList(words[0]);
                      if (!counts) return Refuse(counts.error());
                      s.supportedElectrodes = std::move(*counts);
                      return Done{};
                    }});
  fields.push_back({"cell", [](const SimulatorState& s) { return std::string(CellName(s.cell)); },
                    [](std::string_view value, SimulatorState& s) -> FieldResult {
                      const auto words = Words(value);
                      for (SimCell cell : {SimCell::Dummy, SimCell::Resistor, SimCell::Open}) {
                        if (words.size() == 1 && words[0] == CellName(cell)) {
                          s.cell = cell;
                          return Done{};
                        }
                      }
                      return Refuse("expected dummy, resistor or open");
                    }});
  fields.push_back({"cell.resistor", [](const SimulatorState& s) { return FormatDouble(s.resistorOhms); },
                    [](std::string_view value, SimulatorState& s) -> FieldResult {
                      const auto ohms = OneDouble(value);
                      if (!ohms || *ohms <= 0) return Refuse("expected a resistance in ohms above 0");
                      s.resistorOhms = *ohms;
                      return Done{};
                    }});
  fields.push_back(FlagField(
      "errors.on", [](auto& s) -> auto& { return s.errorsOn; }));
  for (std::size_t r = 0; r < kDacRanges; ++r) {
    fields.push_back({"errors.dac." + FormatInt(r), [r](const SimulatorState& s) { return WriteError(s.dacErrors[r]); },
                      [r](std::string_view value, SimulatorState& s) { return ReadError(value, s.dacErrors[r]); }});
  }
  for (std::size_t r = 0; r < kCurrentRanges; ++r) {
    fields.push_back({"errors.current." + FormatInt(r),
                      [r](const SimulatorState& s) { return WriteError(s.currentErrors[r]); },
                      [r](std::string_view value, SimulatorState& s) { return ReadError(value, s.currentErrors[r]); }});
  }
  fields.push_back({"noise.seed", [](const SimulatorState& s) { return FormatInt(s.noiseSeed); },
                    [](std::string_view value, SimulatorState& s) -> FieldResult {
                      const auto words = Words(value);
                      const auto seed = words.size() == 1 ? ReadInt<std::uint64_t>(words[0]) : std::nullopt;
                      if (!seed) return Refuse("expected a whole number 0 or more");
                      s.noiseSeed = *seed;
                      return Done{};
                    }});
  fields.push_back({"noise.volts", [](const SimulatorState& s) { return FormatDouble(s.noiseVolts); },
                    [](std::string_view value, SimulatorState& s) -> FieldResult {
                      const auto volts = OneDouble(value);
                      if (!volts || *volts < 0) return Refuse("expected an rms level in volts, 0 or more");
                      s.noiseVolts = *volts;
                      return Done{};
                    }});
  return fields;
}

const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = MakeFields();
  return fields;
}

const std::unordered_map<std::string_view, const Field*>& FieldsByKey() {
  static const auto byKey = [] {
    std::unordered_map<std::string_view, const Field*> map;
    for (const Field& field : Fields()) map.emplace(field.key, &field);
    return map;
  }();
  return byKey;
}

// ---- Processes --------------------------------------------------------------------------------

enum class ProcessLook { Gone, Unknown, Found };

struct ProcessInfo {
  ProcessLook look = ProcessLook::Unknown;
  char state = '?';
  std::uint64_t startTime = 0;
};

// State (field 3) and start time (field 22, clock ticks after boot) from /proc/PID/stat. The
// command name (field 2) is in parentheses and may itself hold blanks and ")", so the fields are
// counted from the last ")".
ProcessInfo LookAtProcess(std::int64_t pid) {
  ProcessInfo info;
  const std::string path = "/proc/" + FormatInt(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ESRCH) info.look = ProcessLook::Gone;
    return info;
  }
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A process that ends while its file is read gives ESRCH here.
      if (errno == ESRCH) info.look = ProcessLook::Gone;
      ::close(fd);
      return info;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > 16384) break;
  }
  ::close(fd);

  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return info;
  const auto fields = Words(std::string_view(text).substr(close + 1));
  // fields[0] is field 3 of the line, so field 22 is fields[19].
  if (fields.size() < 20 || fields[0].size() != 1) return info;
  const auto start = ReadInt<std::uint64_t>(fields[19]);
  if (!start) return info;
  info.look = ProcessLook::Found;
  info.state = fields[0][0];
  info.startTime = *start;
  return info;
}

// ---- Files ------------------------------------------------------------------------------------

// The file holds a few kilobytes; anything far larger is not ours and reads as damaged.
constexpr std::size_t kStateFileLimit = 64 * 1024;

std::string Reason(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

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
  Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (fd.get() < 0) {
    if (errno == ELOOP) return Failure{path + " is a symbolic link, not a file of its own"};
    return Failure{Reason("cannot open", path, errno)};
  }
  return CheckOwnFile(fd.get(), path);
}

// Held for one read or one change only, so a process that dies never keeps the instrument locked:
// the lock goes with its descriptor.
class FileLock {
 public:
  static Result<FileLock, std::string> Take(const std::string& path, int operation) {
    Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (fd.get() < 0) return Failure{Reason("cannot open the lock file", path, errno)};
    while (::flock(fd.get(), operation) != 0) {
      if (errno != EINTR) return Failure{Reason("cannot lock", path, errno)};
    }
    return FileLock(fd.Release());
  }
  int Release() { return std::exchange(fd_, -1); }
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// The text of the state file, at most kStateFileLimit + 1 bytes; empty when there is no file yet.
Result<std::string, std::string> ReadStateText(const std::string& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::string();
    if (errno == ELOOP) return Failure{path + " is a symbolic link, not a file of its own"};
    return Failure{Reason("cannot open", path, errno)};
  }
  if (auto own = CheckOwnFile(fd.get(), path); !own) return Failure{own.error()};
  std::string text;
  char buffer[8192];
  while (text.size() <= kStateFileLimit) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure{Reason("cannot read", path, errno)};
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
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
Result<Done, std::string> WriteStateText(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (fd.get() < 0) return Failure{Reason("cannot write", temporary, errno)};
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      return Failure{Reason("cannot write", temporary, error)};
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd.Release()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return Failure{Reason("cannot write", temporary, error)};
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return Failure{Reason("cannot replace", path, error)};
  }
  return Done{};
}

std::string LockPathIn(const std::string& directory) { return directory + "/instrument.lock"; }

}  // namespace

std::string FormatSimValue(double value) {
  const double magnitude = std::fabs(value);
  const bool plain = value == 0 || (magnitude >= 1e-6 && magnitude < 1e15);
  char buffer[64];
  const auto written = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                             : std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, written.ptr);
}

// ---- SimulatorState ---------------------------------------------------------------------------

Result<std::vector<std::uint8_t>, std::string> ParseElectrodeList(std::string_view text) {
  std::vector<std::uint8_t> counts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (item.size() != 1 || item[0] < '2' || item[0] > '4') {
      return Failure{std::string("electrode counts are 2, 3 or 4, separated by commas")};
    }
    const auto count = static_cast<std::uint8_t>(item[0] - '0');
    if (std::find(counts.begin(), counts.end(), count) != counts.end()) {
      return Failure{"electrode count " + FormatInt(static_cast<unsigned>(count)) + " is listed twice"};
    }
    counts.push_back(count);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return counts;
}

SimulatorState SimulatorState::Defaults() {
  SimulatorState state;
  // Offsets of a few millivolts and gains a few tenths of a percent off, different on every
  // range, as a real instrument has them before calibration.
  state.dacErrors = {SimRangeError{+0.0021, 1.0023}, SimRangeError{-0.0034, 0.9971}, SimRangeError{+0.0040, 1.0035},
                     SimRangeError{-0.0065, 0.9962}};
  state.currentErrors = {SimRangeError{+0.0012, 1.0031}, SimRangeError{-0.0021, 0.9968}, SimRangeError{+0.0035, 1.0012},
                         SimRangeError{-0.0008, 0.9987}, SimRangeError{+0.0047, 1.0039}, SimRangeError{-0.0029, 0.9962},
                         SimRangeError{+0.0006, 1.0024}, SimRangeError{-0.0041, 0.9975}};
  return state;
}

double SimulatorState::ElectrodeVolts() const {
  if (!connected) return 0;
  if (!errorsOn || dacRange >= kDacRanges) return dacOutput;
  const SimRangeError& error = dacErrors[dacRange];
  return dacOutput * error.gain + error.zero;
}

std::string SimulatorState::Serialise() const {
  std::string text = "# Quellaris simulated instrument\n";
  for (const Field& field : Fields()) text += field.key + " " + field.write(*this) + "\n";
  return text;
}

Result<SimulatorState, std::string> SimulatorState::Parse(const std::string& text) {
  SimulatorState state = Defaults();
  const auto& byKey = FieldsByKey();
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;

    std::size_t keyEnd = 0;
    while (keyEnd < line.size() && !IsBlank(line[keyEnd])) ++keyEnd;
    const std::string_view key = line.substr(0, keyEnd);
    // An unknown key may be a later version's field; bytes no key has mean the file is not ours.
    if (std::any_of(key.begin(), key.end(), [](char c) { return c < '!' || c > '~'; })) {
      return Failure{"line " + FormatInt(lineNumber) + ": not a line of the instrument state"};
    }
    const auto found = byKey.find(key);
    if (found == byKey.end()) continue;
    const std::string_view value = keyEnd < line.size() ? line.substr(keyEnd + 1) : std::string_view();
    if (auto read = found->second->read(value, state); !read) {
      return Failure{"line " + FormatInt(lineNumber) + " (" + found->second->key + "): " + read.error()};
    }
  }
  return state;
}

// ---- Holders ----------------------------------------------------------------------------------

std::string LiveHolderName(const SimHolder& holder) {
  if (holder.name.empty()) return {};
  if (holder.pid == 0) return holder.name;
  // kill() with a negative number would ask about a whole process group.
  if (holder.pid < 0 || holder.pid > std::numeric_limits<pid_t>::max()) return {};
  const auto pid = static_cast<pid_t>(holder.pid);
  if (::kill(pid, 0) != 0 && errno != EPERM) return {};

  const ProcessInfo info = LookAtProcess(holder.pid);
  if (info.look == ProcessLook::Gone) return {};
  // When /proc cannot tell, the claim stands: freeing a module that is still in use is worse.
  if (info.look == ProcessLook::Unknown) return holder.name;
  // A process that has ended but was not yet collected by its parent holds nothing any more.
  if (info.state == 'Z' || info.state == 'X' || info.state == 'x') return {};
  if (holder.startTime != 0 && info.startTime != holder.startTime) return {};
  return holder.name;
}

SimHolder ThisProcessHolder(const std::string& name) {
  if (name.empty()) return {};
  const std::int64_t pid = ::getpid();
  const ProcessInfo info = LookAtProcess(pid);
  return SimHolder{name, pid, info.look == ProcessLook::Found ? info.startTime : 0};
}

// ---- StateStore -------------------------------------------------------------------------------

std::string StateStore::DefaultDirectory() {
  if (const char* dir = std::getenv("QUELLARIS_INSTRUMENT_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    return std::string(runtime) + "/quellaris";
  }
  return "/tmp/quellaris-" + FormatInt(static_cast<unsigned long>(::geteuid()));
}

Result<StateStore, std::string> StateStore::Open() { return OpenIn(DefaultDirectory()); }

Result<StateStore, std::string> StateStore::OpenIn(const std::string& directory) {
  if (directory.empty()) return Failure{std::string("no directory given for the simulated instrument")};
  std::string dir = directory;
  // lstat("link/") would follow the link, so the check below looks at the name itself.
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();

  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Failure{Reason("cannot create the instrument directory", dir, errno)};
  }
  // Under /tmp anyone may have made that name first; use it only if it is a directory of ours
  // that nobody else can write into.
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return Failure{Reason("cannot examine the instrument directory", dir, errno)};
  if (S_ISLNK(st.st_mode))
    return Failure{"the instrument directory " + dir + " is a symbolic link, not a directory of its own"};
  if (!S_ISDIR(st.st_mode)) return Failure{"the instrument directory " + dir + " is not a directory"};
  if (st.st_uid != ::geteuid()) {
    return Failure{"the instrument directory " + dir + " belongs to another user (uid " + FormatInt(st.st_uid) + ")"};
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    const auto written = std::to_chars(mode, mode + sizeof mode, st.st_mode & 07777, 8);
    return Failure{"the instrument directory " + dir + " may be written by others (mode 0" +
                   std::string(mode, written.ptr) + "); it must be private to its owner"};
  }

  std::string path = dir + "/instrument.state";
  if (auto made = MakeOwnFile(path); !made) return Failure{made.error()};
  if (auto made = MakeOwnFile(LockPathIn(dir)); !made) return Failure{made.error()};
  return StateStore(std::move(dir), std::move(path));
}

Result<SimulatorState, std::string> StateStore::TryRead() const {
  auto lock = FileLock::Take(LockPathIn(directory_), LOCK_SH);
  if (!lock) return Failure{lock.error()};
  auto text = ReadStateText(path_);
  if (!text) return Failure{text.error()};
  return StateFromText(*text, path_);
}

Result<LockedState, std::string> StateStore::Lock() const {
  auto lock = FileLock::Take(LockPathIn(directory_), LOCK_EX);
  if (!lock) return Failure{lock.error()};
  auto text = ReadStateText(path_);
  if (!text) return Failure{text.error()};
  auto state = StateFromText(*text, path_);
  if (!state) return Failure{state.error()};
  return LockedState(lock->Release(), path_, std::move(*state));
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

LockedState::LockedState(int lockFd, std::string path, SimulatorState state)
    : lockFd_(lockFd), path_(std::move(path)), state_(std::move(state)) {}

LockedState::LockedState(LockedState&& other) noexcept
    : lockFd_(std::exchange(other.lockFd_, -1)), path_(std::move(other.path_)), state_(std::move(other.state_)) {}

LockedState::~LockedState() {
  if (lockFd_ >= 0) ::close(lockFd_);
}

Result<Done, std::string> LockedState::Commit() {
  if (lockFd_ < 0) return Failure{"the lock on " + path_ + " was already let go"};
  auto written = WriteStateText(path_, state_.Serialise());
  ::close(std::exchange(lockFd_, -1));
  return written;
}

}  // namespace quellaris
