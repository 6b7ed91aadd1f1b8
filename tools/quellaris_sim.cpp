// quellaris-sim: looks at and changes the simulated instrument that Quellaris uses without hardware.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instrument/simulated/state_store.h"
#include "rodeostat_link.h"
#include "settings/quantity.h"

namespace quellaris {
namespace {

// Run also returns this when the store cannot be opened, read or updated, and when the output
// cannot be flushed.
constexpr int kBadValue = 1;
constexpr int kUsageError = 2;

const char kHelp[] =
    "Usage: quellaris-sim COMMAND [ARGUMENTS]\n"
    "Looks at and changes the simulated instrument that Quellaris uses when no hardware is present.\n"
    "\n"
    "Commands:\n"
    "  status                         modules, holders, timer channels, DAC, cell, errors and noise\n"
    "  plug MODULE | unplug MODULE    put a module in or take it out (adc, dac, ombr, timer)\n"
    "  hold MODULE NAME               let another program called NAME hold the module; for timer\n"
    "                                 the first free channel, timer:N channel N (1-4)\n"
    "  release MODULE                 free the module whoever holds it; timer frees every channel,\n"
    "                                 timer:N channel N\n"
    "  cell dummy                     the dummy cell\n"
    "  cell resistor VALUE            a plain resistor, e.g. \"100 kohm\", \"1 Mohm\", \"47 ohm\", \"100k\"\n"
    "  cell open                      nothing connected\n"
    "  errors on | errors off         built-in zero and gain errors of the ranges, or ideal ranges\n"
    "  errors set dac|current RANGE ZERO_VOLTS GAIN\n"
    "                                 set one range's error (DAC ranges 0-3, current ranges 0-7)\n"
    "  errors reset                   back to the built-in table\n"
    "  electrodes LIST                electrode counts the potentiostat offers, e.g. 2,3,4 or 2\n"
    "  noise SEED [RMS_VOLTS]         repeatable noise: its seed and, optionally, its rms level\n"
    "  voltmeter                      the potential really at the electrodes now, in volts\n"
    "  voltmeter mV                   the same in millivolts with 3 decimals, the number alone,\n"
    "                                 as quellaris calibrate potential asks for it\n"
    "  rodeostat --link PATH [--cell dummy|resistor|open] [--resistor VALUE]\n"
    "            [--variant TEXT] [--device-id N]\n"
    "                                 a Rodeostat emulator on a pseudo-terminal: PATH becomes a\n"
    "                                 symbolic link to it, the device rodeostat:PATH. It answers\n"
    "                                 the board's commands and runs its tests on the cell\n"
    "                                 (default dummy; a resistor is 100 kohm unless --resistor),\n"
    "                                 as the variant TEXT (default 10V_microAmpV0.2) with the\n"
    "                                 device id N (default 0). It prints \"rodeostat: PATH ->\n"
    "                                 /dev/pts/N\" and runs until SIGTERM, SIGINT or SIGHUP, then\n"
    "                                 removes PATH: the program on it sees the device unplugged.\n"
    "  --help                         this text\n"
    "\n"
    "The instrument lives in $QUELLARIS_INSTRUMENT_DIR, else $XDG_RUNTIME_DIR/quellaris,\n"
    "else /tmp/quellaris-UID.\n"
    "Exit status: 0 done, 1 bad value, unusable instrument directory, damaged state file or a\n"
    "Rodeostat link that cannot be made, 2 usage error.\n";

// What went wrong, and with which exit status.
struct Problem {
  int status;
  std::string message;
};

using Args = std::vector<std::string>;
using Outcome = Result<Done, Problem>;

// Usage is for a wrong number of words or an unknown command, Bad for a word that is in its place
// but has an unacceptable value. Both convert to any Result whose error is a Problem, so the
// parsers can return them directly.
Failure<Problem> Usage(std::string message) { return Failure{Problem{kUsageError, std::move(message)}}; }
Failure<Problem> Bad(std::string message) { return Failure{Problem{kBadValue, std::move(message)}}; }

// Changes ASCII letters only, whatever the locale. Other bytes pass through and the length stays
// the same, so a position in the result is also valid in the original text.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Gives an empty string when `from` is at or past the end.
std::string Join(const Args& args, std::size_t from, const char* separator) {
  std::string text;
  for (std::size_t i = from; i < args.size(); ++i) {
    if (i > from) text += separator;
    text += args[i];
  }
  return text;
}

std::string Number(double value) { return FormatSimValue(value); }

// Fixed decimals, without a "-0.000" for a value that rounds to zero.
std::string Fixed(double value, int decimals) {
  // Half a unit of the last decimal is the limit: with 3 decimals it is 0.0005, so -0.0004 becomes
  // 0 and prints as "0.000", while -0.0006 still prints as "-0.001".
  if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0;
  // The largest finite double has 309 digits before the point, so sign, point and the few decimals
  // used here fit as well.
  char buffer[400];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, written.ptr);
}

// Accepts digits alone: from_chars takes no blank and no plus sign, and no minus sign for an
// unsigned type. A number too large for 64 bits sets read.ec, and the pointer check turns down
// trailing text such as "12x".
std::optional<std::uint64_t> WholeNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
  if (read.ec != std::errc() || read.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Straight to the nearest double (no detour through long double, which could round twice), and
// the same in every locale.
std::optional<double> RealNumber(std::string_view text) {
  // from_chars does not take a leading plus, so it is removed here. What follows may not be a
  // minus, or "+-5" would be read as -5.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return std::nullopt;
  }
  double value = 0;
  const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
  // The isfinite check is needed because from_chars also reads "inf" and "nan" as numbers.
  if (read.ec != std::errc() || read.ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// ---- Modules ----------------------------------------------------------------------------------

const char* const kModuleNames[kSimModules] = {"adc", "dac", "ombr", "timer"};

struct ModuleArg {
  SimModule module;
  std::size_t channel = 0;  // 1..kTimerChannels for "timer:N", else 0
};

// Case does not matter. Plain "timer" gives channel 0, which hold takes as "the first free
// channel" and release as "every channel"; "timer:3" gives channel 3. Callers that work on whole
// modules pass channelAllowed false, and "timer:3" is then an unknown module.
Result<ModuleArg, Problem> ParseModule(const std::string& text, bool channelAllowed) {
  const std::string lower = Lower(text);
  for (std::size_t m = 0; m < kSimModules; ++m) {
    // The index becomes the enumerator, so kModuleNames must stay in the order of SimModule.
    if (lower == kModuleNames[m]) return ModuleArg{static_cast<SimModule>(m)};
  }
  if (channelAllowed && lower.rfind("timer:", 0) == 0) {
    // 6 is the length of "timer:". With nothing after the colon WholeNumber gets an empty text and
    // gives no value, so "timer:" is turned down like "timer:9".
    const auto channel = WholeNumber(std::string_view(lower).substr(6));
    if (!channel || *channel < 1 || *channel > kTimerChannels) {
      return Bad("timer channels are 1 to " + std::to_string(kTimerChannels) + ", not \"" + text.substr(6) + "\"");
    }
    return ModuleArg{SimModule::Timer, static_cast<std::size_t>(*channel)};
  }
  return Bad("unknown module \"" + text + "\": use adc, dac, ombr or timer" + (channelAllowed ? " (or timer:N)" : ""));
}

// An empty name means free. A recorded holder without a live name is shown as free too, with its
// process number, so the user can see why the module can be taken. Pid 0 marks a holder put there
// by the hold command, which has no process behind it: "Other program (outside)".
std::string Describe(const SimHolder& holder) {
  if (holder.name.empty()) return "free";
  const std::string live = LiveHolderName(holder);
  if (live.empty()) return "free (holder " + std::to_string(holder.pid) + " ended)";
  return live + (holder.pid == 0 ? " (outside)" : " (pid " + std::to_string(holder.pid) + ")");
}

// ---- Commands ---------------------------------------------------------------------------------

struct Command {
  // Checks the words and builds the change; the store is opened only when they are fine.
  std::optional<std::function<void(SimulatorState&)>> change;
  // Runs after a successful change (or, without a change, on the state as read).
  std::function<Outcome(const SimulatorState&, const StateStore&)> report;
};

using Parsed = Result<Command, Problem>;

// Leaving `change` empty makes Run read the state instead of updating it.
Parsed ReportOnly(std::function<Outcome(const SimulatorState&, const StateStore&)> report) {
  return Command{std::nullopt, std::move(report)};
}

// The message is made up before the change runs, so it suits only changes that cannot be refused
// once they see the state; HoldCommand builds its own Command for that reason. The text is
// captured by copy because the report runs after this function has returned.
Parsed ChangeSaying(std::function<void(SimulatorState&)> change, std::string said) {
  return Command{std::move(change), [said](const SimulatorState&, const StateStore&) -> Outcome {
                   std::printf("%s\n", said.c_str());
                   return Done{};
                 }};
}

Outcome PrintStatus(const SimulatorState& s, const std::string& path) {
  std::printf("instrument: %s\n", path.c_str());
  std::printf("modules:\n");
  for (std::size_t m = 0; m < kSimModules; ++m) {
    // The holders array has no entry for the timer, whose holders are kept per channel; the size
    // check keeps the index inside the array.
    const std::string holder = m < s.holders.size() ? Describe(s.holders[m]) : "see timer channels";
    std::printf("  %-6s %-10s %s\n", kModuleNames[m], s.present[m] ? "plugged" : "unplugged", holder.c_str());
  }
  std::printf("timer channels:\n");
  for (std::size_t c = 0; c < kTimerChannels; ++c)
    std::printf("  %zu      %s\n", c + 1, Describe(s.timerChannels[c]).c_str());
  std::printf("dac: output %s V, range %u\n", Number(s.dacOutput).c_str(), static_cast<unsigned>(s.dacRange));
  const std::string cell = s.cell == SimCell::Dummy      ? "dummy"
                           : s.cell == SimCell::Resistor ? "resistor " + Number(s.resistorOhms) + " ohm"
                                                         : "open";
  std::printf("cell: %s, %s\n", cell.c_str(), s.connected ? "connected" : "not connected");
  std::string supported;
  // to_string promotes the 8-bit count to int, so it prints as digits and not as a character.
  for (std::uint8_t count : s.supportedElectrodes) supported += (supported.empty() ? "" : ",") + std::to_string(count);
  std::printf("electrodes: %u (supported %s)\n", static_cast<unsigned>(s.electrodes), supported.c_str());
  std::printf("errors: %s\n", s.errorsOn ? "on" : "off");
  for (std::size_t r = 0; r < kDacRanges; ++r) {
    std::printf("  dac %zu      zero %s V, gain %s\n", r, Number(s.dacErrors[r].zero).c_str(),
                Number(s.dacErrors[r].gain).c_str());
  }
  for (std::size_t r = 0; r < kCurrentRanges; ++r) {
    std::printf("  current %zu  zero %s V, gain %s\n", r, Number(s.currentErrors[r].zero).c_str(),
                Number(s.currentErrors[r].gain).c_str());
  }
  // The cast matches %llu on platforms where a 64-bit integer is a different type.
  std::printf("noise: seed %llu, %s V rms\n", static_cast<unsigned long long>(s.noiseSeed),
              Number(s.noiseVolts).c_str());
  return Done{};
}

// Changes only the presence of the module; its holder stays recorded, so unplugging does not
// release it.
Parsed PlugCommand(const Args& args, bool plug) {
  if (args.size() != 2) return Usage(args[0] + " takes one module: adc, dac, ombr or timer");
  const auto module = ParseModule(args[1], false);
  if (!module) return Failure{module.error()};
  const auto m = static_cast<std::size_t>(module->module);
  return ChangeSaying([m, plug](SimulatorState& s) { s.present[m] = plug; },
                      std::string(kModuleNames[m]) + (plug ? " plugged in" : " unplugged"));
}

// Everything after the module is the name, so it needs no quotes: "hold dac Other program" gives
// "Other program".
Parsed HoldCommand(const Args& args) {
  if (args.size() < 3) return Usage("hold takes a module and a name, e.g. hold dac Other program");
  const auto module = ParseModule(args[1], true);
  if (!module) return Failure{module.error()};
  const std::string name = Join(args, 2, " ");
  // Reached when the name is given as an empty quoted word, which still counts as an argument.
  if (name.empty()) return Bad("the holder's name is empty");
  if (name.size() > kSimHolderNameLimit) return Bad("the holder's name is longer than 255 bytes");
  // PrintStatus puts each holder within one line of its output, which a line break would split.
  if (name.find('\n') != std::string::npos) return Bad("the holder's name holds a line break");

  // Set by the change, which alone sees the state under the lock.
  auto problem = std::make_shared<std::optional<Problem>>();
  // The change and the report are separate functions that run after this one has returned. Shared
  // ownership lets the change leave its result where the report finds it; references to locals
  // would dangle by then.
  auto taken = std::make_shared<std::string>();
  const ModuleArg target = *module;
  // Sets either `problem` or `taken`, and alters the state only in the second case. It has no
  // return value to refuse with, so a refusal reaches the user through the report, which must
  // therefore run after it.
  auto change = [target, name, problem, taken](SimulatorState& s) {
    // Pid 0 is what Describe shows as "(outside)".
    const SimHolder outside{name, 0, 0};
    // Returns nothing, so "return busy(...)" records the problem and leaves the change in one
    // statement.
    auto busy = [&](const SimHolder& h, const std::string& what) {
      *problem = Problem{kBadValue, what + " is held by " + Describe(h) + "; release it first"};
    };
    if (target.module != SimModule::Timer) {
      const auto m = static_cast<std::size_t>(target.module);
      // Asks for a live holder and not merely a recorded one, so a module whose holder has ended
      // can be taken without a release first.
      if (!LiveHolderName(s.holders[m]).empty()) return busy(s.holders[m], kModuleNames[m]);
      s.holders[m] = outside;
      *taken = kModuleNames[m];
      return;
    }
    if (target.channel != 0) {
      // Channels are numbered from 1 for the user and from 0 in the array.
      SimHolder& channel = s.timerChannels[target.channel - 1];
      if (!LiveHolderName(channel).empty()) return busy(channel, "timer channel " + std::to_string(target.channel));
      channel = outside;
      *taken = "timer channel " + std::to_string(target.channel);
      return;
    }
    // Takes the lowest channel without a live holder: with channel 1 held and channel 2 left by an
    // ended process, it overwrites channel 2.
    for (std::size_t c = 0; c < kTimerChannels; ++c) {
      if (LiveHolderName(s.timerChannels[c]).empty()) {
        s.timerChannels[c] = outside;
        *taken = "timer channel " + std::to_string(c + 1);
        return;
      }
    }
    *problem = Problem{kBadValue, "every timer channel is held; release one first"};
  };
  return Command{change, [problem, taken, name](const SimulatorState&, const StateStore&) -> Outcome {
                   // A set problem becomes the command's failure here, although the update as such
                   // went through; `taken` is empty in that case.
                   if (*problem) return Failure{**problem};
                   std::printf("%s held by %s\n", taken->c_str(), name.c_str());
                   return Done{};
                 }};
}

// Does not ask who holds the module or whether anybody does, so releasing a free one succeeds with
// the same message.
Parsed ReleaseCommand(const Args& args) {
  if (args.size() != 2) return Usage("release takes one module: adc, dac, ombr, timer or timer:N");
  const auto module = ParseModule(args[1], true);
  if (!module) return Failure{module.error()};
  const ModuleArg target = *module;
  if (target.module != SimModule::Timer) {
    const auto m = static_cast<std::size_t>(target.module);
    return ChangeSaying([m](SimulatorState& s) { s.holders[m] = SimHolder{}; },
                        std::string(kModuleNames[m]) + " released");
  }
  if (target.channel != 0) {
    // The channel is 1 or more here, as 0 was ruled out above, so c - 1 stays inside the array.
    return ChangeSaying([c = target.channel](SimulatorState& s) { s.timerChannels[c - 1] = SimHolder{}; },
                        "timer channel " + std::to_string(target.channel) + " released");
  }
  return ChangeSaying([](SimulatorState& s) { s.timerChannels.fill(SimHolder{}); }, "every timer channel released");
}

// Dummy and open leave the stored resistance as it was; only the resistor form writes it.
Parsed CellCommand(const Args& args) {
  if (args.size() < 2) return Usage("cell takes dummy, resistor VALUE or open");
  const std::string kind = Lower(args[1]);
  if (kind == "dummy" || kind == "open") {
    if (args.size() != 2) return Usage("cell " + kind + " takes nothing more");
    const SimCell cell = kind == "dummy" ? SimCell::Dummy : SimCell::Open;
    return ChangeSaying([cell](SimulatorState& s) { s.cell = cell; }, "cell " + kind);
  }
  if (kind != "resistor") return Bad("unknown cell \"" + args[1] + "\": use dummy, resistor VALUE or open");
  if (args.size() < 3) return Usage("cell resistor takes a value, e.g. cell resistor 100 kohm");
  // Joins the words again, so that 100 kohm works with and without quotes.
  const std::string text = Join(args, 2, " ");
  const auto ohms = ParseResistance(text);
  // A value that did not parse is ruled out before it is read; zero and negative resistances get
  // the same message.
  if (!ohms || ohms->Value() <= 0) {
    return Bad("\"" + text + "\" is not a resistance above 0 with a unit (ohm, k, kohm, M, Mohm, G, Gohm)");
  }
  // Converted once, so that the message shows the very value that is stored.
  const auto value = static_cast<double>(ohms->Value());
  return ChangeSaying(
      [value](SimulatorState& s) {
        s.cell = SimCell::Resistor;
        s.resistorOhms = value;
      },
      "cell resistor " + Number(value) + " ohm");
}

Parsed ErrorsCommand(const Args& args) {
  if (args.size() < 2) return Usage("errors takes on, off, set or reset");
  const std::string what = Lower(args[1]);
  if (what == "on" || what == "off" || what == "reset") {
    if (args.size() != 2) return Usage("errors " + what + " takes nothing more");
    if (what == "reset") {
      return ChangeSaying(
          [](SimulatorState& s) {
            // Only the two tables are taken from the defaults. Whether errors are on stays as it
            // was, so "errors off" followed by "errors reset" leaves them off.
            const SimulatorState fresh = SimulatorState::Defaults();
            s.dacErrors = fresh.dacErrors;
            s.currentErrors = fresh.currentErrors;
          },
          "errors back to the built-in table");
    }
    const bool on = what == "on";
    return ChangeSaying([on](SimulatorState& s) { s.errorsOn = on; }, "errors " + what);
  }
  if (what != "set") return Bad("unknown errors command \"" + args[1] + "\": use on, off, set or reset");
  // The number of words is checked before any of them is read, so args[2] to args[5] exist below.
  if (args.size() != 6) return Usage("errors set takes dac or current, a range, a zero in volts and a gain");

  const std::string table = Lower(args[2]);
  if (table != "dac" && table != "current") return Bad("errors set takes dac or current, not \"" + args[2] + "\"");
  const bool dac = table == "dac";
  // The table decides the limit, which is itself one past the last range: with 4 DAC ranges, 3 is
  // accepted and 4 is turned down.
  const std::size_t ranges = dac ? kDacRanges : kCurrentRanges;
  const auto range = WholeNumber(args[3]);
  if (!range || *range >= ranges) {
    return Bad(table + " ranges are 0 to " + std::to_string(ranges - 1) + ", not \"" + args[3] + "\"");
  }
  const auto zero = RealNumber(args[4]);
  // A zero error may have either sign, while the gain below must be positive.
  if (!zero) return Bad("the zero \"" + args[4] + "\" is not a number of volts");
  const auto gain = RealNumber(args[5]);
  if (!gain || *gain <= 0) return Bad("the gain \"" + args[5] + "\" is not a number above 0");
  // Everything the change needs is captured by value, as the words in `args` are no longer
  // consulted when it runs.
  const SimRangeError error{*zero, *gain};
  const auto r = static_cast<std::size_t>(*range);
  return ChangeSaying(
      [dac, r, error](SimulatorState& s) { (dac ? s.dacErrors[r] : s.currentErrors[r]) = error; },
      table + " range " + std::to_string(r) + ": zero " + Number(error.zero) + " V, gain " + Number(error.gain));
}

Parsed ElectrodesCommand(const Args& args) {
  if (args.size() < 2) return Usage("electrodes takes a list such as 2,3,4");
  // "2, 3" typed with a blank arrives as two words.
  const std::string list = Join(args, 1, "");
  auto counts = ParseElectrodeList(list);
  // The parser's own reason follows the list as it was joined, without blanks.
  if (!counts) return Bad("\"" + list + "\": " + counts.error());
  std::vector<std::uint8_t> sorted = std::move(*counts);
  // Sorted so that the state and the message list the counts in ascending order, however they were
  // typed: "4,2" is kept as 2,4.
  std::sort(sorted.begin(), sorted.end());
  std::string said;
  for (std::uint8_t count : sorted) said += (said.empty() ? "" : ",") + std::to_string(count);
  return ChangeSaying([sorted](SimulatorState& s) { s.supportedElectrodes = sorted; }, "electrodes supported: " + said);
}

Parsed NoiseCommand(const Args& args) {
  if (args.size() < 2 || args.size() > 3) return Usage("noise takes a seed and, optionally, an rms level in volts");
  const auto seed = WholeNumber(args[1]);
  if (!seed) return Bad("the seed \"" + args[1] + "\" is not a whole number 0 or more");
  // Stays empty when no level is given, and the change then keeps the level already in the state.
  std::optional<double> rms;
  if (args.size() == 3) {
    rms = RealNumber(args[2]);
    // The missing value is tested first, so *rms is read only when there is one. A level of 0 is
    // accepted.
    if (!rms || *rms < 0) return Bad("the rms level \"" + args[2] + "\" is not a number of volts, 0 or more");
  }
  return ChangeSaying(
      [seed = *seed, rms](SimulatorState& s) {
        s.noiseSeed = seed;
        if (rms) s.noiseVolts = *rms;
      },
      "noise seed " + std::to_string(*seed) + (rms ? ", " + Number(*rms) + " V rms" : std::string()));
}

// Needs at least one word, which Run makes sure of. Command names must match exactly in lower
// case, unlike the module, cell and errors words, which go through Lower. Nothing is changed or
// printed here; the result only says what Run is to do.
Parsed ParseCommand(const Args& args) {
  const std::string& name = args[0];
  if (name == "voltmeter") {
    // Millivolts come without their unit, so the reading can be typed (or piped) as it is.
    const bool millivolts = args.size() == 2 && Lower(args[1]) == "mv";
    // One word is the plain form; two words pass only when the second is mV in any case, and
    // everything else is a usage error.
    if (args.size() != 1 && !millivolts) return Usage("voltmeter takes no arguments, or mV");
    return ReportOnly([millivolts](const SimulatorState& s, const StateStore&) -> Outcome {
      if (millivolts) {
        // Scaled before rounding, so the last digit is a microvolt: 0.1234567 V prints as 123.457.
        // The form in volts below resolves the same microvolt with its 6 decimals.
        std::printf("%s\n", Fixed(s.ElectrodeVolts() * 1000.0, 3).c_str());
      } else {
        std::printf("%s V\n", Fixed(s.ElectrodeVolts(), 6).c_str());
      }
      return Done{};
    });
  }
  if (name == "status") {
    if (args.size() != 1) return Usage(name + " takes no arguments");
    // The path is known only once the store is open, which is why reports are handed the store
    // beside the state.
    return ReportOnly([](const SimulatorState& s, const StateStore& store) { return PrintStatus(s, store.path()); });
  }
  if (name == "plug" || name == "unplug") return PlugCommand(args, name == "plug");
  if (name == "hold") return HoldCommand(args);
  if (name == "release") return ReleaseCommand(args);
  if (name == "cell") return CellCommand(args);
  if (name == "errors") return ErrorsCommand(args);
  if (name == "electrodes") return ElectrodesCommand(args);
  if (name == "noise") return NoiseCommand(args);
  return Usage("unknown command \"" + name + "\" (see quellaris-sim --help)");
}

// Writes to stderr, so that a program reading the output of voltmeter never takes a message for a
// reading. It returns the status, which lets callers leave with "return Fail(...)".
int Fail(const Problem& problem) {
  std::fprintf(stderr, "quellaris-sim: %s\n", problem.message.c_str());
  return problem.status;
}

// Parses the words, opens the store, changes or reads the state, then reports; the first step that
// fails decides the exit status and ends the run.
int Run(const Args& args) {
  if (args.empty()) return Fail({kUsageError, "no command given (see quellaris-sim --help)"});
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  // Handled before ParseCommand because it has options of its own and keeps running, where the
  // other commands make one change or report. --help anywhere among its words prints the text
  // instead of starting it.
  if (args[0] == "rodeostat") {
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    return RunRodeostatLink(args);
  }
  auto command = ParseCommand(args);
  if (!command) return Fail(command.error());

  auto store = StateStore::Open();
  if (!store) return Fail({kBadValue, store.error()});
  // Both ways give a state, so the report below need not know whether anything was changed.
  auto state = command->change ? store->TryUpdate(*command->change) : store->TryRead();
  if (!state) return Fail({kBadValue, state.error()});
  auto reported = command->report(*state, *store);
  if (!reported) return Fail(reported.error());
  // printf only fills a buffer, so a full disk or a closed output may show up no earlier than this
  // flush. By then a change has already been made, so this failure does not mean that the state is
  // as before.
  return std::fflush(stdout) == 0 ? 0 : Fail({kBadValue, "cannot write the output"});
}

}  // namespace
}  // namespace quellaris

// Leaves out the program's name, so args[0] is the command.
int main(int argc, char** argv) { return quellaris::Run(quellaris::Args(argv + 1, argv + argc)); }
