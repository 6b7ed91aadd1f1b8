#include "instrument/simulated/cell_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace quellaris {
namespace {

// Expected currents worked out apart from this code (double precision, CODATA constants) from
// I(t) = E/(Rs+Rct) + (E/Rs - E/(Rs+Rct)) exp(-t/tau) + f(E) (K/sqrt(t + t1) + Iss) with the
// documented defaults.
struct CurrentCase {
  double seconds;
  double volts;
  double amperes;
};
void PrintTo(const CurrentCase& c, std::ostream* os) { *os << "t=" << c.seconds << " s, E=" << c.volts << " V"; }

const CurrentCase kCurrents[] = {
    {0, 0.1, 1.125611212960057e-04},     // the step: E/Rs plus the faradaic onset
    {0.002, 0.1, 2.0891290519643065e-05},
    {1, 0.1, 6.028395037427939e-07},
    {100, 0.1, 2.48653195305356e-07},
    {1, 0.05, 3.373376342547989e-07},    // at E0 half the faradaic current flows
    {10, -0.2, -1.9978431100669098e-07},  // well below E0 only Rct carries current
    {0.5, 0.5, 1.2602611406489307e-06},
    {3, 0.0, 4.808808984700446e-08},
};

class DummyCellCurrentTest : public ::testing::TestWithParam<CurrentCase> {};

TEST_P(DummyCellCurrentTest, MatchesTheFormulaAndTheCachedTransient) {
  const CurrentCase c = GetParam();
  const DummyCell cell;
  EXPECT_NEAR(DummyCellCurrent(cell, c.seconds, c.volts), c.amperes, std::fabs(c.amperes) * 1e-9);
  const CellTransient held(SimCell::Dummy, cell, 0, c.volts);
  EXPECT_TRUE(held.dependsOnTime());
  EXPECT_NEAR(held.At(c.seconds), c.amperes, std::fabs(c.amperes) * 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Defaults, DummyCellCurrentTest, ::testing::ValuesIn(kCurrents));

TEST(DummyCell, CarriesNothingBeforeTheStep) {
  EXPECT_EQ(DummyCellCurrent(DummyCell{}, -1e-3, 0.1), 0.0);
  EXPECT_EQ(CellTransient(SimCell::Dummy, DummyCell{}, 0, 0.1).At(-1e-3), 0.0);
}

TEST(DummyCell, DiffusionShareIsASigmoidAroundTheFormalPotential) {
  const DummyCell cell;
  EXPECT_DOUBLE_EQ(DiffusionShare(cell, cell.formalVolts), 0.5);
  EXPECT_NEAR(DiffusionShare(cell, 0.1), 0.875019366, 1e-9);
  EXPECT_LT(DiffusionShare(cell, -0.2), 1e-4);
  EXPECT_GT(DiffusionShare(cell, 0.5), 1 - 1e-7);
}

// The default method: 100 mV for 100 s on a current axis of -1..1 uA.
TEST(DummyCell, LooksLikeARealChronoamperogramOnTheDefaultMethod) {
  const DummyCell cell;
  const double e = 0.1;
  const double peak = DummyCellCurrent(cell, 0, e);
  EXPECT_GT(peak, 50e-6);
  EXPECT_LT(DummyCellParts(cell, 5e-3, e).charging, 0.01 * peak);  // the charging spike is over in ms

  double previous = peak;
  for (double t = 1e-4; t <= 100; t *= 1.25) {
    const double now = DummyCellCurrent(cell, t, e);
    EXPECT_LT(now, previous) << "t=" << t;
    previous = now;
  }

  // A t^-1/2 decay: a hundred times later, the decaying part is ten times smaller.
  const CellCurrentParts late = DummyCellParts(cell, 1e6, e);
  const double settled = late.transfer + DiffusionShare(cell, e) * cell.steadyAmps;
  const double ratio = (DummyCellCurrent(cell, 1, e) - settled) / (DummyCellCurrent(cell, 100, e) - settled);
  EXPECT_NEAR(ratio, 10, 0.01);

  EXPECT_NEAR(DummyCellCurrent(cell, 1, e), 0.6e-6, 0.05e-6);
  EXPECT_NEAR(DummyCellCurrent(cell, 100, e), 0.25e-6, 0.05e-6);
  for (double t = 0.5; t <= 100; t += 0.7) {
    EXPECT_GT(DummyCellCurrent(cell, t, e), 0.1e-6) << "t=" << t;
    EXPECT_LT(DummyCellCurrent(cell, t, e), 0.9e-6) << "t=" << t;
  }
}

TEST(CellCurrent, ResistorFollowsOhmsLawAndOpenCircuitCarriesNothing) {
  const DummyCell cell;
  for (const double t : {0.0, 1e-3, 50.0}) {
    EXPECT_DOUBLE_EQ(CellCurrent(SimCell::Resistor, cell, 100e3, t, 0.5), 5e-6);
    EXPECT_DOUBLE_EQ(CellCurrent(SimCell::Resistor, cell, 1e6, t, -1.0), -1e-6);
    EXPECT_EQ(CellCurrent(SimCell::Open, cell, 100e3, t, 0.5), 0.0);
    EXPECT_EQ(CellCurrent(SimCell::Dummy, cell, 0, t, 0.1), DummyCellCurrent(cell, t, 0.1));
  }
  const CellTransient resistor(SimCell::Resistor, cell, 100e3, 0.5);
  EXPECT_FALSE(resistor.dependsOnTime());
  EXPECT_DOUBLE_EQ(resistor.At(7), 5e-6);
  EXPECT_EQ(CellTransient(SimCell::Open, cell, 100e3, 0.5).At(7), 0.0);
}

}  // namespace
}  // namespace quellaris
