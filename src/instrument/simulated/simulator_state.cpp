/*
 * Turns the simulated instrument's state into lines of text and back, and works out the voltage at
 * its electrodes. One table, built by MakeFields, pairs each key with a writer and a reader:
 * Serialise walks it in order, and Parse finds the entry for a line through FieldsByKey. A member
 * of SimulatorState without an entry there is not saved. Parse starts from Defaults() and lets
 * each line overwrite its own field, so a missing line leaves the default. StateStore reports a
 * refused text as a damaged file, so whatever a writer produces must be something its reader
 * accepts.
 */
#include "instrument/simulated/simulator_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "instrument/simulated/sim_text.h"

namespace quellaris {

using namespace sim_text;

namespace {

std::string FormatDouble(double value) { return FormatSimValue(value); }

// ---- The fields of the file -------------------------------------------------------------------

using FieldResult = Result<Done, std::string>;

// One entry of the table. The key must be printable ASCII without blanks and must not start with
// '#', or Parse could not find it again.
struct Field {
  std::string key;
  // Gives the value only; Serialise adds the key, the blank and the newline, so the value itself
  // must not contain a newline.
  std::function<std::string(const SimulatorState&)> write;
  // Gets the text after the one blank that follows the key. It either stores the value or gives a
  // reason and leaves the state as it was.
  std::function<FieldResult(std::string_view, SimulatorState&)> read;
};

FieldResult Refuse(std::string reason) { return Failure{std::move(reason)}; }

// Gives nothing for a missing number, a bad one, or extra words after it ("1.5 2"), so callers
// give one reason for all three.
std::optional<double> OneDouble(std::string_view value) {
  const auto words = Words(value);
  if (words.size() != 1) return std::nullopt;
  return ReadDouble(words[0]);
}

// A flag as "0" or "1"; `flag` picks it out of a state, const or not.
template <class Pick>
Field FlagField(std::string key, Pick flag) {
  // The same `flag` is called with a const state here and a mutable one in the reader, so it must
  // be generic and return a reference: with a copy, the assignment in the reader would not
  // compile.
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
  // A newline inside the name would end the line early, and Parse would take the rest of the name
  // for another key.
  std::string name = holder.name.substr(0, holder.name.find('\n'));
  // ReadHolder refuses a longer name, so without this cut one long name would make the whole text
  // unreadable.
  if (name.size() > kSimHolderNameLimit) name.resize(kSimHolderNameLimit);
  std::string text = FormatInt(holder.pid) + " " + FormatInt(holder.startTime);
  if (!name.empty()) text += " " + name;
  return text;
}

// Splits at the first two blanks by hand, since splitting into words would lose the blanks inside
// a name. "412 98765 my app" gives pid 412, start time 98765 and the name "my app"; "412 98765"
// gives an empty name, which is how WriteHolder writes one.
FieldResult ReadHolder(std::string_view value, SimHolder& holder) {
  const std::size_t pidEnd = value.find(' ');
  const std::string_view pidText = value.substr(0, pidEnd);
  const std::string_view rest = pidEnd == std::string_view::npos ? std::string_view() : value.substr(pidEnd + 1);
  const std::size_t startEnd = rest.find(' ');
  const std::string_view startText = rest.substr(0, startEnd);
  const std::string_view name = startEnd == std::string_view::npos ? std::string_view() : rest.substr(startEnd + 1);

  const auto pid = ReadInt<std::int64_t>(pidText);
  // The number is read as signed, so a negative one has to be refused here. This comes before the
  // check for a missing start time, so the reason names the first part that is wrong.
  if (!pid || *pid < 0) return Refuse("expected a process number (0 or more) first");
  if (pidEnd == std::string_view::npos) return Refuse("expected a start time after the process number");
  const auto start = ReadInt<std::uint64_t>(startText);
  if (!start) return Refuse("expected a start time after the process number");
  if (name.size() > kSimHolderNameLimit) {
    return Refuse("the name is longer than " + FormatInt(kSimHolderNameLimit) + " bytes");
  }
  // Assigned only after every part has passed, so a refusal leaves the holder untouched.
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

// Joins the counts without blanks, because the reader takes the list as a single word. The list
// must hold at least one count: ParseElectrodeList refuses an empty one.
std::string WriteElectrodes(const std::vector<std::uint8_t>& counts) {
  std::string text;
  for (std::uint8_t count : counts) {
    if (!text.empty()) text += ",";
    text += FormatInt(static_cast<unsigned>(count));
  }
  return text;
}

// Used for writing and, by comparison, for reading, so the two cannot drift apart. A new cell
// needs a case here and a place in the list that the "cell" reader tries.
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

// Indexed by SimModule value, so the order must follow that enum. The words are part of the keys
// in saved files; after a change, old lines would be skipped as unknown.
const char* const kModuleKeys[kSimModules] = {"adc", "dac", "ombr", "timer"};

// The order here is the order of the lines Serialise writes. No reader looks at another field, so
// Parse accepts the lines in any order. The lambdas capture their index by value because they
// outlive the loops.
std::vector<Field> MakeFields() {
  std::vector<Field> fields;
  for (std::size_t m = 0; m < kSimModules; ++m) {
    fields.push_back(FlagField(
        std::string("present.") + kModuleKeys[m], [m](auto& s) -> auto& { return s.present[m]; }));
  }

  // Stops before the timer, which has no holder of its own: its channels are claimed one by one in
  // the next loop.
  for (std::size_t m = 0; m < 3; ++m) {
    fields.push_back({std::string("holder.") + kModuleKeys[m],
                      [m](const SimulatorState& s) { return WriteHolder(s.holders[m]); },
                      [m](std::string_view value, SimulatorState& s) { return ReadHolder(value, s.holders[m]); }});
  }
  // Keys count channels from 1 and the array from 0, so "timer.1" is timerChannels[0] and
  // "timer.4" is timerChannels[3].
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
                      // Compared while still an unsigned int: narrowed to 8 bits first, 256 would
                      // become 0 and pass as a valid range.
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
                      // The range is checked before narrowing here too, or 258 would turn into 2
                      // electrodes.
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
                      // Zero is refused as well as negative values, unlike the noise level below,
                      // where 0 is accepted.
                      if (!ohms || *ohms <= 0) return Refuse("expected a resistance in ohms above 0");
                      s.resistorOhms = *ohms;
                      return Done{};
                    }});
  fields.push_back(FlagField(
      "errors.on", [](auto& s) -> auto& { return s.errorsOn; }));
  // Error keys use the range index as it is, from 0, unlike the timer channels.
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
                      // Read as a 64-bit integer, not through a double, which could not hold every
                      // seed above 2^53 exactly.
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

// Built once, on first use, and const from then on: FieldsByKey keeps pointers and views into
// these elements, which a change to the vector could leave dangling.
const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = MakeFields();
  return fields;
}

const std::unordered_map<std::string_view, const Field*>& FieldsByKey() {
  static const auto byKey = [] {
    std::unordered_map<std::string_view, const Field*> map;
    // Must be a reference, since the map stores the address of the entry and a view of its key.
    // With a duplicate key, emplace keeps the first entry, so the second would be written but
    // never read.
    for (const Field& field : Fields()) map.emplace(field.key, &field);
    return map;
  }();
  return byKey;
}

}  // namespace

std::string FormatSimValue(double value) {
  const double magnitude = std::fabs(value);
  // Without a forced format, to_chars picks the shorter form and would write 100000 as "1e+05" and
  // 0.00005 as "5e-05". Fixed notation is kept to this span so that very large or small values
  // don't become long rows of zeros; zero is named separately because it lies below the lower
  // bound.
  const bool plain = value == 0 || (magnitude >= 1e-6 && magnitude < 1e15);
  char buffer[64];
  const auto written = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                             : std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars adds no terminating null, so the end has to come from the returned pointer.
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
    // One character per item, so blanks and "02" are refused. So are an empty text and a trailing
    // comma: "2," leaves an empty item after the comma, where start equals the text's size and
    // substr is still valid.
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
  // Apart from the two error tables, the member initialisers stand. A plain SimulatorState has
  // zero 0 and gain 1 on each range, so it is ideal and not equal to this one.
  SimulatorState state;
  // Offsets of a few millivolts and gains a few tenths of a percent off, different on every
  // range, as a real instrument has them before calibration.
  state.dacErrors = {SimRangeError{+0.0021, 1.0023}, SimRangeError{-0.0034, 0.9971}, SimRangeError{+0.0040, 1.0035},
                     SimRangeError{-0.0065, 0.9962}};
  // One entry per current range, in index order. A missing entry would still compile and quietly
  // leave that range ideal.
  state.currentErrors = {SimRangeError{+0.0012, 1.0031}, SimRangeError{-0.0021, 0.9968}, SimRangeError{+0.0035, 1.0012},
                         SimRangeError{-0.0008, 0.9987}, SimRangeError{+0.0047, 1.0039}, SimRangeError{-0.0029, 0.9962},
                         SimRangeError{+0.0006, 1.0024}, SimRangeError{-0.0041, 0.9975}};
  return state;
}

// With errors on and range 0 of Defaults(), an output of 1 V gives 1 * 1.0023 + 0.0021 = 1.0044 V.
double SimulatorState::ElectrodeVolts() const {
  if (!connected) return 0;
  // Parse refuses a range this high, but dacRange is a public member that can be set directly, so
  // the test also guards the array index below.
  if (!errorsOn || dacRange >= kDacRanges) return dacOutput;
  const SimRangeError& error = dacErrors[dacRange];
  return dacOutput * error.gain + error.zero;
}

// Writes each field even when it has its default value, so a later change of defaults does not
// alter a saved state. Parse skips the first line because of its '#'.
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
    // The last line may lack its newline; start then becomes size + 1, which ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    // Counted before blank lines and comments are skipped, so a reason names the line as an editor
    // shows it.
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
    // A line that starts with a blank has an empty key and is skipped here too. Skipped lines are
    // not kept in the state, so Serialise does not write them back.
    if (found == byKey.end()) continue;
    // Drops exactly one blank, so further blanks reach the reader. A key alone gives an empty
    // value, which is left to the reader to judge.
    const std::string_view value = keyEnd < line.size() ? line.substr(keyEnd + 1) : std::string_view();
    // Readers fill the local state, so a refusal discards the lines already read and the caller
    // never gets half a state. If a key appears twice, the later line wins.
    if (auto read = found->second->read(value, state); !read) {
      return Failure{"line " + FormatInt(lineNumber) + " (" + found->second->key + "): " + read.error()};
    }
  }
  return state;
}

}  // namespace quellaris
