/*
 * Answers two commands about stored files: one describes a file on `out`, the other writes an
 * experiment's points as tab-separated text or CSV. For a description, Info reads the first two
 * bytes and the size, Recognise turns path, bytes and size into a FileKind, and the matching Info
 * function loads the file again in full and prints "name: value" lines or a table. For an export,
 * the format word or the output's ending picks Export or ExportAsCsv, and both refuse an output
 * that is the input before loading anything. The helpers share no state, and a failure comes back
 * as the exit status of Fail or Usage.
 */
#include "cli/file_commands.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calib/calibration_file.h"
#include "cli/command_report.h"
#include "cli/output_path.h"
#include "files/experiment_file.h"
#include "files/object_stream.h"
#include "files/csv_export.h"
#include "files/text_export.h"
#include "platform/file_access.h"
#include "platform/text_codec.h"
#include "settings/format_fixed.h"
#include "settings/settings_file.h"

namespace quellaris {

namespace {

// What Recognise can conclude; Unknown makes Info end with an error instead of trying a loader.
enum class FileKind { Experiment, Settings, Calibration, Unknown };

// Changes A to Z and leaves other bytes alone, so the result does not depend on the locale and the
// bytes of a UTF-8 name stay intact.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// By name first (whatever its letter case), then by content.
FileKind Recognise(const std::string& path, std::span<const std::uint8_t> start, std::uint64_t size) {
  // Takes the part after the last slash: "data/RUN.QLS" gives "run.qls". Without a slash
  // find_last_of returns npos, and npos + 1 wraps to 0, so the whole path is the name.
  const std::string name = Lower(std::string_view(path).substr(path.find_last_of('/') + 1));
  if (name == kSettingsFileName) return FileKind::Settings;
  if (name == kCalibrationFileName) return FileKind::Calibration;
  // The length test keeps a file called just ".qls" from counting as an experiment by name; it can
  // still be recognised by its content below.
  if (name.size() > 4 && name.ends_with(".qls")) return FileKind::Experiment;
  // The size test comes first because an empty or one-byte file yields fewer than two bytes to
  // index. This content test stands before the two size tests, so a file that starts like an
  // experiment is taken as one even when its length equals that of a record.
  if (start.size() >= 2 && start[0] == kPointCollectionType && start[1] == 0) return FileKind::Experiment;
  // The size must match exactly; a record under another name with one byte more or less ends as
  // Unknown.
  if (size == SettingsRecord::kSize) return FileKind::Settings;
  if (size == CalibrationRecord::kSize) return FileKind::Calibration;
  return FileKind::Unknown;
}

// Record texts are stored in Windows-1252, so text from a record goes through here before it is
// printed next to UTF-8 paths and labels.
std::string Shown(std::string_view recordText) { return Windows1252ToUtf8(recordText); }

// Writes eight hexadecimal digits from the highest four bits down, keeping leading zeros so that
// colours line up: the value 255 becomes 0x000000FF.
std::string Colour(std::uint32_t c) {
  static const char* hex = "0123456789ABCDEF";
  std::string s = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) s += hex[(c >> shift) & 0xF];
  return s;
}

// Prints one method's fields, with `prefix` before each name. An experiment passes an empty
// prefix; the settings pass "method0." and so on, which keeps the names of several methods apart
// in one listing.
void PrintMethod(std::ostream& out, const std::string& prefix, const MethodRecord& m) {
  out << prefix << "timeMin: " << Shown(m.timeMinText.view()) << '\n';
  out << prefix << "timeMax: " << Shown(m.timeMaxText.view()) << '\n';
  out << prefix << "currentMin: " << Shown(m.currentMinText.view()) << '\n';
  out << prefix << "currentMax: " << Shown(m.currentMaxText.view()) << '\n';
  out << prefix << "potential: " << Shown(m.potentialText.view()) << '\n';
  // The period is held in seconds and shown in milliseconds: 0.05 is multiplied by 1000 and
  // printed as 50.000 ms.
  out << prefix << "period: " << FormatFixed(m.period.Value() * 1000, 0, 3) << " ms\n";
  for (std::size_t i = 0; i < kDescriptionLines; ++i) {
    out << prefix << "description" << i << ": " << Shown(m.description[i].view()) << '\n';
  }
}

// Loads before printing, so a file that cannot be read leaves `out` empty and puts one error on
// `err`.
int InfoExperiment(const std::string& path, std::ostream& out, std::ostream& err) {
  auto loaded = LoadExperiment(path);
  if (!loaded) return Fail(err, loaded.error().Text());
  const Experiment& e = loaded.value();
  out << "file: " << path << '\n';
  out << "type: experiment\n";
  out << "samples: " << e.points.count() << '\n';
  out << "capacity: " << e.points.limit() << '\n';
  out << "growthStep: " << e.points.delta() << '\n';
  // An experiment without points has no first or last time; calling front() or back() on it would
  // be undefined, so both lines are left out.
  if (!e.points.empty()) {
    out << "firstTime: " << FormatFixed(e.points.points().front().time.Value(), 0, 6) << " s\n";
    out << "lastTime: " << FormatFixed(e.points.points().back().time.Value(), 0, 6) << " s\n";
  }
  PrintMethod(out, "", e.method);
  return kExitOk;
}

// Lists the settings record with the repairs made while reading it. The repairs go to `out` as
// notes and do not change the exit status.
int InfoSettings(const std::string& path, std::ostream& out, std::ostream& err) {
  auto loaded = ReadSettingsFile(path);
  if (!loaded) return Fail(err, loaded.error().Text());
  const SettingsRecord& s = loaded->settings;
  const std::vector<std::string>& repairs = loaded->repairs;
  out << "file: " << path << '\n';
  out << "type: settings\n";
  for (const std::string& r : repairs) out << "note: " << r << '\n';
  // The conversion to int makes the stream print a number even where the field is a
  // character-sized integer, which would otherwise come out as a character.
  out << "lastMethod: " << int{s.lastMethod} << '\n';
  out << "currentMethod: " << int{s.currentMethod} << '\n';
  // lastMethod is an index, not a count, hence the <=: a value of 2 prints method0, method1 and
  // method2, and 0 still prints one method. It must be a valid index of both methodNames and
  // methods, since the loop does not check it.
  for (std::size_t i = 0; i <= s.lastMethod; ++i) {
    const std::string prefix = "method" + std::to_string(i) + ".";
    out << prefix << "name: " << Shown(s.methodNames[i].view()) << '\n';
    PrintMethod(out, prefix, s.methods[i]);
  }
  // Shows the display part as the record stores it. The plot command draws with the separate
  // `display` member of the same load result, so the two are not interchangeable.
  const DisplaySettings& d = s.storedDisplay;
  const GraphStyle& g = d.graphStyle;
  const PageLayout& p = d.pageLayout;
  out << "electrodeCount: " << int{d.electrodeCount} << '\n';
  out << "markStyle: " << g.markStyle << '\n';
  out << "axisPartition: " << g.axisPartition << '\n';
  out << "curveColour: " << Colour(g.curveColour) << '\n';
  out << "markColour: " << Colour(g.markColour) << '\n';
  out << "backgroundColour: " << Colour(g.backgroundColour) << '\n';
  out << "customColours:";
  for (std::uint32_t c : g.customColours) out << ' ' << Colour(c);
  out << '\n';
  out << "fileDirectory: " << Shown(d.fileDirectory.view()) << '\n';
  out << "frameWidth: " << FormatFixed(p.frameWidth.Value(), 0, 2) << " cm\n";
  out << "frameHeight: " << FormatFixed(p.frameHeight.Value(), 0, 2) << " cm\n";
  out << "marginLeft: " << FormatFixed(p.marginLeft.Value(), 0, 2) << " cm\n";
  out << "marginTop: " << FormatFixed(p.marginTop.Value(), 0, 2) << " cm\n";
  out << "printFont: " << Shown(p.printFont.faceName.view()) << ", height " << p.printFont.height << ", weight "
      << p.printFont.weight << (p.printFont.italic ? ", italic" : "") << '\n';
  out << "printTextColour: " << Colour(p.printTextColour) << '\n';
  out << "printLineColour: " << Colour(p.printLineColour) << '\n';
  out << "adcInput: " << int{d.adcInput} << '\n';
  return kExitOk;
}

// Prints the calibration as a table with one row for each range, numbered from 0.
int InfoCalibration(const std::string& path, std::ostream& out, std::ostream& err) {
  auto loaded = ReadCalibrationFile(path);
  if (!loaded) return Fail(err, loaded.error().Text());
  const CalibrationRecord& c = loaded->calibration;
  out << "file: " << path << '\n';
  out << "type: calibration\n";
  out << "range  potentialZero/V  potentialGain  currentZero/V    currentGain\n";
  for (std::size_t r = 0; r < kCalibrationRanges; ++r) {
    // The widths match the heading: four spaces and a one-digit range fill the 5 columns of
    // "range", then 17, 15, 15 and 15 columns end under the last letter of each title. Change the
    // heading and the widths together.
    out << "    " << r << FormatFixed(c.potentialZero[r].Value(), 17, 9) << FormatFixed(c.potentialGain[r].Value(), 15, 9)
        << FormatFixed(c.currentZero[r].Value(), 15, 9) << FormatFixed(c.currentGain[r].Value(), 15, 9) << '\n';
  }
  return kExitOk;
}

// Two bytes are enough for the content test in Recognise, so a large file is not loaded just to
// find its kind. A path that cannot be read ends here, before any guess by name.
int Info(const std::string& path, std::ostream& out, std::ostream& err) {
  auto start = ReadFilePrefix(path, 2);
  if (!start) return Fail(err, start.error().Text());
  // A size that cannot be found counts as 0, which matches no record, so the name and the first
  // bytes alone decide.
  const auto size = FileSize(path);
  switch (Recognise(path, *start, size.value_or(0))) {
    case FileKind::Experiment: return InfoExperiment(path, out, err);
    case FileKind::Settings: return InfoSettings(path, out, err);
    case FileKind::Calibration: return InfoCalibration(path, out, err);
    case FileKind::Unknown: break;
  }
  return Fail(err, path + ": not an experiment, settings or calibration file");
}

// Writes the text form, which needs both axes. The two pairs of axis texts are parsed before
// ExportText is called, so an experiment with an unusable axis ends with an error and no output is
// begun.
int Export(const std::string& from, const std::string& to, std::ostream& err) {
  if (const auto refused = OutputIsInput(to, from, "the experiment")) return Fail(err, *refused);
  auto loaded = LoadExperiment(from);
  if (!loaded) return Fail(err, loaded.error().Text());
  const Experiment& e = loaded.value();
  // The limits come from the method as typed texts, not numbers, so they can fail to parse; the
  // message then quotes both texts because the pair is judged together.
  const auto timeAxis = ParseTimeAxis(e.method.timeMinText.view(), e.method.timeMaxText.view());
  if (!timeAxis) {
    return Fail(err, from + ": Invalid value of time (" + Shown(e.method.timeMinText.view()) + " .. " +
                         Shown(e.method.timeMaxText.view()) + ")");
  }
  const auto currentAxis = ParseCurrentAxis(e.method.currentMinText.view(), e.method.currentMaxText.view());
  if (!currentAxis) {
    return Fail(err, from + ": Invalid value of current (" + Shown(e.method.currentMinText.view()) + " .. " +
                         Shown(e.method.currentMaxText.view()) + ")");
  }
  auto written = ExportText(to, e.points.points(), e.method, *timeAxis, *currentAxis);
  if (!written) return Fail(err, written.error().Text());
  return kExitOk;
}

// Compares from the end of `text`, byte by byte: "Run.CSV" ends with ".csv", and an empty `ending`
// matches everything.
bool EndsWithNoCase(const std::string& text, std::string_view ending) {
  // Without this test the unsigned subtraction below would wrap round for a text shorter than the
  // ending and index far outside it.
  if (text.size() < ending.size()) return false;
  for (std::size_t i = 0; i < ending.size(); ++i) {
    const char a = text[text.size() - ending.size() + i];
    const char b = ending[i];
    // tolower is undefined for negative values other than EOF, and a plain char above 127 may be
    // negative, hence the casts to unsigned char.
    if (std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b))) return false;
  }
  return true;
}

// Unlike Export it parses no axis texts itself; it hands the points and the method straight to
// ExportCsv.
int ExportAsCsv(const std::string& from, const std::string& to, std::ostream& err) {
  if (const auto refused = OutputIsInput(to, from, "the experiment")) return Fail(err, *refused);
  auto loaded = LoadExperiment(from);
  if (!loaded) return Fail(err, loaded.error().Text());
  auto written = ExportCsv(to, loaded->points.points(), loaded->method);
  if (!written) return Fail(err, written.error().Text());
  return kExitOk;
}

}  // namespace

int InfoCommand(const CommandCall& call) {
  if (call.args.size() != 1) return Usage(call.err, "info takes one FILE");
  return Info(std::string(call.args[0]), call.out, call.err);
}

// Accepts --format at any place among the two file names. Arguments are checked in full before a
// file is touched, so a wrong command line ends in a usage error and leaves the output as it was.
int ExportCommand(const CommandCall& call) {
  std::vector<std::string> files;
  std::optional<std::string> format;
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    const std::string_view word = call.args[i];
    if (word == "--format") {
      if (format) return Usage(call.err, "export: --format given twice");
      if (i + 1 >= call.args.size()) return Usage(call.err, "export: --format needs csv or text");
      // Steps over the value as well, so that "csv" or "text" is not collected as a file name on
      // the next turn.
      format = std::string(call.args[++i]);
      if (*format != "csv" && *format != "text") return Usage(call.err, "export: --format takes csv or text");
      continue;
    }
    files.emplace_back(word);
  }
  if (files.size() != 2) return Usage(call.err, "export takes FILE.qls and OUT.txt");
  // Without --format the name says which: OUT.csv (any case) is CSV, everything else the text.
  const bool csv = format ? *format == "csv" : EndsWithNoCase(files[1], ".csv");
  // A format given explicitly wins over the name: `--format text` with OUT.csv writes the text
  // form into that file.
  if (csv) return ExportAsCsv(files[0], files[1], call.err);
  return Export(files[0], files[1], call.err);
}

}  // namespace quellaris
