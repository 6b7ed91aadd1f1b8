// The potential calibration in the real window: F1, a measured zero, Execute, OK and No; and a
// termination signal while the dialog is open.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "desktop_fixture.h"

namespace quellaris::testing {
namespace {

class CalibrationTest : public DesktopFixture {
 protected:
  // F1 in the main window; the dialog once it is shown, with the instrument claimed for it.
  std::string OpenPotentialCalibration() {
    EXPECT_TRUE(session->Key({"F1"}));
    const auto dialog = program->WaitForOtherWindow("^Potentiostat$");
    EXPECT_TRUE(dialog) << "F1 opened no calibration dialog";
    if (!dialog) return {};
    EXPECT_TRUE(WaitUntil([this] { return ReadInstrument(dir).allHeldBy; }, kShowLimit))
        << "the dialog is open without the instrument:\n" << ReadInstrument(dir).text;
    EXPECT_TRUE(session->Focus(*dialog));
    return *dialog;
  }
};

// The zero step is selected when the dialog opens, and box 103 has the keyboard: the user types
// the millivolts measured at the electrodes over the "0" there.
TEST_F(CalibrationTest, ZeroStepOkAndNoKeepsTheFileAndReleases) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  const std::string dialog = OpenPotentialCalibration();
  ASSERT_FALSE(dialog.empty());
  Keep(session->Shot(dialog), "opened");
  ASSERT_TRUE(session->Key({"ctrl+a"}));
  ASSERT_TRUE(session->Type("2.1"));
  ASSERT_TRUE(session->Key({"alt+e"}));
  // The corrected 0 V is put out: the zero of 2.1 mV is taken off.
  EXPECT_TRUE(WaitUntil([this] { return std::abs(std::strtod(ReadInstrument(dir).dacOutput.c_str(), nullptr) + 0.0021) < 1e-9; }, kShowLimit))
      << ReadInstrument(dir).text;
  Keep(session->Shot(dialog), "executed");
  ASSERT_TRUE(session->Key({"alt+o"}));
  const auto question = program->WaitForOtherWindow("^Potential calibration$");
  ASSERT_TRUE(question) << "OK asked nothing";
  Keep(session->Shot(*question), "question");
  ASSERT_TRUE(session->Focus(*question));
  ASSERT_TRUE(session->Key({"alt+n"}));
  ASSERT_TRUE(program->WaitForNoOtherWindow()) << "the dialog stayed open";
  EXPECT_TRUE(WaitUntil([this] { return ReadInstrument(dir).Released(); }, kShowLimit)) << ReadInstrument(dir).text;
  EXPECT_FALSE(std::filesystem::exists(dir.File("ombr.cal")));
  EXPECT_FALSE(program->process().Poll()) << "the program ended";
}

// The program asked to end while the dialog is open leaves the instrument free for others.
TEST_F(CalibrationTest, TerminationSignalWithTheDialogOpenReleases) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_FALSE(OpenPotentialCalibration().empty());
  program->process().Signal(SIGTERM);
  const auto ended = program->process().WaitFor(kShowLimit);
  ASSERT_TRUE(ended) << "the program still runs after SIGTERM";
  EXPECT_EQ(*ended, (ChildStatus{0, 0}));
  EXPECT_TRUE(ReadInstrument(dir).Released()) << ReadInstrument(dir).text;
  EXPECT_FALSE(std::filesystem::exists(dir.File("ombr.cal")));
}

}  // namespace
}  // namespace quellaris::testing
