// The analyses on transients made from their equations: the constants come back, and a window
// that cannot be fitted is refused with the reason.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "analysis/transient_analysis.h"

namespace quellaris {
namespace {

// A 3 mm disc, one electron, 1 mmol/L, D = 7.6e-6 cm^2/s: 106.08 uA at 10 ms, 10.608 uA at 1 s.
constexpr double kArea = 0.070686, kMolPerL = 1e-3, kD = 7.6e-6;
const CellConstants kCell{1.0, kArea, kMolPerL, std::nullopt, std::nullopt};

double CottrellCurrent(double t) { return kFaraday * kArea * (kMolPerL / 1000) * std::sqrt(kD / (M_PI * t)); }

// Samples at i * period up to `duration`, stored as the instrument stores them (Real48); the
// sample at t = 0 has the instrument's finite rise instead of the equation's pole.
std::vector<DataPoint> CottrellRun(double period, double duration, double noise = 0, unsigned seed = 1) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<DataPoint> points;
  const int last = static_cast<int>(std::lround(duration / period));
  for (int i = 0; i <= last; ++i) {
    const double t = static_cast<double>(Real48::FromValueOrZero(i * static_cast<long double>(period)).Value());
    const double current = (t > 0 ? CottrellCurrent(t) : 0.0) + noise * gauss(random);
    points.push_back({Real48::FromValueOrZero(t), Real48::FromValueOrZero(current)});
  }
  return points;
}

TEST(Analysis, TheCottrellCurrentsOfTheExample) {
  EXPECT_NEAR(CottrellCurrent(0.01) * 1e6, 106.08, 0.01);
  EXPECT_NEAR(CottrellCurrent(1.0) * 1e6, 10.608, 0.001);
  EXPECT_NEAR(CottrellCurrent(10.0) * 1e6, 3.354, 0.001);
}

// Noiseless, at periods from 0.1 ms to 1 s (16000 samples at most): D within 0.1 %.
TEST(Analysis, CottrellGivesBackDWithinATenthOfAPercent) {
  for (const auto& [period, duration] : {std::pair{1e-4, 1.6}, {1e-3, 16.0}, {1e-2, 100.0}, {1.0, 1000.0}}) {
    SCOPED_TRACE(period);
    const auto run = CottrellRun(period, duration);
    const auto fit = FitCottrell(run, std::nullopt, std::nullopt, kCell);
    ASSERT_TRUE(fit) << fit.error();
    ASSERT_TRUE(fit->diffusion);
    EXPECT_NEAR(fit->diffusion->value / kD, 1.0, 1e-3);
    EXPECT_NEAR(fit->b.value, 0.0, 1e-3 * CottrellCurrent(duration));
    EXPECT_GT(fit->r2, 0.999999);
    // The default window leaves the first 20 % out.
    EXPECT_GT(static_cast<double>(run[fit->window.first].time.Value()), 0.2 * duration);
  }
}

// With noise the true D lies inside the reported 95 % interval at least 9 times in 10.
TEST(Analysis, TheCottrellIntervalHoldsTheTrueD) {
  int inside = 0;
  for (unsigned seed = 1; seed <= 10; ++seed) {
    const auto run = CottrellRun(1e-2, 100.0, 5e-8, seed);
    const auto fit = FitCottrell(run, 1.0, 100.0, kCell);
    ASSERT_TRUE(fit && fit->diffusion);
    if (std::fabs(fit->diffusion->value - kD) <= fit->diffusion->u95) ++inside;
    EXPECT_GT(fit->diffusion->u95, 0);
  }
  EXPECT_GE(inside, 9);
}

// The charge integrates the current's noise, so its errors add up along the run: the interval
// must hold the true D as Cottrell's does, and be as wide as the spread of D over the runs says,
// not a hundred times narrower as least squares alone would make it.
TEST(Analysis, TheAnsonIntervalHoldsTheTrueD) {
  constexpr int kRuns = 20;
  int inside = 0;
  double sum = 0, squares = 0, halfWidths = 0;
  for (unsigned seed = 1; seed <= kRuns; ++seed) {
    const auto run = CottrellRun(1e-2, 100.0, 5e-8, seed);
    const auto fit = FitAnson(run, 1.0, 100.0, kCell);
    ASSERT_TRUE(fit && fit->diffusion);
    const Estimate& d = *fit->diffusion;
    if (std::fabs(d.value - kD) <= d.u95) ++inside;
    sum += d.value;
    squares += d.value * d.value;
    halfWidths += d.u95;
  }
  EXPECT_GE(inside, kRuns * 9 / 10);
  const double spread = std::sqrt((squares - sum * sum / kRuns) / (kRuns - 1));
  const double ratio = halfWidths / kRuns / (1.96 * spread);
  EXPECT_GT(ratio, 0.6);
  EXPECT_LT(ratio, 1.6);
}

// Anson on the same data agrees with Cottrell's D within 1 %.
TEST(Analysis, AnsonAgreesWithCottrell) {
  const auto run = CottrellRun(1e-3, 16.0);
  const auto cottrell = FitCottrell(run, 1.0, 16.0, kCell);
  const auto anson = FitAnson(run, 1.0, 16.0, kCell);
  ASSERT_TRUE(cottrell && anson) << (anson ? "" : anson.error());
  ASSERT_TRUE(cottrell->diffusion && anson->diffusion);
  EXPECT_NEAR(anson->diffusion->value / cottrell->diffusion->value, 1.0, 1e-2);
  EXPECT_FALSE(anson->adsorbed);
  CellConstants withDoubleLayer = kCell;
  withDoubleLayer.doubleLayerC = anson->q.value;
  const auto adsorbed = FitAnson(run, 1.0, 16.0, withDoubleLayer);
  ASSERT_TRUE(adsorbed && adsorbed->adsorbed);
  EXPECT_NEAR(adsorbed->adsorbed->value, 0.0, 1e-18);
}

// The charge of a smooth transient (no pole) matches its integral within 0.1 %.
TEST(Analysis, TheChargeMatchesTheIntegral) {
  const double i0 = 50e-6, tau = 0.5, iss = 2e-6;
  std::vector<DataPoint> run;
  for (int k = 0; k <= 10000; ++k) {
    const double t = k * 1e-3;
    run.push_back({Real48::FromValueOrZero(t), Real48::FromValueOrZero(i0 * std::exp(-t / tau) + iss)});
  }
  const double exact = i0 * tau * (1 - std::exp(-10.0 / tau)) + iss * 10.0;
  EXPECT_NEAR(ChargeCurve(run).back() / exact, 1.0, 1e-3);
  const auto half = ChargeAt(run, 5.0005);
  ASSERT_TRUE(half);
  EXPECT_NEAR(*half / (i0 * tau * (1 - std::exp(-5.0005 / tau)) + iss * 5.0005), 1.0, 1e-3);
  EXPECT_FALSE(ChargeAt(run, 11.0));
}

TEST(Analysis, SteadyStateMeanSpreadDriftAndTheMicrodisc) {
  std::vector<DataPoint> run;
  for (int k = 0; k <= 1000; ++k) {
    const double t = k * 0.1;
    run.push_back({Real48::FromValueOrZero(t), Real48::FromValueOrZero(1e-9 + 1e-12 * t + (k % 2 ? 1e-12 : -1e-12))});
  }
  CellConstants disc{1.0, std::nullopt, 1e-3, 5e-4, std::nullopt};
  const auto steady = SteadyState(run, std::nullopt, std::nullopt, disc);
  ASSERT_TRUE(steady) << steady.error();
  EXPECT_NEAR(steady->window.from, 80.0, 1e-9);
  EXPECT_NEAR(steady->mean.value, 1e-9 + 1e-12 * 90.05, 1e-14);
  EXPECT_NEAR(steady->drift.value, 1e-12, 1e-14);
  EXPECT_GT(steady->sd, 1e-12);
  ASSERT_TRUE(steady->diffusion);
  EXPECT_NEAR(steady->diffusion->value, steady->mean.value / (4 * kFaraday * 1e-6 * 5e-4), 1e-15);
  // The same microdisc reducing: the current is negative, D is not.
  for (DataPoint& p : run) p.current = Real48::FromValueOrZero(-p.current.Value());
  const auto reducing = SteadyState(run, std::nullopt, std::nullopt, disc);
  ASSERT_TRUE(reducing && reducing->diffusion);
  EXPECT_EQ(reducing->diffusion->value, steady->diffusion->value);
}

// A reduction gives the same microdisc coefficient as the oxidation of the same size: D is not
// negative because the current is.
TEST(Analysis, SteadyStateOfAReductionGivesAPositiveD) {
  CellConstants disc{1.0, std::nullopt, 1e-3, 5e-4, std::nullopt};
  std::optional<Estimate> d[2];
  for (int sign : {1, -1}) {
    std::vector<DataPoint> run;
    for (int k = 0; k <= 100; ++k) {
      run.push_back({Real48::FromValueOrZero(k * 0.1), Real48::FromValueOrZero(sign * (2e-9 + (k % 2) * 1e-12))});
    }
    const auto steady = SteadyState(run, std::nullopt, std::nullopt, disc);
    ASSERT_TRUE(steady && steady->diffusion);
    d[sign > 0 ? 0 : 1] = steady->diffusion;
  }
  EXPECT_GT(d[1]->value, 0);
  EXPECT_DOUBLE_EQ(d[1]->value, d[0]->value);
  EXPECT_DOUBLE_EQ(d[1]->u95, d[0]->u95);
}

// Bounds typed at sample times, on samples timed as a run times them (i times the period, each
// rounded to a Real48): the samples at both bounds are in the window, and the charge up to the
// run's last time, typed, is not refused as outside the run.
struct TypedWindow {
  long double period;
  int samples;  // after the one at t = 0
  double from, to;
  std::size_t inside;
};
void PrintTo(const TypedWindow& c, std::ostream* os) { *os << double(c.period) * 1e3 << " ms, " << c.from << " .. " << c.to; }

class TypedWindowTest : public ::testing::TestWithParam<TypedWindow> {};

TEST_P(TypedWindowTest, HoldsTheSamplesAtItsBounds) {
  const TypedWindow& c = GetParam();
  const long double period = Real48::FromValueOrZero(c.period).Value();
  std::vector<DataPoint> run;
  for (int i = 0; i <= c.samples; ++i) {
    const Real48 t = Real48::FromValueOrZero(i * period);
    run.push_back({t, Real48::FromValueOrZero(t.IsZero() ? 1e-4 : CottrellCurrent(t.ToDouble()))});
  }
  const auto cottrell = FitCottrell(run, c.from, c.to, kCell);
  ASSERT_TRUE(cottrell) << cottrell.error();
  EXPECT_EQ(cottrell->window.samples, c.inside);
  EXPECT_NEAR(run[cottrell->window.first].time.ToDouble(), c.from, 1e-9);
  EXPECT_NEAR(run[cottrell->window.first + c.inside - 1].time.ToDouble(), c.to, 1e-9);
  const auto steady = SteadyState(run, c.from, c.to, kCell);
  ASSERT_TRUE(steady) << steady.error();
  EXPECT_EQ(steady->window.samples, c.inside);
  const double last = static_cast<double>(c.samples * c.period);
  const auto total = ChargeAt(run, last);
  ASSERT_TRUE(total) << total.error();
  EXPECT_NEAR(*total / ChargeCurve(run).back(), 1.0, 1e-9);
}

const TypedWindow kTypedWindows[] = {
    {0.001L, 16000, 0.5, 2.5, 2001},
    {0.001L, 1600, 0.013, 1.6, 1588},
    {0.01L, 10000, 0.3, 0.7, 41},
    {0.0001L, 16000, 0.0123, 1.6, 15878},
    {0.1L, 1000, 0.3, 99.9, 997},
};
INSTANTIATE_TEST_SUITE_P(Periods, TypedWindowTest, ::testing::ValuesIn(kTypedWindows));

TEST(Analysis, AWindowThatCannotBeFittedIsRefusedWithTheReason) {
  const auto run = CottrellRun(0.1, 1.0);
  struct Case {
    std::optional<double> from, to;
    const char* why;
  };
  const Case cases[] = {
      {0.3, 0.45, "fewer than three samples"},
      {0.0, 0.5, "not positive"},
      {0.8, 0.2, "ends before it begins"},
  };
  for (const Case& c : cases) {
    const auto fit = FitCottrell(run, c.from, c.to, kCell);
    ASSERT_FALSE(fit) << c.why;
    EXPECT_NE(fit.error().find(c.why), std::string::npos) << fit.error();
  }
  std::vector<double> same{1, 1, 1}, y{1, 2, 3};
  const auto singular = FitLine(same, y);
  ASSERT_FALSE(singular);
  EXPECT_NE(singular.error().find("singular"), std::string::npos);
  EXPECT_FALSE(FitCottrell({}, std::nullopt, std::nullopt, kCell));
}

TEST(Analysis, StudentQuantiles) {
  EXPECT_NEAR(StudentT95(1), 12.706, 1e-3);
  EXPECT_NEAR(StudentT95(10), 2.228, 1e-3);
  EXPECT_NEAR(StudentT95(30), 2.042, 1e-3);
  EXPECT_NEAR(StudentT95(31), 2.0395, 1e-3);
  EXPECT_NEAR(StudentT95(100), 1.984, 1e-3);
  EXPECT_NEAR(StudentT95(100000), 1.960, 1e-3);
}

}  // namespace
}  // namespace quellaris
