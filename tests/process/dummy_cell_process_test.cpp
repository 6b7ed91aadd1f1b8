// A whole session on the simulated instrument through the real programs: calibrated as the manual
// says, a 100 s run on the dummy cell, and the Cottrell fit of the saved experiment gives back the
// cell model's own constants.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/transient_analysis.h"
#include "calib/calibration_file.h"
#include "calib/calibration_record.h"
#include "files/experiment_file.h"
#include "instrument/simulated/cell_model.h"
#include "instrument/simulated/simulated_instrument.h"
#include "process/sim_session.h"
#include "settings/quantity.h"
#include "support/child_process.h"
#include "support/run_outcome.h"

namespace quellaris {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ChildStatus;

// The run paces itself on the real clock: its 100 s, and as much again for a starved machine.
constexpr auto kRunLimit = 300s;
// The run as the manual's session types it. 100 mV puts the dummy cell well above its formal
// potential (the diffusion share is 0.875), and the 0 .. 2 uA axis chooses the 1 uA range (the
// axis's half), which reads up to 2 uA and resolves the 0.2 uA tail to 61 pA a code.
const std::vector<std::string> kRun = {"run",         "--out",         "dummy.qls",     "--potential", "100 mV",
                                       "--period-ms", "10",            "--time-max",    "100 s",
                                       "--current-min", "0",           "--current-max", "2 uA"};
constexpr double kFrom = 1.0, kTo = 100.0;
constexpr double kTolerance = 0.01;

class DummyCellTest : public testing::SimSessionTest {
 protected:
  // One calibration dialogue, answered by `answer`, to its end: exit 0 and the number of questions.
  template <class Answer>
  int CalibrateWith(const std::vector<std::string>& args, const std::string& name, Answer answer) {
    auto calibrate = Calibrate(args, name);
    const int asked = answer(*calibrate, SimTool(), kSimLimit);
    EXPECT_EQ(calibrate->process().WaitFor(kSimLimit), (ChildStatus{0, 0})) << calibrate->transcript() << Err(name);
    return asked;
  }
};

// The potential the cell really had during the run, followed through the steps the run takes: the
// setpoint the method names, the DAC range that holds it with a tenth of headroom, the value the
// calibration of ombr.cal sends to the DAC (a Real48, as the driver takes it) and the simulated
// DAC's own zero and gain on that range. The simulated DAC puts out that value as it is, without
// quantising it, so nothing else comes between.
double AppliedVolts(const Experiment& experiment, const CalibrationRecord& calibration, SimulatorState state) {
  const long double setpoint = ParsePotential(experiment.method.potentialText.view()).value_or(Real48{}).Value();
  const std::uint8_t range = SimDacRangeFor(static_cast<double>(Real48::FromValueOrZero(setpoint * 1.1L).Value()));
  state.dacRange = range;
  state.dacOutput =
      static_cast<double>(Real48::FromValueOrZero(PotentialOutputValue(calibration, setpoint, range)).Value());
  state.connected = true;
  return state.ElectrodeVolts();
}

// The session of the manual: calibrate the potential of the ranges the run and the current
// calibration use (0 for 100 mV, 1 for the current calibration's 1 V), the 1 uA current range, then
// a 100 s run at 10 ms on the dummy cell. Fitted over 1 .. 100 s, i = a t^-1/2 + b gives the model's
// Cottrell constant a = f(E) K and its constant current b = E/(Rs+Rct) + f(E) Iss within 1 %, with E
// the potential the cell really had. The fit is not exact: the model's K/sqrt(t + t1) is not
// K/sqrt(t), a sample averages the conversions of the period before it, and the cell's transient
// starts when the cell is switched in, a little before the run's clock; all of these are far below
// 1 % from 1 s on. The calibration is what the check needs: uncalibrated, the 1 uA range's built-in
// zero (3.5 mV at the ADC, 3.5 nA) alone puts b 1.7 % off.
TEST_F(DummyCellTest, CottrellFitGivesBackTheCellModel) {
  EXPECT_EQ(CalibrateWith({"potential", "--ranges", "0,1", "--yes"}, "potential", testing::AnswerWithTheVoltmeter), 8);
  Sim({"cell", "open"});
  EXPECT_EQ(CalibrateWith({"current", "--ranges", "2", "--yes"}, "current", testing::AnswerWithTheSuggestedResistors), 1);
  Sim({"cell", "dummy"});
  ASSERT_FALSE(::testing::Test::HasFailure());

  ChildProcess run(QUELLARIS_BINARY, kRun, Options("run"));
  const std::optional<ChildStatus> ended = run.WaitFor(kRunLimit);
  ASSERT_TRUE(ended && ended->exited()) << Err("run");
  ASSERT_TRUE(testing::EndedAs(ended->exitCode, Out("run"), 0)) << Err("run");

  const auto experiment = LoadExperiment(dir_.File("dummy.qls"));
  ASSERT_TRUE(experiment) << experiment.error().Text();
  const auto calibration = LoadCalibration(dir_.path());
  ASSERT_TRUE(calibration) << calibration.error().detail;
  ASSERT_FALSE(calibration->path.empty()) << "no ombr.cal written";

  const double volts = AppliedVolts(*experiment, calibration->calibration, store_->Read());
  const DummyCell cell;
  const double share = DiffusionShare(cell, volts);
  const double a = share * cell.cottrellAmpsRootSeconds;
  const double b = volts / (cell.seriesOhms + cell.transferOhms) + share * cell.steadyAmps;

  const auto fit = FitCottrell(experiment->points.points(), kFrom, kTo, {});
  ASSERT_TRUE(fit) << fit.error();
  std::ostringstream shown;
  shown << std::setprecision(9) << "E " << volts << " V" << std::setprecision(7) << ", share " << share << "; a "
        << fit->a.value << " (model " << a << ") A s^1/2, b " << fit->b.value << " (model " << b << ") A, r2 "
        << fit->r2 << ", " << fit->window.samples << " samples\n"
        << Out("run");
  const std::string figures = shown.str();
  std::cout << figures << std::flush;
  EXPECT_EQ(fit->window.samples, 9901u) << figures;
  EXPECT_NEAR(fit->a.value / a, 1.0, kTolerance) << figures;
  EXPECT_NEAR(fit->b.value / b, 1.0, kTolerance) << figures;
}

}  // namespace
}  // namespace quellaris
