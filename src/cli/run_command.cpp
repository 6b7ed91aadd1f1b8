#include "cli/run_command.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "cli/command_report.h"
#include "cli/typed_texts.h"
#include "cli/workspace_here.h"
#include "document/instrument_calibration.h"
#include "document/run_session.h"
#include "document/workspace.h"
#include "files/experiment_file.h"
#include "files/text_export.h"
#include "cli/instrument_option.h"
#include "instrument/instrument.h"
#include "instrument/module_potentiostat.h"
#include "instrument/registry.h"
#include "measure/parameter_rules.h"
#include "measure/run_engine.h"
#include "measure/run_journal.h"
#include "measure/run_report.h"
#include "platform/file_access.h"
#include "platform/message_catalogue.h"
#include "platform/realtime.h"
#include "platform/text_codec.h"
#include "settings/format_fixed.h"
#include "settings/quantity.h"
#include "settings/settings_file.h"

namespace quellaris {

namespace {

struct RunOptions {
  std::optional<std::string> out;
  std::optional<std::string> txt;
  std::optional<std::string> method;
  std::optional<std::string> potential;
  std::optional<std::string> periodMs;
  std::optional<std::string> timeMin;
  std::optional<std::string> timeMax;
  std::optional<std::string> currentMin;
  std::optional<std::string> currentMax;
  std::optional<std::string> electrodes;
  std::optional<std::string> realtime;
  std::optional<std::string> instrument;  // --instrument, as typed
  bool overwrite = false;
};

// A wrong word of `run` points to the run's own help, which lists its options.
constexpr std::string_view kRunHelp = "quellaris run --help";

// A bad value is the command line's fault when it was typed there, the settings file's otherwise.
// `why`, when known, follows the value.
int BadValue(std::ostream& err, Message message, bool typed, const std::string& shown, const std::string& why = {}) {
  Say(err, std::string(MessageText(message)) + " (" + shown + (why.empty() ? "" : ": " + why) + ")");
  return typed ? kExitUsage : kExitFailure;
}

std::optional<std::string>* OptionSlot(RunOptions& options, std::string_view name) {
  if (name == "--out") return &options.out;
  if (name == "--txt") return &options.txt;
  if (name == "--method") return &options.method;
  if (name == "--potential") return &options.potential;
  if (name == "--period-ms") return &options.periodMs;
  if (name == "--time-min") return &options.timeMin;
  if (name == "--time-max") return &options.timeMax;
  if (name == "--current-min") return &options.currentMin;
  if (name == "--current-max") return &options.currentMax;
  if (name == "--electrodes") return &options.electrodes;
  if (name == "--realtime") return &options.realtime;
  return nullptr;
}

// An exit status when parsing ends the command (help, or a usage error), nothing to go on.
std::optional<int> ParseOptions(std::span<const std::string_view> args, RunOptions& options, std::ostream& out,
                                std::ostream& err) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view name = args[i];
    if (name == "--help" || name == "-h") {
      PrintRunUsage(out);
      return kExitOk;
    }
    if (name == "--overwrite") {
      if (options.overwrite) return Usage(err, "run: --overwrite given twice", kRunHelp);
      options.overwrite = true;
      continue;
    }
    std::string problem;
    switch (ReadInstrumentOption(args, i, options.instrument, problem)) {
      case OptionRead::Taken:
        continue;
      case OptionRead::Wrong:
        return Usage(err, "run: " + problem, kRunHelp);
      case OptionRead::NotThis:
        break;
    }
    std::optional<std::string>* slot = OptionSlot(options, name);
    if (slot == nullptr) return Usage(err, "run: unknown argument '" + std::string(name) + "'", kRunHelp);
    if (i + 1 >= args.size()) return Usage(err, "run: " + std::string(name) + " needs a value", kRunHelp);
    if (slot->has_value()) return Usage(err, "run: " + std::string(name) + " given twice", kRunHelp);
    *slot = std::string(args[++i]);
  }
  return std::nullopt;
}

std::optional<unsigned> ParseCount(std::string_view typed) {
  const std::string_view text = WithoutOuterBlanks(typed);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Redraws the progress line on a terminal a few times a second from another thread, so the run's
// own thread never writes to the terminal.
class ProgressDisplay {
 public:
  ProgressDisplay(std::ostream& err, const RunSession& session)
      : err_(err), session_(session), planned_(static_cast<double>(session.plannedSeconds())),
        thread_([this] { Loop(); }) {}
  ~ProgressDisplay() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
    err_ << '\r' << ProgressLine(session_.elapsedSeconds(), planned_) << '\n' << std::flush;
  }
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      err_ << '\r' << ProgressLine(session_.elapsedSeconds(), planned_) << std::flush;
      wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_; });
    }
  }

  std::ostream& err_;
  const RunSession& session_;
  double planned_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;  // last: starts once everything it uses exists
};

// Who a device said it is, on one line: "Rodeostat 10V_microAmpV0.2, FW0.0.9, device id 7".
std::string IdentityText(const InstrumentIdentity& identity) {
  std::string text = identity.model;
  if (!identity.variant.empty()) text += " " + identity.variant;
  if (!identity.firmware.empty()) text += ", " + identity.firmware;
  if (!identity.deviceId.empty()) text += ", device id " + identity.deviceId;
  return text;
}

std::string Seconds(long double seconds) { return FormatFixed(seconds, 0, 6) + " s"; }
std::string Micros(double seconds) { return FormatFixed(seconds * 1e6L, 0, 1) + " us"; }

// A period in milliseconds with as many decimals as it needs ("0.1 ms", "0.0001 ms").
std::string PeriodMillisecondsText(const Real48& period) {
  return FormatTrimmed(period.Value() * 1000.0L, 6) + " ms";
}

// Whether two output names are one file: the same path, or (when both exist) the same inode.
bool SameOutput(const std::string& a, const std::string& b) {
  std::error_code ec;
  const std::filesystem::path pathA = std::filesystem::absolute(a, ec).lexically_normal();
  const std::filesystem::path pathB = std::filesystem::absolute(b, ec).lexically_normal();
  return (!ec && pathA == pathB) || IsSameFile(a, b);
}

// Why `path` cannot take what the run will write, checked before the run so that no run is made
// for nothing: the checks the write itself makes (its folder exists and lets us write, the target
// is a plain file we may replace), and an existing file only with --overwrite.
std::optional<std::string> OutputProblem(const std::string& path, bool overwrite) {
  if (path.empty()) return std::string("an empty name is no file to write");
  auto target = ResolveWriteTarget(path);
  if (!target) return target.error().Text();
  struct stat st {};
  if (!overwrite && ::stat(target->c_str(), &st) == 0) return path + " exists; --overwrite replaces it";
  return std::nullopt;
}

// How a run ended, for a script: complete and on time, stopped before the end of its time axis, or
// with samples not taken at their times (or not taken at all).
struct RunEnd {
  int status = kExitOk;
  int missing = 0;       // samples planned and not taken, in a run that was not stopped
  std::string outcome;   // the summary's last line, after "outcome: "
};

RunEnd JudgeRun(const RunPlan& plan, const RunResult& result) {
  RunEnd end;
  const int lastIndex = SampleIndexLimit(plan.timeAxis.maximum, plan.period);
  if (!result.interrupted && lastIndex >= 0) {
    const int planned = result.plannedSamples > 0 ? result.plannedSamples : lastIndex + 1;
    end.missing = std::max(0, planned - static_cast<int>(result.points.count()));
  }
  const bool late = result.quality.lateSamples > 0 || result.message == Message::PeriodTooShort || end.missing > 0;
  const RunReport report = MakeRunReport(plan, result);
  if (result.instrumentLost) {
    end.status = kExitFailure;
    end.outcome = "the instrument was lost";
  } else if (late) {
    end.status = kExitLate;
    end.outcome = "samples late or missing";
  } else if (result.interrupted || report.stoppedAtSampleLimit) {
    end.status = kExitStopped;
    end.outcome = "stopped early";
  } else {
    end.outcome = "complete and on time";
  }
  end.outcome += " (exit " + std::to_string(end.status) + ")";
  return end;
}

void PrintSummary(std::ostream& out, const std::string& instrumentLine, const RunResult& result,
                  const RunReport& report, const RunEnd& end, int stopSignal, const std::string& journalLine) {
  const RunQuality& q = result.quality;
  static const char* const variants[] = {"live", "plot", "fast"};
  out << "instrument: " << instrumentLine << '\n';
  out << "samples: " << result.points.count() << '\n';
  out << "variant: " << variants[static_cast<int>(result.variant)] << '\n';
  out << "planned: " << Seconds(q.plannedSeconds) << '\n';
  out << "elapsed: " << Seconds(q.elapsedSeconds) << '\n';
  if (q.deviceRun) {
    out << "sampled by: the instrument, on its own clock\n";
    out << "overloaded samples: " << q.overloadedSamples << " (a current at the range's full scale)\n";
  } else {
    out << "conversions per sample: min " << q.conversionsMin << ", mean " << FormatFixed(q.conversionsMean, 0, 1)
        << '\n';
    out << "overloaded samples: " << q.overloadedSamples << " (a conversion at the ADC's lowest or highest code)\n";
  }
  out << "late samples: " << q.lateSamples << " (more than one period after their time)\n";
  if (end.missing > 0) out << "missing samples: " << end.missing << " (planned and not taken)\n";
  if (q.lostSamples > 0) out << "lost samples: " << q.lostSamples << " (dropped by the instrument, not filled in)\n";
  out << "lateness: median " << Micros(q.latenessMedian) << ", p99 " << Micros(q.latenessP99) << ", max "
      << Micros(q.latenessMax) << '\n';
  out << "real-time: " << RealtimeText(q.realtime) << '\n';
  if (q.realtime.granted()) out << "sleeps: " << q.sleeps << " (the CPU given back between samples)\n";
  if (q.runCpu >= 0) out << "run thread: on CPU " << q.runCpu << ", its own for the run\n";
  if (!journalLine.empty()) out << "journal: " << journalLine << '\n';
  if (result.interrupted) out << "stopped: by " << StopCause(stopSignal) << '\n';
  if (report.stoppedAtSampleLimit) {
    out << "stopped: at the " << kMaxSampleIndex << "-sample limit, "
        << ShortDuration(report.limitSeconds, report.axisSeconds) << " of "
        << ShortDuration(report.axisSeconds, report.axisSeconds) << '\n';
  }
  if (result.message == Message::PeriodTooShort) out << "warning: " << MessageText(Message::PeriodTooShort) << '\n';
  if (result.instrumentLost) out << "error: " << MessageWithDetail(result.message, result.detail) << '\n';
  out << "outcome: " << end.outcome << '\n';
}

// SIGINT, SIGTERM and SIGHUP during `quellaris run` stop the measurement at once; what was measured
// is saved and the instrument released. The handler stays installed: a second signal asks again
// instead of killing the process with the cell still connected (SIGQUIT or SIGKILL still do).
RunStop runStop;
extern "C" void RequestStop(int signal) {
  int none = 0;
  runStop.signal.compare_exchange_strong(none, signal);
  runStop.requested.store(true);
}

void StopRunOnTerminationSignals() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  // Saving after the stop must not fail on an interrupted write.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace

int RunCommand(const CommandCall& call) {
  StopRunOnTerminationSignals();
  return RunRunCommand(call.args, call.out, call.err, runStop);
}

std::string StopCause(int signal) {
  switch (signal) {
    case 0:
      return "a stop request";
    case SIGINT:
      return "Ctrl+C (SIGINT)";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

void PrintRunUsage(std::ostream& out) {
  out << "Usage: quellaris run (--out FILE.qls | --txt FILE.txt | both) [--overwrite] [--method N]\n"
         "                     [--potential TEXT] [--period-ms X] [--time-min TEXT] [--time-max TEXT]\n"
         "                     [--current-min TEXT] [--current-max TEXT] [--electrodes N]\n"
         "                     [--realtime on|off] [--instrument CONNECTION]\n"
         "Measures with the working method of quellari.ini and the calibration of ombr.cal in the\n"
         "current directory (or their defaults); the options replace the method's values for this run.\n"
         "The samples go to --out (an experiment) and/or --txt (a text export); both are checked before\n"
         "the run, and a file that exists is replaced only with --overwrite.\n"
         "The period is at least 0.1 ms; typed values take u or \xC2\xB5 for micro (\"500 \xC2\xB5s\").\n"
         "Ctrl+C (or SIGTERM, SIGHUP) stops the run at once; what was measured is saved.\n"
         "The run asks for real-time scheduling and locked memory where the system allows them\n"
         "(--realtime off, or QUELLARIS_REALTIME=off in the environment: never); the summary says\n"
         "whether they were granted, and how much memory the run held locked.\n"
         "--instrument CONNECTION measures on that instrument (simulated, rodeostat:/dev/ttyACM0); without\n"
         "it QUELLARIS_INSTRUMENT, then the saved choice (quellaris instrument use), then simulated.\n"
         "A Rodeostat samples every 1 to 1000 ms in whole milliseconds, the first sample one period\n"
         "after the step, and keeps its calibration of its own (quellaris calibrate --instrument).\n"
         "The summary's first line names the instrument.\n"
         "While it runs, the samples are kept in a journal in $XDG_STATE_HOME/quellaris (default\n"
         "~/.local/state/quellaris), removed when they are written; after a crash\n"
         "quellaris recover OUT.qls writes them as an experiment.\n"
         "Exit status: 0 complete and on time; 1 an error (unreadable settings, instrument refused,\n"
         "output not writable or existing without --overwrite, or the instrument lost during the run:\n"
         "the samples before it are saved); 2 a wrong command line or value;\n"
         "3 stopped early (by a signal, or at the 16000-sample limit before the time maximum);\n"
         "4 samples late or missing (more than one period after their time, or the run more than\n"
         "5 % long). The samples are saved with 3 and 4.\n";
}

std::string ProgressLine(double elapsedSeconds, double plannedSeconds, int width) {
  const double share = plannedSeconds > 0 ? std::clamp(elapsedSeconds / plannedSeconds, 0.0, 1.0) : 1.0;
  const int cells = std::max(width, 0);
  const int filled = static_cast<int>(share * cells);
  std::string line = "[";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(cells - filled), '.');
  line += "] " + FormatFixed(share * 100, 3, 0) + "%  " + FormatFixed(elapsedSeconds, 0, 1) + " / " +
          FormatFixed(plannedSeconds, 0, 1) + " s";
  return line;
}

int RunRunCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err, RunStop& stop) {
  RunOptions options;
  if (const auto done = ParseOptions(args, options, out, err)) return *done;
  // A run takes time and the cell's state; samples that go nowhere are refused before it starts.
  if (!options.out && !options.txt) {
    return Usage(err, "run: --out FILE.qls or --txt FILE.txt is needed (or both): nothing would keep the samples",
                 kRunHelp);
  }
  if (options.out && options.txt && SameOutput(*options.out, *options.txt)) {
    return Usage(err, "run: --out and --txt name the same file", kRunHelp);
  }

  // The same document the window works on, started from the same files.
  Workspace workspace;
  if (const auto failed = StartWorkspaceHere(workspace, err)) return *failed;

  MethodRecord method = workspace.activeMethod();
  if (options.method) {
    const auto index = ParseCount(*options.method);
    const unsigned last = workspace.settings().lastMethod;
    if (!index || *index > last) return Usage(err, "run: --method takes 0.." + std::to_string(last), kRunHelp);
    method = workspace.settings().methods[*index];
  }

  const TypedAxisTexts timeTexts{options.timeMin, options.timeMax, method.timeMinText, method.timeMaxText};
  const std::optional<AxisRange> timeAxis = PutTypedAxis(timeTexts, ParseTimeAxis);
  const bool timeTyped = options.timeMin || options.timeMax;
  if (!timeAxis) {
    return BadValue(err, Message::InvalidTime, timeTyped, ShownRefusedAxis(timeTexts, "s"));
  }
  // A negative maximum gives no sample at all (and 0 .. 0 s is no axis): there is nothing to measure.
  if (timeAxis->maximum.Value() < 0) {
    return BadValue(err, Message::InvalidTime, timeTyped, ShownAxis(timeTexts),
                    "a run needs a maximum of 0 or more");
  }
  const TypedAxisTexts currentTexts{options.currentMin, options.currentMax, method.currentMinText,
                                    method.currentMaxText};
  if (!PutTypedAxis(currentTexts, ParseCurrentAxis)) {
    return BadValue(err, Message::InvalidCurrent, options.currentMin || options.currentMax,
                    ShownRefusedAxis(currentTexts, "uA"));
  }
  std::optional<Real48> potential;
  if (PutTypedText(method.potentialText, options.potential)) potential = ParsePotential(method.potentialText.view());
  if (!potential) {
    return BadValue(err, Message::InvalidPotential, options.potential.has_value(),
                    ShownText(options.potential, method.potentialText),
                    MissingUnitHint(method.potentialText.view(), "the potential", "mV"));
  }

  if (options.periodMs) {
    const std::string typed(WithoutOuterBlanks(*options.periodMs));
    const auto period = PeriodFromMillisecondsText(typed);
    if (!period) return BadValue(err, Message::InvalidPeriod, true, *options.periodMs + " ms");
    method.period = *period;
  } else if (!(method.period.Value() > 0)) {
    return BadValue(err, Message::InvalidPeriod, false, FormatFixed(method.period.Value() * 1000, 0, 3) + " ms");
  }
  // Samples closer than this are not taken at their times, and would be stored as if they were.
  if (PeriodTooShortToPace(method.period)) {
    return BadValue(err, Message::InvalidPeriod, options.periodMs.has_value(),
                    options.periodMs ? *options.periodMs + " ms" : PeriodMillisecondsText(method.period),
                    "shorter than " + PeriodMillisecondsText(*Real48::FromValue(kShortestRunPeriod)) +
                        ", the shortest period a run keeps");
  }

  std::uint8_t electrodes = workspace.display().electrodeCount;
  if (options.electrodes) {
    const auto count = ParseCount(*options.electrodes);
    if (!count || *count > 255) return BadValue(err, Message::ElectrodeError, true, *options.electrodes);
    electrodes = static_cast<std::uint8_t>(*count);
  }

  bool realtime = true;
  if (options.realtime) {
    if (*options.realtime != "on" && *options.realtime != "off") {
      return Usage(err, "run: --realtime takes on or off", kRunHelp);
    }
    realtime = *options.realtime == "on";
  } else {
    const RealtimeDefault choice = ReadRealtimeDefault(std::getenv("QUELLARIS_REALTIME"));
    if (!choice.problem.empty()) Say(err, "warning: " + choice.problem);
    realtime = choice.on;
  }

  // Where the samples go is known to take them before the run, not found unwritable after it.
  for (const std::optional<std::string>* target : {&options.out, &options.txt}) {
    if (!target->has_value()) continue;
    if (auto problem = OutputProblem(**target, options.overwrite)) return Fail(err, *problem);
  }

  if (TooManyPoints(*timeAxis, method.period)) {
    Say(err, std::string("warning: ") + MessageText(Message::TooManyPoints) + " (the run stops at sample " +
                 std::to_string(kMaxSampleIndex) + ": " +
                 ShortDuration(kMaxSampleIndex * method.period.Value(), timeAxis->maximum.Value()) + " of " +
                 ShortDuration(timeAxis->maximum.Value(), timeAxis->maximum.Value()) + ")");
  }

  InstrumentChoice choice;
  if (const auto refused = ChooseCommandInstrument(options.instrument, err, choice, kRunHelp)) return *refused;
  auto made = MakePotentiostat(choice.connection);
  if (!made) return Fail(err, made.error());
  Potentiostat& instrument = **made;
  std::string instrumentLine = choice.connection;
  // Nothing is sent to an instrument that cannot run the period.
  if (auto problem = instrument.PeriodProblem(method.period.Value())) {
    return BadValue(err, Message::InvalidPeriod, options.periodMs.has_value(),
                    options.periodMs ? *options.periodMs + " ms" : PeriodMillisecondsText(method.period), *problem);
  }
  // A device takes its first sample one period after the step: a shorter time axis holds none, and
  // the run would only switch the cell on and off.
  if (auto problem = NoSampleProblem(instrument, SampleIndexLimit(timeAxis->maximum, method.period), method.period)) {
    return BadValue(err, Message::InvalidTime, timeTyped, ShownAxis(timeTexts), *problem);
  }
  // A device says who it is before it measures: its calibration is its own, kept by its id.
  auto identity = UseCalibrationOf(workspace, instrument, DirectoryOf(SavedInstrumentPath()));
  if (!identity) return Fail(err, CalibrationUseText(identity.error()));
  if (*identity) instrumentLine += " (" + IdentityText(**identity) + ")";
  // An absent potentiostat supports no electrode count; the run then says the system is not ready.
  const bool absent = instrument.Modules() != nullptr && !instrument.Modules()->modules().ombr->OmbrPresent();
  if (!absent && !instrument.SupportsElectrodes(electrodes)) {
    return BadValue(err, Message::ElectrodeError, options.electrodes.has_value(), std::to_string(electrodes));
  }

  // Every text of the method parses now: it becomes the working method as it stands.
  if (!workspace.UseMethod(method)) {
    return BadValue(err, Message::InvalidPotential, false, ShownText(std::nullopt, method.potentialText));
  }
  workspace.SetElectrodeCount(electrodes);

  RunSessionSetup setup;
  setup.plan = workspace.MakeRunPlan();
  setup.realtime = realtime;
  setup.journalDirectory = JournalDirectory();
  setup.onJournalChange = [&err](const JournalHealth& health) { Say(err, "note: " + JournalChangeText(health)); };
  // No Escape key here: a stop comes as a signal, and that ends every variant.
  setup.interrupt = &stop.requested;
  setup.afterPreparation = [&err](const RunSession& session) {
    // Without a journal a crash loses the run; the run itself is still worth making.
    if (!session.journalProblem().empty()) {
      Say(err, "note: no run journal (" + session.journalProblem() + "); measuring on");
    }
  };
  RunSession session(workspace, instrument, std::move(setup));
  {
    std::optional<ProgressDisplay> progress;
    if (::isatty(STDERR_FILENO) == 1) progress.emplace(err, session);
    // The run has a thread of its own; this one stamps the method when the instrument is open, as
    // the window does, and then waits for the end. The run's scheduling goes with its thread.
    session.Start();
    session.Wait(RunSession::Answer::Prepare);
  }
  const RunResult& result = session.Finish();
  if (!session.journalFinishProblem().empty()) {
    Say(err, "note: the run journal is not whole (" + session.journalFinishProblem() + ")");
  }
  if (!result.opened) {
    return Fail(err, MessageWithDetail(result.message, result.detail));
  }

  bool written = true;
  if (options.out) {
    auto saved = workspace.SaveExperimentTo(*options.out);
    if (!saved) {
      Fail(err, saved.error().Text());
      written = false;
    }
  }
  if (options.txt) {
    auto exported = workspace.ExportTextTo(*options.txt);
    if (!exported) {
      Fail(err, exported.error().Text());
      written = false;
    }
  }
  const JournalWriter* journal = session.journal();
  if (journal) {
    // What was asked for is written: the journal has served. Otherwise it keeps the samples.
    if (written) {
      if (auto removed = session.RemoveJournal(); !removed) Say(err, "note: " + removed.error());
    } else {
      Say(err, "note: " + JournalHoldsText(journal->health()) + ", kept in " + journal->path() +
                   "; quellaris recover OUT.qls writes them as an experiment");
    }
  }
  const RunPlan& plan = session.plan();
  const RunEnd end = JudgeRun(plan, result);
  const std::string journalLine = journal ? JournalSummaryText(journal->health()) : std::string();
  PrintSummary(out, instrumentLine, result, MakeRunReport(plan, result), end, stop.signal.load(), journalLine);
  return written ? end.status : kExitFailure;
}

}  // namespace quellaris
