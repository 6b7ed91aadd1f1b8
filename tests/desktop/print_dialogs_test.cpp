// The description and page setup dialogs of the real program in a real X session, by their keys.
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop_fixture.h"
#include "settings/settings_file.h"

namespace quellaris::testing {
namespace {

using std::chrono::seconds;

class PrintDialogsTest : public DesktopFixture {
 protected:
  // Config write from the File menu, then the settings file as written. Files are written whole
  // under another name and renamed, so once it has changed it is complete.
  std::optional<LoadedSettings> WriteConfig(std::filesystem::file_time_type after) {
    EXPECT_TRUE(session->Focus(program->window()));
    EXPECT_TRUE(session->Key({"alt+f"}));
    EXPECT_TRUE(program->WaitForOtherWindow({}, seconds(30))) << "Alt+F opened no menu";
    EXPECT_TRUE(session->Key({"c"}));  // &Config write
    const std::string ini = dir.File("quellari.ini");
    const bool written = WaitUntil(
        [&] {
          std::error_code error;
          return std::filesystem::exists(ini, error) && std::filesystem::last_write_time(ini, error) != after;
        },
        kShowLimit);
    if (!written) return std::nullopt;
    // It says so, with the file's path, in a box that Enter closes.
    const auto box = program->WaitForOtherWindow("^Quellaris$");
    EXPECT_TRUE(box) << "Config write said nothing";
    if (box) {
      Keep(session->Shot(*box), "settings-written");
      EXPECT_TRUE(session->Focus(*box));
      EXPECT_TRUE(session->Key({"Return"}));
      EXPECT_TRUE(program->WaitForNoOtherWindow()) << "the box stayed open";
    }
    auto loaded = LoadSettings(dir.path());
    if (!loaded.ok()) return std::nullopt;
    return *loaded;
  }
};

// D opens the description, Tab twice reaches the Name box, and OK keeps what was typed there; the
// window still counts nothing as unsaved. Page setup (Alt+F, U) takes a typed frame width. Config
// write then writes both.
TEST_F(PrintDialogsTest, DescriptionAndPageSetupByKeys) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_NO_FATAL_FAILURE(ResizeWindow(1000, 700));

  ASSERT_TRUE(session->Key({"d"}));
  const auto description = program->WaitForOtherWindow("^Measurement description$");
  ASSERT_TRUE(description) << "D opened no description";
  ASSERT_TRUE(session->Focus(*description));
  ASSERT_TRUE(session->Key({"Tab", "Tab"}));
  ASSERT_TRUE(session->Type("Ferrocene 7"));
  Keep(session->Shot(*description), "description");
  ASSERT_TRUE(session->Key({"Return"}));
  ASSERT_TRUE(program->WaitForNoOtherWindow()) << "the description stayed open";
  EXPECT_EQ(program->Title(), "Quellaris");

  auto written = WriteConfig({});
  ASSERT_TRUE(written) << "Config write wrote no readable quellari.ini";
  EXPECT_EQ(written->activeMethod.description[kDescName].str(), "Ferrocene 7");
  EXPECT_EQ(written->activeMethod.description[kDescDate].str(), "");
  const auto firstWrite = std::filesystem::last_write_time(dir.File("quellari.ini"));

  ASSERT_TRUE(session->Focus(program->window()));
  ASSERT_TRUE(session->Key({"alt+f"}));
  ASSERT_TRUE(program->WaitForOtherWindow({}, seconds(30))) << "Alt+F opened no menu";
  ASSERT_TRUE(session->Key({"u"}));  // Page set&up
  const auto pageSetup = program->WaitForOtherWindow("^Page setup$");
  ASSERT_TRUE(pageSetup) << "no page setup";
  ASSERT_TRUE(session->Focus(*pageSetup));
  // The width box has the keyboard with its text selected: typing replaces it.
  ASSERT_TRUE(session->Type("18.5"));
  Keep(session->Shot(*pageSetup), "page-setup");
  ASSERT_TRUE(session->Key({"Return"}));
  ASSERT_TRUE(program->WaitForNoOtherWindow()) << "the page setup stayed open";

  written = WriteConfig(firstWrite);
  ASSERT_TRUE(written) << "the second Config write did not come";
  EXPECT_EQ(written->display.pageLayout.frameWidth, *Real48::FromValue(18.5L));
  EXPECT_EQ(written->display.pageLayout.frameHeight, PageLayout{}.frameHeight);
  EXPECT_EQ(written->activeMethod.description[kDescName].str(), "Ferrocene 7");
}

}  // namespace
}  // namespace quellaris::testing
