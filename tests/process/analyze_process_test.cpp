// `quellaris analyze` as a script runs it: the real program, its standard output and its exit status.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "files/experiment_file.h"
#include "platform/physical_constants.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::ReadWholeFile;
using testing::TempDir;

struct Ended {
  int exitCode;
  std::string out, err;
};

// Both streams go to fixed names in dir, so a second call with the same dir reuses those files;
// each result is read back into strings before returning, and earlier results stay valid.
Ended Quellaris(const TempDir& dir, const std::vector<std::string>& args) {
  testing::ChildOptions options;
  options.stdoutPath = dir.File("stdout");
  options.stderrPath = dir.File("stderr");
  testing::ChildProcess child(QUELLARIS_BINARY, args, options);
  const auto status = child.WaitOrKill(testing::kChildDeadline);
  return {status.exitCode, ReadWholeFile(dir.File("stdout")), ReadWholeFile(dir.File("stderr"))};
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The Cottrell current of a 3 mm disc (n = 1, 1 mmol/L, D = 7.6e-6 cm^2/s) every 10 ms to 10 s.
constexpr double kArea = 0.070686, kD = 7.6e-6;
// The factor 1e-6 is 1 mmol/L in mol/cm^3, to match the area in cm^2. The product is the current
// at t = 1 s, about 10.6 uA; dividing by sqrt(t) gives any other time, so ten times as much at 10
// ms.
const double kCottrellK = kFaraday * kArea * 1e-6 * std::sqrt(kD / M_PI);

std::string CottrellExperiment(const TempDir& dir) {
  PointCollection points;
  // Starts at 1 because the current has no finite value at t = 0.
  for (int k = 1; k <= 1000; ++k) {
    // The time is rounded to Real48 first, so the current belongs to the time the file holds and
    // not to the exact k * 0.01.
    const long double t = Real48::FromValueOrZero(k * 0.01L).Value();
    points.Insert({Real48::FromValueOrZero(t), Real48::FromValueOrZero(kCottrellK / std::sqrt(t))});
  }
  const std::string path = dir.File("cottrell.qls");
  EXPECT_TRUE(SaveExperiment(path, points, MethodRecord::Defaults()).ok());
  return path;
}

TEST(AnalyzeProcess, JsonOfTheFitAndLinesOfTheCharge) {
  TempDir dir;
  const std::string file = CottrellExperiment(dir);
  const Ended fit = Quellaris(dir, {"analyze", file, "cottrell", "--json", "--electrons", "1", "--area", "0.070686",
                                    "--concentration", "0.001", "--from", "1 s"});
  ASSERT_EQ(fit.exitCode, 0) << fit.err;
  EXPECT_EQ(fit.err, "");
  ASSERT_EQ(fit.out.find('\n'), fit.out.size() - 1) << fit.out;
  const auto json = nlohmann::json::parse(fit.out);
  EXPECT_EQ(json["analysis"], "cottrell");
  EXPECT_EQ(json["window"]["from_s"].get<double>(), 1.0);
  EXPECT_EQ(json["window"]["to_s"].get<double>(), 10.0);
  // Both ends count: samples 100 to 1000 make 901.
  EXPECT_EQ(json["window"]["samples"].get<int>(), 901);
  // Compared as a ratio, since an absolute tolerance of 1e-3 would accept any D near 1e-6. D goes
  // with the square of the slope, so a slope off by 0.05 % already uses up the 0.1 %.
  EXPECT_NEAR(json["results"]["D"]["value"].get<double>() / kD, 1.0, 1e-3);
  EXPECT_EQ(json["results"]["D"]["unit"], "cm2/s");
  EXPECT_NEAR(json["results"]["a"]["value"].get<double>() / kCottrellK, 1.0, 1e-3);

  const Ended charge = Quellaris(dir, {"analyze", file, "charge"});
  ASSERT_EQ(charge.exitCode, 0) << charge.err;
  EXPECT_EQ(charge.err, "");
  // The first sample's time as it is stored, every digit, as the CSV export writes it.
  char first[32];
  // Real48 cannot hold 0.01 exactly, so the expected text comes from the stored value.
  const double stored = static_cast<double>(Real48::FromValueOrZero(0.01L).Value());
  *std::to_chars(first, first + sizeof first, stored).ptr = '\0';
  EXPECT_TRUE(charge.out.starts_with(std::string("window: ") + first + " s to 10 s, 1000 samples from sample 1\nQ: "))
      << charge.out;
  EXPECT_TRUE(Has(charge.out, "\nQ_total: ")) << charge.out;
}

TEST(AnalyzeProcess, ABadFileOrWordExitsOneWithOneLine) {
  TempDir dir;
  testing::WriteBytes(dir.File("broken.qls"), std::vector<std::uint8_t>{0x2A, 0x00, 0x05});
  const std::string file = CottrellExperiment(dir);
  // A damaged file, a missing file, an unknown analysis and an out-of-range option. Each entry
  // needs at least three words, because the failure message reads args[2].
  const std::vector<std::vector<std::string>> bad = {
      {"analyze", dir.File("broken.qls"), "cottrell", "--json"},
      {"analyze", dir.File("none.qls"), "charge"},
      {"analyze", file, "cotrell"},
      {"analyze", file, "steady", "--radius", "0"},
  };
  for (const auto& args : bad) {
    const Ended r = Quellaris(dir, args);
    EXPECT_EQ(r.exitCode, 1) << args[1] << ' ' << args[2];
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("quellaris: ")) << r.err;
    // The first newline must also be the last character, so a second line of error text fails.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

}  // namespace
}  // namespace quellaris
