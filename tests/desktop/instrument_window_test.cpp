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

TEST_F(InstrumentWindowTest, ChoiceIsSavedAndUsed) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  auto dialog = OpenDialog();
  ASSERT_TRUE(dialog) << "Setup, Instrument... opened no dialog";
  ASSERT_TRUE(session->Key({"alt+c", "ctrl+a"}));
  ASSERT_TRUE(session->Type("rodeostat:/dev/ttyACM0"));
  ASSERT_TRUE(session->Key({"alt+t"}));
  ASSERT_TRUE(session->Key({"Return"}));
  ASSERT_TRUE(WaitUntil([&] { return ReadText(SavedFile()) == "rodeostat:/dev/ttyACM0\n"; }, kShowLimit))
      << ReadText(SavedFile());
  // This build cannot use it: the window says so in a box of its own.
  ASSERT_TRUE(session->WaitForWindowGone(program->pid(), *dialog, kShowLimit));
  const auto box = program->WaitForOtherWindow();
  ASSERT_TRUE(box) << "no message about the instrument that cannot be used";
  Keep(session->Shot(*box), "instrument-not-built");
  ASSERT_TRUE(session->Focus(*box));
  ASSERT_TRUE(session->Key({"Return"}));
  ASSERT_TRUE(program->WaitForNoOtherWindow());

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
