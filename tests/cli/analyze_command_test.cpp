// `quellaris analyze` on experiments made from their equations: the constants come back in the
// text and in the JSON, the window is the one asked for, and every bad input is one line and exit 1.
#include "cli/analyze_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis_report.h"
#include "cli/command_line.h"
#include "files/experiment_file.h"
#include "platform/physical_constants.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::Fixture;
using testing::TempDir;

// A 3 mm disc, one electron, 1 mmol/L, D = 7.6e-6 cm^2/s: 106.08 uA at 10 ms.
constexpr double kArea = 0.070686, kMolPerL = 1e-3, kD = 7.6e-6, kRadius = 5e-4;
// i = k t^-1/2, C in mol/cm^3.
const double kCottrellK = kFaraday * kArea * (kMolPerL / 1000) * std::sqrt(kD / M_PI);
// A microdisc of 5 um radius reducing: i_ss = -4 n F D C r once the transient has settled.
const double kSteadyCurrent = -4 * kFaraday * kD * (kMolPerL / 1000) * kRadius;

// Samples every 10 ms from 0 to 10 s, stored as the instrument stores them; the sample at t = 0
// has the instrument's finite rise in place of the equation's pole.
std::string SaveRun(const std::string& path, double (*current)(double t)) {
  // The time is rounded to Real48 before the current is computed from it, so each stored pair lies
  // on the curve at the time the file holds. Both ends are included, which makes 1001 samples.
  PointCollection points;
  for (int k = 0; k <= 1000; ++k) {
    const long double t = Real48::FromValueOrZero(k * 0.01L).Value();
    points.Insert({Real48::FromValueOrZero(t), Real48::FromValueOrZero(current(static_cast<double>(t)))});
  }
  // EXPECT and not ASSERT: GoogleTest's fatal assertions return without a value, which a function
  // returning a string cannot do.
  EXPECT_TRUE(SaveExperiment(path, points, MethodRecord::Defaults()).ok());
  return path;
}

// The experiments are written once per suite, not once per test, and the tests only read them. The
// parameterised suites below derive from this fixture, so each of them sets up and tears down the
// directory for itself through the shared static pointer.
class AnalyzeFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    SaveRun(dir_->File("cottrell.qls"), [](double t) { return t > 0 ? kCottrellK / std::sqrt(t) : 0.0; });
    // The transient starts at twice the steady current and decays with a time constant of 0.5 s.
    // At 8 s, where the default window begins, its share is exp(-16), about 1e-7, far inside the
    // tolerance of 1e-3.
    SaveRun(dir_->File("steady.qls"), [](double t) { return kSteadyCurrent * (1 + std::exp(-t / 0.5)); });
    // Three samples at one time: i against t^-1/2 has a single abscissa.
    PointCollection same;
    for (int k = 0; k < 3; ++k) same.Insert({*Real48::FromValue(1.0L), *Real48::FromValue(1e-6L * (k + 1))});
    EXPECT_TRUE(SaveExperiment(dir_->File("one_time.qls"), same, MethodRecord::Defaults()).ok());
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // "$name" is a file of this suite, "@name" a fixture file, "%name" a file that is not there.
  static std::vector<std::string> Words(const std::vector<std::string>& args) {
    std::vector<std::string> words = {"analyze"};
    for (const std::string& a : args) {
      // The empty check comes before the look at the first character and lets an empty argument
      // through unchanged, which the refusal of an empty --to value relies on.
      if (!a.empty() && a[0] == '$') {
        words.push_back(dir_->File(a.substr(1)));
      } else if (!a.empty() && a[0] == '@') {
        words.push_back(Fixture(a.substr(1)));
      } else if (!a.empty() && a[0] == '%') {
        words.push_back(dir_->File("missing/" + a.substr(1)));
      } else {
        words.push_back(a);
      }
    }
    return words;
  }

  struct Outcome {
    int code;
    std::string out, err;
  };
  static Outcome Cli(const std::vector<std::string>& args) {
    const std::vector<std::string> words = Words(args);
    // The views point into the strings of words, so words has to stay alive until RunCommandLine
    // has returned.
    const std::vector<std::string_view> views(words.begin(), words.end());
    std::ostringstream out, err;
    const int code = RunCommandLine(views, out, err);
    return {code, out.str(), err.str()};
  }

  static inline std::unique_ptr<TempDir> dir_;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The number after "name: " on the line of that name.
std::optional<double> TextValue(const std::string& text, const std::string& name) {
  const std::string head = name + ": ";
  // The newline in front ties the name to the start of a line, so "D: " is not found inside a
  // longer label. With rfind the last such line counts, and a name on the very first line is not
  // found.
  std::size_t at = text.rfind("\n" + head);
  if (at == std::string::npos) return std::nullopt;
  at += 1 + head.size();
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
  // The number must end at a space or a line end, so a value with stray characters attached counts
  // as absent. Reading *end is allowed even at the end of the text, since a std::string keeps a
  // null character there, which is then rejected.
  if (ec != std::errc() || (*end != ' ' && *end != '\n')) return std::nullopt;
  return value;
}

// These repeat kArea, kMolPerL and kRadius as typed text; change them together, or the expected D
// no longer fits the curves. They stand above the tables because globals of one source file are
// initialised from top to bottom and the tables copy them.
const std::vector<std::string> kDisc = {"--electrons", "1", "--area", "0.070686", "--concentration", "1e-3"};
const std::vector<std::string> kMicrodisc = {"--electrons", "1", "--concentration", "0.001", "--radius", "5e-4"};

// Takes the first list by value, so the shared constants and the test parameters are left as they
// were.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Found {
  const char* what;
  std::vector<std::string> args;
  const char* result;  // the value checked
  double expected;
  std::size_t samples;
};
// GoogleTest finds PrintTo by the type of its argument and uses it to show the parameter; without
// it a failure would list the raw bytes of the struct.
void PrintTo(const Found& c, std::ostream* os) { *os << c.what; }

// The integral of k t^-1/2 from 1 s to 10 s is 2k (sqrt(10) - sqrt(1)), about 4.32 k.
const double kChargeOneToTen = 2 * kCottrellK * (std::sqrt(10.0) - 1);
// Sample counts follow from the 10 ms grid. The default windows leave out their lower bound: t > 2
// s is samples 201 to 1000, so 800, and t > 8 s is 200. Bounds given by option are both included:
// 1 s to 10 s is samples 100 to 1000, so 901, and 0.16 min is 9.6 s, so 100 to 960 makes 861. The
// slope m of the anson case is 2k, since the charge of a Cottrell current is 2k t^1/2.
const Found kFound[] = {
    // The default windows: after the first 20 % (t > 2 s), the last 20 % (t > 8 s), the whole run.
    {"cottrell", Join({"$cottrell.qls", "cottrell"}, kDisc), "D", kD, 800},
    {"anson", Join({"$cottrell.qls", "anson"}, kDisc), "D", kD, 800},
    {"steady", Join({"$steady.qls", "steady"}, kMicrodisc), "D", kD, 200},
    {"steady current", {"$steady.qls", "steady"}, "i_ss", kSteadyCurrent, 200},
    {"cottrell a", {"$cottrell.qls", "cottrell"}, "a", kCottrellK, 800},
    {"charge", {"$cottrell.qls", "charge", "--from", "1", "--to", "10"}, "Q", kChargeOneToTen, 901},
    {"charge in minutes", {"$cottrell.qls", "charge", "--to", "0.16 min", "--from", "1000 ms"}, "Q",
     2 * kCottrellK * (std::sqrt(9.6) - 1), 861},
    {"cottrell 1..2 s", Join({"$cottrell.qls", "cottrell", "--from", "1", "--to", "2"}, kDisc), "D", kD, 101},
    {"cottrell by units", Join({"--from", "500 ms", "--to", "1 s", "$cottrell.qls", "cottrell"}, kDisc), "D", kD, 51},
    // Bounds that a double misses by its last bit against the times stored as Real48.
    {"cottrell 0.1..0.3", Join({"$cottrell.qls", "cottrell", "--from", "0.1", "--to", "0.3"}, kDisc), "D", kD, 21},
    {"cottrell 0.07..0.13", Join({"$cottrell.qls", "cottrell", "--from", "0.07", "--to", "0.13"}, kDisc), "D", kD,
     7},
    {"anson 0.29..0.58", Join({"$cottrell.qls", "anson", "--from", " 0.29 ", "--to", "0.58"}, kDisc), "m",
     2 * kCottrellK, 30},
};

class AnalyzeFinds : public AnalyzeFiles, public ::testing::WithParamInterface<Found> {};
TEST_P(AnalyzeFinds, TheConstantInTextAndJson) {
  const Found& c = GetParam();
  const Outcome text = Cli(c.args);
  ASSERT_EQ(text.code, kExitOk) << text.err;
  EXPECT_EQ(text.err, "");
  // The comma and space in front keep a count from matching the tail of a longer one, such as 7 in
  // 107.
  EXPECT_TRUE(Has(text.out, ", " + std::to_string(c.samples) + " samples from sample ")) << text.out;
  const auto value = TextValue(text.out, c.result);
  ASSERT_TRUE(value) << text.out;
  // A ratio makes the tolerance relative, which suits values from about 1e-6 upwards and below,
  // and it also checks the sign: the negative i_ss passes only if both are negative.
  EXPECT_NEAR(*value / c.expected, 1.0, 1e-3) << text.out;

  const Outcome json = Cli(Join(c.args, {"--json"}));
  ASSERT_EQ(json.code, kExitOk) << json.err;
  EXPECT_EQ(json.err, "");
  const auto parsed = nlohmann::json::parse(json.out);
  // The analysis word has no fixed place in the arguments, as one case puts its options first, so
  // it is searched for. The assertion after it guards the dereference of the iterator.
  const auto word = std::ranges::find_if(c.args, [](const std::string& a) { return ParseAnalysisWord(a).has_value(); });
  ASSERT_NE(word, c.args.end());
  EXPECT_EQ(parsed["analysis"], *word);
  EXPECT_EQ(parsed["window"]["samples"].get<std::size_t>(), c.samples);
  const auto& result = parsed["results"][c.result];
  EXPECT_NEAR(result["value"].get<double>() / c.expected, 1.0, 1e-3) << json.out;
}
INSTANTIATE_TEST_SUITE_P(Table, AnalyzeFinds, ::testing::ValuesIn(kFound));

// A constant given that no result could use is named, the rest is as without it.
struct Noted {
  const char* what;
  std::vector<std::string> args;
  // An empty string means that stderr must stay empty, because the test compares for equality and
  // not for a part.
  const char* note;  // the whole of stderr
  bool hasD;
};
void PrintTo(const Noted& c, std::ostream* os) { *os << c.what; }

// Where one run gives two notes, their order is part of the expectation: what a result still needs
// comes before what the analysis does not use. In the last case the product of electrons and area
// alone would be 1e600, beyond the range of a double.
const Noted kNoted[] = {
    {"n alone", {"$cottrell.qls", "cottrell", "--electrons", "1"},
     "quellaris: note: D needs --area and --concentration as well; left out\n", false},
    {"no C", {"$cottrell.qls", "anson", "--area", "0.07", "--electrons", "2"},
     "quellaris: note: D needs --concentration as well; left out\n"
     "quellaris: note: Gamma needs --double-layer as well; left out\n",
     false},
    // n and A went into Gamma: D's missing C is no omission then.
    {"Gamma", {"$cottrell.qls", "anson", "--area", "0.07", "--electrons", "2", "--double-layer", "-1e-7"}, "", false},
    {"radius for a disc", Join({"$cottrell.qls", "cottrell", "--radius", "5e-4"}, kDisc),
     "quellaris: note: cottrell does not use --radius; left unused\n", true},
    {"charge", {"$cottrell.qls", "charge", "--electrons", "1", "--double-layer", "0"},
     "quellaris: note: charge does not use --electrons and --double-layer; left unused\n", false},
    {"microdisc without r", {"$steady.qls", "steady", "--electrons", "1", "--concentration", "1e-3", "--area", "1"},
     "quellaris: note: D needs --radius as well; left out\n"
     "quellaris: note: steady does not use --area; left unused\n",
     false},
    {"huge", {"$cottrell.qls", "cottrell", "--electrons", "1e300", "--area", "1e300", "--concentration", "1"},
     "quellaris: note: D left out: the constants given make no finite D\n", false},
};

class AnalyzeNotes : public AnalyzeFiles, public ::testing::WithParamInterface<Noted> {};
TEST_P(AnalyzeNotes, WhatWentUnused) {
  const Noted& c = GetParam();
  const Outcome r = Cli(c.args);
  // A note is no failure: the exit code stays that of success and the remaining results are still
  // printed.
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.err, c.note);
  EXPECT_EQ(TextValue(r.out, "D").has_value(), c.hasD) << r.out;
}
INSTANTIATE_TEST_SUITE_P(Table, AnalyzeNotes, ::testing::ValuesIn(kNoted));

struct Refusal {
  std::vector<std::string> args;
  // Only a part of the message, so that a case can leave out the path of the temporary directory.
  const char* reason;
};
// Named by its words, the usual experiment left out: "cottrell --area 0".
void PrintTo(const Refusal& c, std::ostream* os) {
  std::string words;
  for (const std::string& a : c.args) {
    if (a == "$cottrell.qls") continue;
    words += (words.empty() ? "" : " ") + (a.empty() ? std::string("''") : a);
  }
  *os << (words.empty() ? c.args.empty() ? "nothing" : "no analysis" : words);
}

// The numbers are chosen against the 10 ms grid: 1 to 1.015 s holds only the samples at 1.00 and
// 1.01 s, one short of three. A window from 0 takes in the sample at t = 0, where t^-1/2 has no
// finite value, and 11 s lies past the last sample at 10 s.
const Refusal kRefusals[] = {
    {{}, "analyze: say which experiment and which analysis"},
    {{"$cottrell.qls"}, "analyze: say which analysis: cottrell, anson, charge or steady"},
    {{"%gone.qls", "cottrell"}, "gone.qls: "},
    {{"@truncated.qls", "charge"}, "truncated.qls: the file ends"},
    {{"@not_a_collection.qls", "charge"}, "not a collection"},
    {{"$cottrell.qls", "fit"}, "analyze: unknown analysis 'fit': use cottrell, anson, charge or steady"},
    {{"$cottrell.qls", "Cottrell"}, "unknown analysis 'Cottrell'"},
    {{"$cottrell.qls", "cottrell", "charge"}, "one experiment and one analysis, not also 'charge'"},
    {{"$cottrell.qls", "cottrell", "--frm", "1"}, "analyze: unknown option '--frm'"},
    {{"$cottrell.qls", "cottrell", "--from=1"}, "unknown option '--from=1'"},
    {{"$cottrell.qls", "cottrell", "--from"}, "analyze: --from needs a value"},
    {{"$cottrell.qls", "cottrell", "--area"}, "analyze: --area needs a value"},
    {{"$cottrell.qls", "cottrell", "--from", "soon"}, "--from takes a time of 0 or more"},
    {{"$cottrell.qls", "cottrell", "--from", "-1"}, "not '-1'"},
    {{"$cottrell.qls", "cottrell", "--to", "-1 s"}, "--to takes a time"},
    {{"$cottrell.qls", "cottrell", "--to", "2 V"}, "not '2 V'"},
    {{"$cottrell.qls", "cottrell", "--to", "inf"}, "not 'inf'"},
    {{"$cottrell.qls", "cottrell", "--to", "nan"}, "not 'nan'"},
    {{"$cottrell.qls", "cottrell", "--to", "1e999"}, "not '1e999'"},
    {{"$cottrell.qls", "cottrell", "--to", "1,5"}, "not '1,5'"},
    {{"$cottrell.qls", "cottrell", "--to", ""}, "not ''"},
    {{"$cottrell.qls", "cottrell", "--area", "0"}, "analyze: --area takes an area in cm2 above 0, such as 0.070686, not '0'"},
    {{"$cottrell.qls", "cottrell", "--area", "-0.07"}, "not '-0.07'"},
    {{"$cottrell.qls", "cottrell", "--electrons", "one"}, "--electrons takes a number above 0"},
    {{"$cottrell.qls", "cottrell", "--concentration", "1e-3 mol/L"}, "--concentration takes"},
    {{"$cottrell.qls", "cottrell", "--concentration", "0x1p-10"}, "not '0x1p-10'"},
    {{"$cottrell.qls", "steady", "--radius", "inf"}, "--radius takes"},
    {{"$cottrell.qls", "anson", "--double-layer", "nan"}, "--double-layer takes a charge"},
    {{"$cottrell.qls", "cottrell", "--from", "1", "--from", "2"}, "analyze: --from given twice"},
    {{"$cottrell.qls", "cottrell", "--area", "1", "--area", "1"}, "analyze: --area given twice"},
    {{"$cottrell.qls", "cottrell", "--json", "--json"}, "analyze: --json given twice"},
    // The analysis's own refusals, after the file and the analysis they concern.
    {{"$cottrell.qls", "cottrell", "--from", "1", "--to", "1.015"}, "cottrell.qls: cottrell: fewer than three samples"},
    {{"$cottrell.qls", "charge", "--from", "1", "--to", "1.015"}, "charge: fewer than three samples"},
    {{"$cottrell.qls", "cottrell", "--from", "0", "--to", "1"}, "cottrell: the window holds times that are not positive"},
    {{"$cottrell.qls", "anson", "--from", "0"}, "anson: the window holds times that are not positive"},
    {{"$one_time.qls", "cottrell"}, "one_time.qls: cottrell: the fit is singular"},
    {{"$one_time.qls", "steady"}, "steady: the fit is singular"},
    {{"$cottrell.qls", "steady", "--from", "2", "--to", "1"}, "steady: the window ends before it begins"},
    {{"$cottrell.qls", "charge", "--to", "11"}, "charge: the time lies outside the run"},
};

class AnalyzeRefuses : public AnalyzeFiles, public ::testing::WithParamInterface<Refusal> {};
TEST_P(AnalyzeRefuses, OneLineExitOneNothingOnStdout) {
  for (const bool json : {false, true}) {
    // The flag goes in front, so even the cases that end in an option without its value keep that
    // ending. The case with --json twice then has it three times and must give the same message.
    const Outcome r = Cli(json ? Join({"--json"}, GetParam().args) : GetParam().args);
    EXPECT_EQ(r.code, kExitFailure);
    EXPECT_EQ(r.out, "");
    // Needed before the newline check below: for an empty string both find and size() - 1 give
    // npos, and that comparison would pass.
    ASSERT_FALSE(r.err.empty());
    EXPECT_TRUE(r.err.starts_with("quellaris: ")) << r.err;
    // The first newline must be the last character, which proves that the message is one complete
    // line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_TRUE(Has(r.err, GetParam().reason)) << r.err;
  }
}
INSTANTIATE_TEST_SUITE_P(Table, AnalyzeRefuses, ::testing::ValuesIn(kRefusals));

TEST_F(AnalyzeFiles, HelpOfItsOwnAndInTheList) {
  // The analysis is missing here, which without --help is refused, so this also shows that help
  // comes before that check.
  const Outcome help = Cli({"$cottrell.qls", "--help"});
  EXPECT_EQ(help.code, kExitOk);
  EXPECT_TRUE(help.out.starts_with("Usage: quellaris analyze FILE.qls cottrell|anson|charge|steady")) << help.out;
  EXPECT_EQ(help.err, "");
  std::ostringstream all;
  PrintUsage(all);
  // The newlines on both sides require the entry to be a whole line of the list, with nothing
  // added before or after it.
  EXPECT_TRUE(Has(all.str(), "\n  quellaris analyze FILE.qls cottrell|anson|charge|steady [options]\n")) << all.str();
}

}  // namespace
}  // namespace quellaris
