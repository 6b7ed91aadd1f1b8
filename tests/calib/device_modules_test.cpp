// The calibrations on a device-run instrument, through its module view.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "calib/current_calibration.h"
#include "calib/potential_calibration.h"
#include "instrument/device_modules.h"
#include "support/scripted_device.h"

namespace quellaris {
namespace {

using testing::ScriptedDevice;

// Drives the potential and current calibrations through modules built on a scripted device, and
// checks the calls that reach the device, the corrections worked out from its readings, and what
// happens once a call fails. Each test makes its own bench, scripts the device before acting, then
// reads its log or the recorded failure. The field order matters: C++ initialises members in the
// order declared, and the modules are made from the device and the failure, so both must exist
// first.
struct DeviceBench {
  ScriptedDevice device;
  DeviceFailure failure;
  Instrument modules = MakeDeviceModules(device, InstrumentIdentity{"rodeostat:/dev/x", "rodeostat", "Rodeostat",
                                                                    "10V_microAmpV0.2", "FW0.1.0", "3"},
                                         failure);
  // Matches the whole text of a call anywhere in the log, so it proves that the call was made but
  // not when; tests that care about the last call look at log.back().
  bool Logged(const std::string& call) const {
    return std::find(device.log.begin(), device.log.end(), call) != device.log.end();
  }
};

TEST(DeviceModules, OfferTheDevicesRangesByName) {
  DeviceBench b;
  PotentialCalibration potential(*b.modules.dac, *b.modules.ombr, CalibrationRecord::Defaults());
  ASSERT_EQ(potential.ranges().size(), 4u);
  // The literal is split because a hex escape takes in all the hex digits that follow: "\xB11 V"
  // would be read as one escape.
  EXPECT_EQ(potential.ranges()[0].name, "\xB1" "1 V");
  EXPECT_EQ(potential.ranges()[3].name, "\xB1" "10 V");
  CurrentCalibration current(*b.modules.adc, *b.modules.dac, *b.modules.ombr, CalibrationRecord::Defaults(), [](int) {});
  ASSERT_EQ(current.ranges().size(), 4u);
  EXPECT_EQ(current.ranges()[0].name, "\xB1" "1 uA");
  EXPECT_EQ(current.ranges()[2].name, "\xB1" "100 uA");
  EXPECT_EQ(current.ranges()[3].name, "\xB1" "1 mA");
  EXPECT_EQ(b.modules.adc->AdcIdent(), "Rodeostat 10V_microAmpV0.2 FW0.1.0");
}

TEST(DeviceModules, ThePotentialCalibrationPutsItsTestPointsOutOnTheDevice) {
  DeviceBench b;
  PotentialCalibration calibration(*b.modules.dac, *b.modules.ombr, CalibrationRecord::Defaults());
  calibration.Initialise();
  EXPECT_TRUE(b.Logged("Connect"));
  EXPECT_TRUE(b.Logged("SetOutput(0,0)"));
  calibration.ChooseRange(2);
  calibration.ChooseStep(false);
  EXPECT_EQ(b.device.log.back(), "SetOutput(2,4)");  // 80 % of 5 V
  // The typed reading is in millivolts: 4 V was asked for and 3.96 V measured, so a gain of 1
  // becomes 4.0 / 3.96, about 1.0101.
  ASSERT_EQ(calibration.Execute("3960"), CalibrationProblem::None);
  EXPECT_NEAR(static_cast<double>(calibration.workingCopy().potentialGain[2].Value()), 4.0 / 3.96, 1e-9);
}

TEST(DeviceModules, TheCurrentZeroIsTheReadingAsAShareOfTheRange) {
  DeviceBench b;
  b.device.current = 0.25e-6L;  // a quarter of the 1 uA range with 0 V and the cell out
  CurrentCalibration calibration(*b.modules.adc, *b.modules.dac, *b.modules.ombr, CalibrationRecord::Defaults(),
                                 [](int) {});
  calibration.Initialise();
  calibration.Choose(0, false);
  EXPECT_TRUE(b.Logged("SetCurrentRange(0)"));
  ASSERT_EQ(calibration.Measure(), CalibrationProblem::None);
  EXPECT_TRUE(b.Logged("Disconnect"));
  EXPECT_EQ(b.device.reads, kAveragedReadings);
  EXPECT_NEAR(static_cast<double>(calibration.workingCopy().currentZero[0].Value()), 0.25, 1e-9);
  EXPECT_FALSE(b.failure.first.has_value());
}

TEST(DeviceModules, AFailingDeviceIsKeptAndTheModulesStopAnswering) {
  DeviceBench b;
  b.device.failControl = InstrumentError{Message::SystemNotReady, "the device went away"};
  // The scripted failure shows only when a control call is made, so the module still answers here;
  // the DacSetOutput below triggers it.
  EXPECT_TRUE(b.modules.ombr->OmbrPresent());
  b.modules.dac->DacSetOutput(Real48{});
  ASSERT_TRUE(b.failure.first.has_value());
  EXPECT_EQ(b.failure.first->detail, "the device went away");
  EXPECT_FALSE(b.modules.adc->AdcPresent());
  EXPECT_FALSE(b.modules.ombr->OmbrPresent());
  // Nothing more is sent to a device that is gone.
  const std::size_t calls = b.device.log.size();
  b.modules.ombr->OmbrConnect();
  b.modules.adc->AdcTrigger();
  EXPECT_EQ(b.device.log.size(), calls);
  EXPECT_EQ(b.device.reads, 0);
}

}  // namespace
}  // namespace quellaris
