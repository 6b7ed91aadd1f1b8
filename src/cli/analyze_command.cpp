/*
 * Runs one analysis of a stored experiment: the command line is parsed into a request, the
 * experiment file is loaded, the analysis is run on its points, and the report is written as text
 * or JSON. Two tables drive the handling of cell constants: kConstants ties each constant to its
 * option and to its field in the request, and kDerived says which constants each derived result
 * needs. Parsing uses the first table; the notes about unused constants use both. The report is
 * written only once parsing, loading and analysis have all succeeded, so a refusal leaves nothing
 * but its message on `err`.
 */
#include "cli/analyze_command.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_report.h"
#include "cli/command_report.h"
#include "cli/typed_texts.h"
#include "files/experiment_file.h"
#include "settings/quantity.h"
#include "settings/real48.h"

namespace quellaris {

namespace {

constexpr std::string_view kAnalyzeHelp = "quellaris analyze --help";

// The analysis takes every fault of its command line as bad input (exit 1), as it does a bad file.
int Refuse(std::ostream& err, std::string_view problem) {
  return Fail(err, std::string(problem) + " (see " + std::string(kAnalyzeHelp) + ")");
}

enum class Constant { Electrons, Area, Concentration, Radius, DoubleLayer };

// One row ties an option to the member of CellConstants it fills, so the parser and the notes
// reach the value through `field` without a case for each constant.
struct ConstantOption {
  Constant constant;
  std::string_view option;
  std::optional<double> CellConstants::*field;
  // Whether zero and a negative value mean something: a double-layer charge has the sign of the
  // step's current, so a reduction's is negative; n, A, C and r are above 0.
  bool anySign;
  std::string_view takes;  // what the value must be, for the refusal
};
constexpr ConstantOption kConstants[] = {
    {Constant::Electrons, "--electrons", &CellConstants::electrons, false, "a number above 0, such as 1"},
    {Constant::Area, "--area", &CellConstants::areaCm2, false, "an area in cm2 above 0, such as 0.070686"},
    {Constant::Concentration, "--concentration", &CellConstants::molPerL, false,
     "a concentration in mol/L above 0, such as 1e-3"},
    {Constant::Radius, "--radius", &CellConstants::radiusCm, false, "a radius in cm above 0, such as 5e-4"},
    {Constant::DoubleLayer, "--double-layer", &CellConstants::doubleLayerC, true,
     "a charge in coulombs, such as 2.5e-7"},
};

// The search is by value, so the order of the rows is free. Each Constant needs a row of its own,
// though: one without would fall through to the first row and be treated as --electrons.
const ConstantOption& OptionOf(Constant constant) {
  for (const ConstantOption& c : kConstants) {
    if (c.constant == constant) return c;
  }
  return kConstants[0];
}

// A result derived from cell constants, and the constants its formula needs.
struct Derived {
  AnalysisKind kind;
  // Looked up in the report with Find, so it must be spelled exactly as the analysis names its
  // result; otherwise the result counts as left out.
  std::string_view result;
  std::array<Constant, 3> needs;
};
// An analysis may have several rows, as Anson has, or none, as charge has; with none, every
// constant given is reported as not used.
constexpr Derived kDerived[] = {
    {AnalysisKind::Cottrell, "D", {Constant::Electrons, Constant::Area, Constant::Concentration}},
    {AnalysisKind::Anson, "D", {Constant::Electrons, Constant::Area, Constant::Concentration}},
    {AnalysisKind::Anson, "Gamma", {Constant::Electrons, Constant::Area, Constant::DoubleLayer}},
    {AnalysisKind::Steady, "D", {Constant::Electrons, Constant::Concentration, Constant::Radius}},
};

bool Needs(const Derived& derived, Constant constant) {
  for (Constant c : derived.needs) {
    if (c == constant) return true;
  }
  return false;
}

struct AnalyzeOptions {
  std::optional<std::string> file;
  std::optional<AnalysisKind> kind;
  AnalysisRequest request;
  bool json = false;
};

bool Given(const CellConstants& cell, Constant constant) { return (cell.*OptionOf(constant).field).has_value(); }

// An exit status when reading the command line ends the command (the help, or a refusal).
std::optional<int> ParseOptions(std::span<const std::string_view> args, AnalyzeOptions& options, std::ostream& out,
                                std::ostream& err) {
  // Options and the two plain words may be mixed freely, because what is missing is checked only
  // after the loop. Words are taken from left to right, so --help wins over a mistake that follows
  // it but not over one that comes before it.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    if (word == "--help" || word == "-h") {
      PrintAnalyzeUsage(out);
      return kExitOk;
    }
    if (word == "--json") {
      if (options.json) return Refuse(err, "analyze: --json given twice");
      options.json = true;
      continue;
    }
    const ConstantOption* constant = nullptr;
    for (const ConstantOption& c : kConstants) {
      if (word == c.option) constant = &c;
    }
    const bool time = word == "--from" || word == "--to";
    if (constant == nullptr && !time) {
      // A lone "-" is not taken for an option; it falls through to the plain words below.
      if (word.starts_with("-") && word.size() > 1) {
        return Refuse(err, "analyze: unknown option '" + std::string(word) + "'");
      }
      // Plain words are told apart by position alone: the first is the file, the second the
      // analysis. With "cottrell run.qls", "cottrell" becomes the file and "run.qls" is refused as
      // an unknown analysis.
      if (!options.file) {
        options.file = std::string(word);
      } else if (!options.kind) {
        options.kind = ParseAnalysisWord(word);
        if (!options.kind) {
          return Refuse(err, "analyze: unknown analysis '" + std::string(word) +
                                 "': use cottrell, anson, charge or steady");
        }
      } else {
        return Refuse(err, "analyze: one experiment and one analysis, not also '" + std::string(word) + "'");
      }
      continue;
    }
    if (i + 1 >= args.size()) return Refuse(err, "analyze: " + std::string(word) + " needs a value");
    // The next word is the value whatever it begins with, so the negative charge in
    // "--double-layer -2.5e-7" is not mistaken for an option. The increment keeps the loop from
    // reading the value again as a word of its own.
    const std::string_view value = args[++i];
    if (time) {
      // A reference into the request: an empty optional means "not given yet", which is what the
      // check for a repeated option relies on, and the parsed time lands directly in its place.
      std::optional<double>& bound = word == "--from" ? options.request.from : options.request.to;
      if (bound) return Refuse(err, "analyze: " + std::string(word) + " given twice");
      bound = TypedWindowTime(value);
      if (!bound) {
        return Refuse(err, "analyze: " + std::string(word) +
                               " takes a time of 0 or more, in seconds (0.5) or with its unit (500 ms), not '" +
                               std::string(value) + "'");
      }
      continue;
    }
    std::optional<double>& field = options.request.cell.*constant->field;
    if (field) return Refuse(err, "analyze: " + std::string(word) + " given twice");
    field = TypedNumber(value);
    // Written as !(x > 0) rather than x <= 0 so that a NaN would be refused as well.
    if (!field || (!constant->anySign && !(*field > 0))) {
      return Refuse(err, "analyze: " + std::string(word) + " takes " + std::string(constant->takes) + ", not '" +
                             std::string(value) + "'");
    }
  }
  if (!options.file) {
    return Refuse(err, "analyze: say which experiment and which analysis: FILE.qls cottrell|anson|charge|steady");
  }
  if (!options.kind) return Refuse(err, "analyze: say which analysis: cottrell, anson, charge or steady");
  options.request.kind = *options.kind;
  return std::nullopt;
}

std::string OptionList(const std::vector<Constant>& constants) {
  std::string text;
  for (std::size_t k = 0; k < constants.size(); ++k) {
    // Commas between the options and "and" before the last: three constants read "--electrons,
    // --area and --concentration", two read "--electrons and --area".
    if (k > 0) text += k + 1 == constants.size() ? " and " : ", ";
    text += OptionOf(constants[k]).option;
  }
  return text;
}

// The user gave constants for a derived result; say where one of them went unused: what the result
// still needs, or that this analysis has no use for it. A constant that another result of the
// report used is not mentioned, so n and A given for Anson's Gamma do not call for C.
void NoteUnusedConstants(const AnalysisReport& report, const CellConstants& cell, std::ostream& err) {
  const std::string_view word = AnalysisWord(report.kind);
  // True when a result that needs this constant is actually in the report, which means the
  // constant has served.
  const auto used = [&](Constant constant) {
    for (const Derived& d : kDerived) {
      if (d.kind == report.kind && Needs(d, constant) && report.Find(d.result) != nullptr) return true;
    }
    return false;
  };
  for (const Derived& d : kDerived) {
    if (d.kind != report.kind || report.Find(d.result) != nullptr) continue;
    std::vector<Constant> missing;
    // Set only by a given constant that no reported result used; without one the user is not told
    // about this result. For anson with only n and C, D lacks --area, and Gamma lacks --area and
    // --double-layer; n went unused, so both get a note.
    bool unusedGiven = false;
    for (Constant c : d.needs) {
      if (!Given(cell, c)) {
        missing.push_back(c);
      } else if (!used(c)) {
        unusedGiven = true;
      }
    }
    if (!unusedGiven) continue;
    const std::string result(d.result);
    // Every constant needed was given and the report still lacks the result, so there is no option
    // to ask for.
    if (missing.empty()) {
      Say(err, "note: " + result + " left out: the constants given make no finite " + result);
    } else {
      Say(err, "note: " + result + " needs " + OptionList(missing) + " as well; left out");
    }
  }
  // Constants that no result of this analysis could use, even with more options given, such as
  // --area for steady. They are gathered into one note, apart from the notes above, which name
  // what to add.
  std::vector<Constant> foreign;
  for (const ConstantOption& c : kConstants) {
    bool needed = false;
    for (const Derived& d : kDerived) needed = needed || (d.kind == report.kind && Needs(d, c.constant));
    if (Given(cell, c.constant) && !needed) foreign.push_back(c.constant);
  }
  if (!foreign.empty()) {
    Say(err, "note: " + std::string(word) + " does not use " + OptionList(foreign) + "; left unused");
  }
}

}  // namespace

// This text is written by hand, not built from kConstants, so a new or changed option must be
// entered here too.
void PrintAnalyzeUsage(std::ostream& out) {
  out << "Usage: quellaris analyze FILE.qls cottrell|anson|charge|steady [--from TIME] [--to TIME]\n"
         "         [--electrons N] [--area CM2] [--concentration MOL_PER_L] [--radius CM]\n"
         "         [--double-layer COULOMBS] [--json]\n"
         "  cottrell  i = a t^-1/2 + b (default window: after the first 20 % of the run);\n"
         "            D from a with n, A and C\n"
         "  anson     Q = m t^1/2 + q (default window as cottrell); D from m with n, A and C;\n"
         "            Gamma = (q - Qdl) / (n F A) with n, A and Qdl\n"
         "  charge    Q over the window (default: the whole run) and Q_total, the run's charge\n"
         "  steady    the mean current i_ss, its sd and drift (default window: the last 20 % of the\n"
         "            run); D of a microdisc from i_ss = 4 n F D C r with n, C and r\n"
         "  --from TIME, --to TIME   the window, both ends included: seconds (0.5) or a time with\n"
         "                           its unit (500 ms, 2 s, 1 min), taken as the nearest time a\n"
         "                           sample can hold, so --to 0.3 ends on the sample at 0.3 s\n"
         "  --electrons N            n, the electrons per molecule\n"
         "  --area CM2               A, the electrode's area in cm2\n"
         "  --concentration MOL_PER_L  C, the bulk concentration in mol/L\n"
         "  --radius CM              r, the microdisc's radius in cm\n"
         "  --double-layer COULOMBS  Qdl, the double-layer charge (its sign that of the current)\n"
         "  --json                   one JSON object in place of the lines\n"
         "Prints the window (\"window: 2 s to 10 s, 800 samples from sample 202\", its ends as the\n"
         "samples' times are stored), then one line per result, \"name: value unit \u00b1 u95\" with\n"
         "the half-width of its 95 % interval. A constant that no result can use is named in a\n"
         "note on stderr. Exit status: 0 done, 1 bad input: an unreadable file, a wrong option or\n"
         "value, or an analysis refused (fewer than three samples in the window, times not\n"
         "positive, a singular fit), with one line on stderr and nothing on stdout.\n";
}

int RunAnalyzeCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  AnalyzeOptions options;
  if (const auto ended = ParseOptions(args, options, out, err)) return *ended;
  // The file is certain to be set here: ParseOptions returns a status whenever the file or the
  // analysis is missing.
  auto loaded = LoadExperiment(*options.file);
  if (!loaded) return Fail(err, loaded.error().Text());
  const auto report = Analyze(loaded->points.points(), options.request);
  if (!report) {
    return Fail(err, *options.file + ": " + std::string(AnalysisWord(options.request.kind)) + ": " + report.error());
  }
  out << (options.json ? ReportJson(*report) : ReportText(*report));
  // The notes come after the report, go to `err` and leave the exit status at 0, so JSON on `out`
  // stays free of them.
  NoteUnusedConstants(*report, options.request.cell, err);
  return kExitOk;
}

int AnalyzeCommand(const CommandCall& call) { return RunAnalyzeCommand(call.args, call.out, call.err); }

}  // namespace quellaris
