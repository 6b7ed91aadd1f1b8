// Setup, Instrument... in a real X session: the choice typed, tested, saved and used, by the keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "desktop_fixture.h"

namespace quellaris::testing {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class InstrumentWindowTest : public DesktopFixture {
 protected:
  std::string SavedFile() const {
    const auto env = session->ProgramEnvironment();
    return env.at("XDG_CONFIG_HOME").value() + "/quellaris/instrument";
  }
  // Setup, Instrument... by the keys; the dialog's window.
  std::optional<std::string> OpenDialog() {
    if (!session->Key({"alt+s"}) || !program->WaitForOtherWindow({})) return std::nullopt;
    if (!session->Key({"i"})) return std::nullopt;
    auto dialog = program->WaitForOtherWindow("^Instrument$");
    if (dialog && !session->Focus(*dialog)) return std::nullopt;
    return dialog;
  }
};

// The emulated Rodeostat chosen by its link, tested, saved, and measured on: the curve grows on
// the screen from the device's samples, and field 906 has nothing to say. Then back to simulated.
TEST_F(InstrumentWindowTest, ChoiceIsSavedAndUsed) {
  // 2 s at 10 ms on a 200 kohm resistor: 0.5 uA at the method's 100 mV, inside the current axis.
  WriteMethodSettings(dir, ShortMethod("2 s", 0.01L));
  const std::string link = dir.File("rodeostat");
  ChildOptions emulatorOutput;
  emulatorOutput.stdoutPath = dir.File("emulator.out");
  emulatorOutput.stderrPath = dir.File("emulator.err");
  ChildProcess emulator(QUELLARIS_SIM_BINARY, {"rodeostat", "--link", link, "--cell", "resistor", "--resistor", "200k"},
                        emulatorOutput);
  ASSERT_TRUE(WaitUntil([&] { return ReadText(dir.File("emulator.out")).find(" -> ") != std::string::npos; },
                        kShowLimit))
      << ReadText(dir.File("emulator.err"));
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_NO_FATAL_FAILURE(ResizeWindow(1000, 700));
  const WindowLayout layout = Layout();

  auto dialog = OpenDialog();
  ASSERT_TRUE(dialog) << "Setup, Instrument... opened no dialog";
  ASSERT_TRUE(session->Key({"alt+c", "ctrl+a"}));
  ASSERT_TRUE(session->Type("rodeostat:" + link));
  ASSERT_TRUE(session->Key({"alt+t"}));
  Keep(session->Shot(*dialog), "instrument-tested");
  ASSERT_TRUE(session->Key({"Return"}));
  ASSERT_TRUE(WaitUntil([&] { return ReadText(SavedFile()) == "rodeostat:" + link + "\n"; }, kShowLimit))
      << ReadText(SavedFile());
  ASSERT_TRUE(session->WaitForWindowGone(program->pid(), *dialog, kShowLimit));
  EXPECT_TRUE(program->WaitForNoOtherWindow()) << "a message came with the choice";

  ASSERT_TRUE(session->Focus(program->window()));
  ASSERT_TRUE(session->Key({"r"}));
  // Ended: the curve is there and field 901 no longer says "Measuring".
  const auto after = program->WaitForShot(
      [&](const ScreenImage& s) { return s.CountColour(layout.Graph(), kCurveColour) > 100 && Blank(s, layout.Field(901)); },
      std::chrono::seconds(60));
  Keep(after, "rodeostat-run");
  ASSERT_TRUE(after) << "no curve from the emulated device";
  EXPECT_TRUE(program->WaitForNoOtherWindow()) << "a message came after the run";
  EXPECT_TRUE(Blank(*after, layout.Field(906))) << "field 906 has something to say after a run on the device";
  EXPECT_FALSE(Blank(*after, layout.Field(907))) << "the instrument in use is not named";

  ASSERT_TRUE(session->Focus(program->window()));
  dialog = OpenDialog();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(session->Key({"alt+c", "ctrl+a"}));
  ASSERT_TRUE(session->Type("simulated"));
  ASSERT_TRUE(session->Key({"Return"}));
  ASSERT_TRUE(WaitUntil([&] { return ReadText(SavedFile()) == "simulated\n"; }, kShowLimit)) << ReadText(SavedFile());
  EXPECT_TRUE(program->WaitForNoOtherWindow());
}

}  // namespace
}  // namespace quellaris::testing
