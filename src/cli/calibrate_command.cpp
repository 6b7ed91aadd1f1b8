#include "cli/calibrate_command.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <streambuf>
#include <vector>

#include "calib/potential_calibration.h"
#include "cli/command_report.h"
#include "cli/instrument_option.h"
#include "document/instrument_calibration.h"
#include "instrument/device_modules.h"
#include "instrument/instrument_choice.h"
#include "cli/workspace_here.h"
#include "document/workspace.h"
#include "instrument/instrument.h"
#include "instrument/module_potentiostat.h"
#include "platform/message_catalogue.h"
#include "platform/text_codec.h"

namespace quellaris {

namespace {

constexpr std::string_view kCalibrateHelp = "quellaris calibrate --help";
constexpr unsigned kDefaultPasses = 2;
// The level AdcSetInput is given for the current monitor, as the window's current calibration does.
constexpr long double kAdcInputLevel = 2.0L;

enum class Kind { Potential, Current };

struct CalibrateOptions {
  Kind kind = Kind::Potential;
  std::optional<std::vector<unsigned>> ranges;  // as given, in that order; none: every offered range
  unsigned passes = kDefaultPasses;
  bool zeroOnly = false;
  bool yes = false;
  std::optional<std::string> instrument;  // --instrument, as typed
};

std::optional<unsigned> WholeNumber(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "0,2" or "0, 2": range numbers, none twice. Empty when the list is not one.
std::optional<std::vector<unsigned>> RangeList(std::string_view text) {
  std::vector<unsigned> ranges;
  while (true) {
    const std::size_t comma = text.find(',');
    const auto range = WholeNumber(TrimBlanks(text.substr(0, comma)));
    if (!range || std::ranges::find(ranges, *range) != ranges.end()) return std::nullopt;
    ranges.push_back(*range);
    if (comma == std::string_view::npos) return ranges;
    text.remove_prefix(comma + 1);
  }
}

// An exit status when parsing ends the command (help, or a usage error), nothing to go on.
std::optional<int> ParseOptions(std::span<const std::string_view> args, CalibrateOptions& options,
                                std::ostream& out, std::ostream& err) {
  if (args.empty()) return Usage(err, "calibrate: say what to calibrate: potential or current", kCalibrateHelp);
  if (args[0] == "--help" || args[0] == "-h") {
    PrintCalibrateUsage(out);
    return kExitOk;
  }
  if (args[0] == "potential") {
    options.kind = Kind::Potential;
  } else if (args[0] == "current") {
    options.kind = Kind::Current;
  } else {
    return Usage(err, "calibrate: unknown calibration '" + std::string(args[0]) + "': use potential or current",
                 kCalibrateHelp);
  }
  const std::string kind(args[0]);
  bool rangesGiven = false;
  bool passesGiven = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view name = args[i];
    if (name == "--help" || name == "-h") {
      PrintCalibrateUsage(out);
      return kExitOk;
    }
    std::string problem;
    switch (ReadInstrumentOption(args, i, options.instrument, problem)) {
      case OptionRead::Taken: continue;
      case OptionRead::Wrong: return Usage(err, "calibrate " + kind + ": " + problem, kCalibrateHelp);
      case OptionRead::NotThis: break;
    }
    if (name == "--yes" || name == "-y") {
      options.yes = true;
      continue;
    }
    if (name == "--zero-only" && options.kind == Kind::Current) {
      options.zeroOnly = true;
      continue;
    }
    const bool takesValue = name == "--ranges" || (name == "--passes" && options.kind == Kind::Potential);
    if (!takesValue) {
      return Usage(err, "calibrate " + kind + ": unknown argument '" + std::string(name) + "'", kCalibrateHelp);
    }
    if (i + 1 >= args.size()) {
      return Usage(err, "calibrate " + kind + ": " + std::string(name) + " needs a value", kCalibrateHelp);
    }
    const std::string_view value = args[++i];
    bool& given = name == "--ranges" ? rangesGiven : passesGiven;
    if (given) return Usage(err, "calibrate " + kind + ": " + std::string(name) + " given twice", kCalibrateHelp);
    given = true;
    if (name == "--ranges") {
      options.ranges = RangeList(value);
      if (!options.ranges) {
        return Usage(err,
                     "calibrate " + kind + ": --ranges takes range numbers such as 0,2, none twice, not '" +
                         std::string(value) + "'",
                     kCalibrateHelp);
      }
    } else {
      const auto passes = WholeNumber(value);
      if (!passes || *passes < 1) {
        return Usage(err, "calibrate potential: --passes takes a whole number 1 or more, not '" + std::string(value) + "'",
                     kCalibrateHelp);
      }
      options.passes = *passes;
    }
  }
  return std::nullopt;
}

// The list entries of the ranges asked for, in the order asked; a usage error names the offered
// ranges when one is not among them.
std::optional<std::vector<std::size_t>> ChosenEntries(const std::vector<CalibrationRangeEntry>& offered,
                                                      const std::optional<std::vector<unsigned>>& asked,
                                                      std::string& problem) {
  std::vector<std::size_t> entries;
  if (!asked) {
    for (std::size_t k = 0; k < offered.size(); ++k) entries.push_back(k);
    return entries;
  }
  for (unsigned range : *asked) {
    const auto found = std::ranges::find(offered, range, [](const CalibrationRangeEntry& e) { return unsigned(e.range); });
    if (found == offered.end()) {
      std::string list;
      for (const CalibrationRangeEntry& e : offered) list += (list.empty() ? "" : ",") + std::to_string(e.range);
      problem = "range " + std::to_string(range) + " is not offered; the offered ranges are " +
                (list.empty() ? std::string("none") : list);
      return std::nullopt;
    }
    entries.push_back(static_cast<std::size_t>(found - offered.begin()));
  }
  return entries;
}

// The instrument held from a successful Open to the end of the scope, whatever ends it.
class HeldInstrument {
 public:
  explicit HeldInstrument(Potentiostat& instrument) : instrument_(instrument) {}
  ~HeldInstrument() { Release(); }
  HeldInstrument(const HeldInstrument&) = delete;
  HeldInstrument& operator=(const HeldInstrument&) = delete;
  void Release() {
    if (held_) instrument_.Release();
    held_ = false;
  }

 private:
  Potentiostat& instrument_;
  bool held_ = true;
};

// Why a dialogue ended before its last question was answered.
// Lost: the device went away; what it read since is no calibration, and no question is asked again.
enum class Ended { Done, InputEnded, Stopped, Lost };

// One question and its answer, with the stop checked before asking.
class Dialogue {
 public:
  Dialogue(std::istream& in, std::ostream& out, std::ostream& err, const RunStop& stop, bool echo)
      : in_(in), out_(out), err_(err), stop_(stop), echo_(echo) {}

  // The answer without its line end; nothing when the input ended or a stop came, and then
  // ended() says which.
  std::optional<std::string> Ask(const std::string& question) {
    if (stop_.requested.load()) {
      ended_ = Ended::Stopped;
      return std::nullopt;
    }
    while (true) {
      out_ << question << std::flush;
      std::string line;
      bool tooLong = false;
      if (!ReadBoundedLine(line, tooLong)) {
        // The question's line ends here, so the message after it stands on a line of its own.
        out_ << '\n' << std::flush;
        ended_ = stop_.requested.load() ? Ended::Stopped : Ended::InputEnded;
        return std::nullopt;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (echo_) out_ << line << (tooLong ? "...\n" : "\n");
      if (!tooLong) return line;
      Say(err_, "an answer longer than " + std::to_string(kAnswerLimit) + " characters is not read");
      if (stopped()) return std::nullopt;
    }
  }
  void Tell(const std::string& line) { out_ << line << '\n' << std::flush; }
  // Every answer is a number, a resistance or a yes: a line this long is no answer, and is not
  // kept in memory whatever its length.
  static constexpr std::size_t kAnswerLimit = 256;
  void Problem(CalibrationProblem problem) { Say(err_, CalibrationProblemText(problem)); }
  bool stopped() {
    if (stop_.requested.load()) ended_ = Ended::Stopped;
    return ended_ == Ended::Stopped;
  }
  Ended ended() const { return ended_; }

 private:
  // One line into `line`, at most kAnswerLimit characters of it (the rest is skipped, and
  // `tooLong` set); false when the input ended before a character was read.
  bool ReadBoundedLine(std::string& line, bool& tooLong) {
    char buffer[kAnswerLimit + 2];
    in_.getline(buffer, sizeof buffer);
    const std::streamsize got = in_.gcount();
    if (in_.bad() || (got == 0 && in_.eof())) return false;
    line.assign(buffer);
    if (in_.fail() && !in_.eof()) {
      // No line end within the buffer: the line goes on.
      in_.clear();
      in_.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      tooLong = true;
    } else if (line.size() > kAnswerLimit + (line.ends_with('\r') ? 1 : 0)) {
      tooLong = true;
    }
    if (tooLong) line.resize(std::min(line.size(), kAnswerLimit));
    return true;
  }

  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
  const RunStop& stop_;
  bool echo_;
  Ended ended_ = Ended::Done;
};

std::string RangeLabel(const CalibrationRangeEntry& entry) {
  return "range " + std::to_string(entry.range) + " (" + RangeNameForTerminal(entry.name) + ")";
}

std::string ValuesLine(std::uint8_t range, const std::string& zero, const std::string& gain) {
  return "range " + std::to_string(range) + ": zero " + zero + ", gain " + gain;
}

// Each chosen range `passes` times: the zero step, then the range step, each measured by the user.
Ended CalibratePotential(PotentialCalibration& procedure, const std::vector<std::size_t>& entries, unsigned passes,
                         Dialogue& dialogue, const DeviceFailure& failure) {
  for (std::size_t entry : entries) {
    const CalibrationRangeEntry& range = procedure.ranges()[entry];
    procedure.ChooseRange(entry);
    for (unsigned pass = 0; pass < passes; ++pass) {
      for (bool zeroStep : {true, false}) {
        procedure.ChooseStep(zeroStep);
        const std::string question = RangeLabel(range) + (zeroStep ? ", zero step, " : ", range step, ") +
                                     procedure.testText() + " mV is out. Real potential [mV]: ";
        while (true) {
          if (failure.first) return Ended::Lost;
          const auto answer = dialogue.Ask(question);
          if (!answer) return dialogue.ended();
          const CalibrationProblem problem = procedure.Execute(*answer);
          if (problem == CalibrationProblem::None) break;
          dialogue.Problem(problem);
        }
        dialogue.Tell(ValuesLine(range.range, procedure.ZeroText(), procedure.GainText()));
      }
    }
  }
  return Ended::Done;
}

// Each chosen range: its zero, and unless only zeros are wanted, its gain on the reference
// resistor the user connects and names (an empty answer takes the suggested one).
Ended CalibrateCurrent(CurrentCalibration& procedure, const std::vector<std::size_t>& entries, bool zeroOnly,
                       Dialogue& dialogue, const DeviceFailure& failure) {
  for (std::size_t entry : entries) {
    const CalibrationRangeEntry& range = procedure.ranges()[entry];
    procedure.Choose(entry, !zeroOnly);
    while (true) {
      if (failure.first) return Ended::Lost;
      if (!zeroOnly) {
        const std::string question =
            RangeLabel(range) + ": connect the reference resistor. Resistor [" + procedure.resistorText() + "]: ";
        const auto answer = dialogue.Ask(question);
        if (!answer) return dialogue.ended();
        const std::string_view typed = TrimBlanks(*answer);
        const CalibrationProblem problem = procedure.CheckResistor(typed.empty() ? procedure.resistorText() : typed);
        if (problem != CalibrationProblem::None) {
          dialogue.Problem(problem);
          continue;
        }
      } else if (dialogue.stopped()) {
        return Ended::Stopped;
      }
      const CalibrationProblem problem = procedure.Measure();
      if (failure.first) return Ended::Lost;
      // The new zero is kept; the gain needs the resistor again.
      if (problem == CalibrationProblem::None || zeroOnly) break;
      dialogue.Problem(problem);
    }
    dialogue.Tell(ValuesLine(range.range, procedure.ZeroText(), procedure.GainText()));
  }
  return Ended::Done;
}

// y or yes saves, n or no does not; anything else is asked again.
std::optional<bool> AskToSave(Dialogue& dialogue) {
  const std::string question = std::string(kSaveCalibrationQuestion) + " [y/n]: ";
  while (true) {
    const auto answer = dialogue.Ask(question);
    if (!answer) return std::nullopt;
    std::string word(TrimBlanks(*answer));
    std::ranges::transform(word, word.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    if (word == "y" || word == "yes") return true;
    if (word == "n" || word == "no") return false;
  }
}

int EndedEarly(std::ostream& err, Ended ended, const RunStop& stop) {
  if (ended == Ended::Stopped) return Fail(err, "calibration stopped by " + StopCause(stop.signal.load()) + "; nothing saved");
  return Fail(err, "the input ended before the calibration was done; nothing saved");
}

// ---- Signals and standard input ----------------------------------------------------------------

// SIGINT, SIGTERM and SIGHUP end the dialogue: the handler records the request and wakes the
// reader of standard input through a pipe, so a signal that comes just before the read begins is
// not lost. The instrument is then released and nothing is saved.
RunStop calibrateStop;
int wakeWrite = -1;
extern "C" void RequestCalibrateStop(int signal) {
  int none = 0;
  calibrateStop.signal.compare_exchange_strong(none, signal);
  calibrateStop.requested.store(true);
  if (wakeWrite >= 0) {
    const int saved = errno;
    (void)!::write(wakeWrite, "s", 1);
    errno = saved;
  }
}

// Standard input, read through poll beside the wake pipe: it ends when the input does, or when a
// stop request comes.
class StopAwareInput final : public std::streambuf {
 public:
  StopAwareInput(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return traits_type::eof();
      }
      if (fds[1].revents != 0) return traits_type::eof();
      if (fds[0].revents == 0) continue;
      const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return traits_type::eof();
      setg(buffer_, buffer_, buffer_ + got);
      return traits_type::to_int_type(*gptr());
    }
  }

 private:
  int fd_;
  int wakeFd_;
  char buffer_[4096];
};

bool PrepareStopOnSignals(int wake[2]) {
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  wakeWrite = wake[1];
  struct sigaction action {};
  action.sa_handler = RequestCalibrateStop;
  // Writes to the terminal go on after a signal; the wait for input is poll, which a signal
  // always interrupts, and the wake pipe covers the moment before it.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  return true;
}

}  // namespace

std::string RangeNameForTerminal(std::string_view driverName) {
  std::string ascii;
  for (char c : driverName) {
    if (c == '\xB1') {
      ascii += "+-";
    } else {
      ascii += c;
    }
  }
  return Windows1252ToUtf8(ascii);
}

void PrintCalibrateUsage(std::ostream& out) {
  out << "Usage: quellaris calibrate potential [--ranges LIST] [--passes N] [--yes] [--instrument CONNECTION]\n"
         "       quellaris calibrate current [--ranges LIST] [--zero-only] [--yes] [--instrument CONNECTION]\n"
         "Calibrates the instrument's potential or current ranges with quellari.ini and ombr.cal of the\n"
         "current directory, asking on the terminal, then offers to save ombr.cal there.\n"
         "  potential       for each range the zero step (0 V out) and the range step (80 % of full\n"
         "                  scale out), twice: measure the real potential at the electrodes and\n"
         "                  type it in millivolts\n"
         "  current         for each range the zero, then the gain on the reference resistor you\n"
         "                  connect (an empty answer takes the suggested one)\n"
         "  --ranges LIST   only these ranges, e.g. 0,2 (default: every range offered)\n"
         "  --passes N      potential: how often each range is done (1 or more)\n"
         "  --zero-only     current: measure the zeros only, asking nothing\n"
         "  --yes           save ombr.cal without asking\n"
         "  --instrument CONNECTION\n"
         "                  the instrument to calibrate (default: the one quellaris instrument show names)\n"
         "A bad answer is asked again. End of input or Ctrl+C (SIGTERM, SIGHUP) stops without saving.\n";
}

int RunCalibrateCommand(std::span<const std::string_view> args, std::istream& in, std::ostream& out,
                        std::ostream& err, const RunStop& stop, bool echo, CalibrationWait wait) {
  CalibrateOptions options;
  if (const auto done = ParseOptions(args, options, out, err)) return *done;

  Workspace workspace;
  if (const auto failed = StartWorkspaceHere(workspace, err)) return *failed;

  auto potentiostat = MakeCommandInstrument(options.instrument, err, kCalibrateHelp);
  if (!potentiostat) return potentiostat.error();
  // A device keeps a calibration of its own, by its id, beside the saved instrument choice.
  auto identity = UseCalibrationOf(workspace, **potentiostat, DirectoryOf(SavedInstrumentPath()));
  if (!identity) return Fail(err, CalibrationUseText(identity.error()));
  const std::string fileName =
      workspace.instrumentCalibrationPath().empty() ? std::string("ombr.cal") : workspace.instrumentCalibrationPath();
  if (auto opened = (*potentiostat)->Open(); !opened) {
    return Fail(err, MessageWithDetail(opened.error().message, opened.error().detail));
  }
  HeldInstrument held(**potentiostat);
  // The two procedures drive the modules' ranges one by one; a device is driven through its
  // module view, which keeps the first failure of the device for the end.
  DeviceFailure failure;
  Instrument deviceModules;
  Instrument* modules = nullptr;
  if (ModulePotentiostat* own = (*potentiostat)->Modules()) {
    modules = &own->modules();
  } else if (DeviceRun* device = (*potentiostat)->Device()) {
    deviceModules = MakeDeviceModules(*device, identity && *identity ? **identity : InstrumentIdentity{}, failure);
    modules = &deviceModules;
  }
  Instrument& instrument = *modules;
  Dialogue dialogue(in, out, err, stop, echo);

  std::string problem;
  CalibrationRecord result;
  Ended ended = Ended::Done;
  if (options.kind == Kind::Potential) {
    PotentialCalibration procedure(*instrument.dac, *instrument.ombr, workspace.calibration());
    const auto entries = ChosenEntries(procedure.ranges(), options.ranges, problem);
    if (!entries) return Usage(err, "calibrate potential: " + problem, kCalibrateHelp);
    procedure.Initialise();
    ended = CalibratePotential(procedure, *entries, options.passes, dialogue, failure);
    result = procedure.workingCopy();
  } else {
    instrument.adc->AdcInit();
    instrument.adc->AdcSetInput(workspace.display().adcInput, Real48::FromValueOrZero(kAdcInputLevel));
    CurrentCalibration procedure(*instrument.adc, *instrument.dac, *instrument.ombr, workspace.calibration(),
                                 std::move(wait));
    const auto entries = ChosenEntries(procedure.ranges(), options.ranges, problem);
    if (!entries) return Usage(err, "calibrate current: " + problem, kCalibrateHelp);
    procedure.Initialise();
    const std::string note = procedure.UncalibratedPotentialNote(!options.zeroOnly);
    if (!note.empty()) Say(err, "note: " + RangeNameForTerminal(note));
    ended = CalibrateCurrent(procedure, *entries, options.zeroOnly, dialogue, failure);
    result = procedure.workingCopy();
  }
  // Saving needs no instrument: it is free again while the last question waits.
  held.Release();
  // Readings of a device that went away are no calibration.
  if (failure.first) return Fail(err, MessageWithDetail(failure.first->message, failure.first->detail) + "; nothing saved");
  if (ended != Ended::Done) return EndedEarly(err, ended, stop);

  if (!options.yes) {
    const auto save = AskToSave(dialogue);
    if (!save) return EndedEarly(err, dialogue.ended(), stop);
    if (!*save) {
      dialogue.Tell(fileName + " not saved");
      return kExitOk;
    }
  }
  workspace.SetCalibration(result);
  if (auto written = workspace.WriteCalibration(result); !written) return Fail(err, written.error().Text());
  dialogue.Tell(fileName + " saved");
  return kExitOk;
}

int CalibrateCommand(const CommandCall& call) {
  if (&call.in != &std::cin) return RunCalibrateCommand(call.args, call.in, call.out, call.err, calibrateStop, true);
  int wake[2] = {-1, -1};
  if (!PrepareStopOnSignals(wake)) return Fail(call.err, "cannot prepare for signals: " + std::string(std::strerror(errno)));
  StopAwareInput buffer(STDIN_FILENO, wake[0]);
  std::istream input(&buffer);
  // A terminal shows what is typed already; a file or a pipe does not.
  const bool echo = ::isatty(STDIN_FILENO) != 1;
  return RunCalibrateCommand(call.args, input, call.out, call.err, calibrateStop, echo);
}

}  // namespace quellaris
