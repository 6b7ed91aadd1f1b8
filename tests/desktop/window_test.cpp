// The main window in a real X session: its size at start, the Alt menus and plain keys, Open and
// Save as through the real file dialogs.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>

#include "desktop_fixture.h"

namespace quellaris::testing {
namespace {

using std::chrono::seconds;

// ---- Start-up size ----

struct ScreenCase {
  int width, height;
  bool windowManager;
};
void PrintTo(const ScreenCase& c, std::ostream* os) {
  *os << c.width << "x" << c.height << (c.windowManager ? " openbox" : " bare");
}
const ScreenCase kScreens[] = {{1280, 1024, false}, {1280, 1024, true}, {800, 600, false}, {800, 600, true},
                              {640, 480, true}};

class StartupSizeTest : public DesktopFixture, public ::testing::WithParamInterface<ScreenCase> {
 protected:
  XSessionOptions SessionOptions() const override {
    return {GetParam().width, GetParam().height, GetParam().windowManager};
  }
};

// 1024 x 768 on a larger screen, as the window itself or with its frame; always wholly on the
// screen, and on a smaller one filling most of it.
TEST_P(StartupSizeTest, OpensAt1024x768InsideTheScreen) {
  const ScreenCase screen = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  const bool large = screen.width > 1024 && screen.height > 768;
  std::optional<PixelRect> own, outer;
  std::optional<FrameExtents> frame;
  auto fits = [&] {
    own = session->Geometry(program->window());
    frame = screen.windowManager ? session->Frame(program->window()) : std::nullopt;
    if (!own) return false;
    outer = own;
    if (frame) {
      outer = PixelRect{own->x - frame->left, own->y - frame->top, own->width + frame->left + frame->right,
                        own->height + frame->top + frame->bottom};
    }
    const bool inside = outer->x >= 0 && outer->y >= 0 && outer->right() <= screen.width &&
                        outer->bottom() <= screen.height;
    if (!inside) return false;
    if (!large) return outer->width * 4 >= screen.width * 3 && outer->height * 4 >= screen.height * 3;
    if (own->width == 1024 && own->height == 768) return true;
    if (frame) return outer->width == 1024 && outer->height == 768;
    // Under a window manager without xprop to tell the frame: the window is a frame's width smaller.
    return screen.windowManager && own->width <= 1024 && own->width >= 1000 && own->height <= 768 &&
           own->height >= 700;
  };
  // A window manager may still place and size the window after it appeared.
  const bool ok = WaitUntil(fits, seconds(15));
  Keep(session->Shot(), "screen");
  ASSERT_TRUE(own);
  EXPECT_TRUE(ok) << "window " << own->width << "x" << own->height << " at " << own->x << "," << own->y
                  << ", with frame " << outer->width << "x" << outer->height << " at " << outer->x << ","
                  << outer->y << (frame ? "" : " (frame unknown)");
}

INSTANTIATE_TEST_SUITE_P(Screens, StartupSizeTest, ::testing::ValuesIn(kScreens));

// ---- Menus and keys ----

class WindowTest : public DesktopFixture {
 protected:
  // An experiment of `samples` opened in the window by F2, and the File menu open over it.
  void OpenThenFileMenu(const std::string& experiment, int samples) {
    WriteExperimentFile(experiment, samples);
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ResizeWindow(1000, 700));
    ASSERT_TRUE(session->Key({"F2"}));
    ASSERT_NO_FATAL_FAILURE(ChooseInOpenDialog(experiment));
    ASSERT_TRUE(session->Key({"alt+f"}));
    ASSERT_TRUE(program->WaitForOtherWindow({}, std::chrono::seconds(30))) << "Alt+F opened no menu";
  }
  // The file `quellaris export` writes of the experiment, as NAME in the test's folder.
  std::vector<std::uint8_t> CommandExport(const std::string& experiment, const std::string& name) {
    ChildOptions child;
    child.directory = dir.path();
    ChildProcess exporter(QUELLARIS_BINARY, {"export", experiment, name}, child);
    EXPECT_EQ(exporter.Wait(), (ChildStatus{0, 0}));
    return ReadBytes(dir.File(name));
  }
};

// Alt+R and Alt+M open the Range and the Methods menu every time, not every other time; Escape
// closes them; no run starts; and afterwards the plain key M still opens the Measurement dialog.
TEST_F(WindowTest, AltLettersOpenTheirMenusEveryTime) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_NO_FATAL_FAILURE(ResizeWindow(1000, 700));
  struct Opened {
    const char* keys;
    std::vector<int> lefts;  // where each opening's popup appeared
  };
  Opened menus[] = {{"alt+r", {}}, {"alt+m", {}}};
  for (int round = 0; round < 3; ++round) {
    for (Opened& menu : menus) {
      ASSERT_TRUE(session->Key({menu.keys}));
      const auto popup = program->WaitForOtherWindow({}, seconds(15));
      EXPECT_TRUE(popup) << menu.keys << " opened nothing in round " << round;
      if (!popup) continue;
      if (const auto g = session->Geometry(*popup)) menu.lefts.push_back(g->x);
      if (round == 0) Keep(session->Shot(*popup), std::string("menu-") + menu.keys);
      ASSERT_TRUE(session->Key({"Escape"}));
      EXPECT_TRUE(program->WaitForNoOtherWindow(seconds(15))) << "Escape left the menu of " << menu.keys << " open";
    }
  }
  for (const Opened& menu : menus) {
    ASSERT_EQ(menu.lefts.size(), 3u) << menu.keys;
    EXPECT_EQ(menu.lefts[1], menu.lefts[0]) << menu.keys;
    EXPECT_EQ(menu.lefts[2], menu.lefts[0]) << menu.keys;
  }
  // The Range menu stands left of the Methods menu in the bar.
  EXPECT_LT(menus[0].lefts[0], menus[1].lefts[0]);
  EXPECT_FALSE(ReadInstrument(dir).anyHolder) << "a key started a run";

  ASSERT_TRUE(session->Focus(program->window()));
  ASSERT_TRUE(session->Key({"m"}));
  const auto dialog = program->WaitForOtherWindow("^.+$", seconds(30));
  ASSERT_TRUE(dialog) << "M opened no dialog";
  Keep(session->Shot(*dialog), "measurement");
  EXPECT_NE(session->Title(*dialog), "");
  ASSERT_TRUE(session->Key({"Escape"}));
  EXPECT_TRUE(program->WaitForNoOtherWindow());
}

// ---- Open ----

enum class OpenRoute { F2, Button };
void PrintTo(OpenRoute r, std::ostream* os) { *os << (r == OpenRoute::F2 ? "F2" : "button Open"); }

class OpenDialogTest : public DesktopFixture, public ::testing::WithParamInterface<OpenRoute> {};

// F2 and the button Open both bring the dialog; the chosen experiment names the window and its
// curve is on the screen in the curve colour.
TEST_P(OpenDialogTest, ChosenExperimentIsShown) {
  WriteExperimentFile(dir.File("wave.qls"), 100);
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_NO_FATAL_FAILURE(ResizeWindow(1000, 700));
  const WindowLayout layout = Layout();
  const auto before = program->Shot();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->CountColour(layout.Graph(), kCurveColour), 0);
  if (GetParam() == OpenRoute::F2) {
    ASSERT_TRUE(session->Key({"F2"}));
  } else {
    // The button Open: the fourth of the row below the status fields.
    ASSERT_TRUE(session->Click(program->window(), 280, layout.clientTop + 34));
  }
  ASSERT_NO_FATAL_FAILURE(ChooseInOpenDialog(dir.File("wave.qls")));
  EXPECT_EQ(program->Title(), "Quellaris - [wave.qls]");
  const auto shown = program->WaitForShot(
      [&](const ScreenImage& s) { return s.CountColour(layout.Graph(), kCurveColour) > 500; });
  Keep(shown, "opened");
  ASSERT_TRUE(shown);
  EXPECT_GT(shown->CountColour(layout.Graph(), kCurveColour), 500);
}

INSTANTIATE_TEST_SUITE_P(Routes, OpenDialogTest, ::testing::Values(OpenRoute::F2, OpenRoute::Button));

// ---- Save as text ----

// Save as with the type "Text file data" writes what `quellaris export` writes, byte for byte,
// and leaves the window named after the experiment.
TEST_F(WindowTest, SaveAsTextWritesTheExport) {
  const std::string experiment = dir.File("THAT.qls");
  ASSERT_NO_FATAL_FAILURE(OpenThenFileMenu(experiment, 60));
  const auto experimentBytes = ReadBytes(experiment);
  ASSERT_TRUE(session->Key({"v"}));  // Sa&ve as...
  const auto dialog = program->WaitForOtherWindow("^Save as$");
  ASSERT_TRUE(dialog) << "no Save as dialog";
  ASSERT_TRUE(session->Focus(*dialog));
  // From the name field Tab reaches the type box; Down there picks the next type, the text file.
  ASSERT_TRUE(session->Key({"Tab", "Down", "alt+n"}));
  ASSERT_TRUE(session->Type("exp1.txt"));
  Keep(session->Shot(*dialog), "save-dialog");
  ASSERT_TRUE(session->Key({"Return"}));
  ASSERT_TRUE(program->WaitForNoOtherWindow()) << "the Save as dialog stayed";

  // Files are written whole under another name and renamed: once it is there, it is complete.
  const std::string written = dir.File("exp1.txt");
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(written); }, kShowLimit));
  const auto expected = CommandExport("THAT.qls", "expected.txt");
  const auto actual = ReadBytes(written);
  EXPECT_EQ(actual.size(), expected.size());
  EXPECT_TRUE(actual == expected) << "exp1.txt differs from the export; it begins: "
                                  << std::string(actual.begin(), actual.begin() + std::min<std::size_t>(actual.size(), 40));
  EXPECT_EQ(program->Title(), "Quellaris - [THAT.qls]");
  EXPECT_EQ(ReadBytes(experiment), experimentBytes) << "the experiment file was changed";
  EXPECT_FALSE(std::filesystem::exists(dir.File("exp1.txt.qls")));
  Keep(program->Shot(), "after");
}

// File, Export as CSV by the keys, the name typed without its ending: the dialog adds ".csv",
// and the file is what `quellaris export ... .csv` writes, byte for byte.
TEST_F(WindowTest, ExportAsCsvWritesWhatTheCommandWrites) {
  ASSERT_NO_FATAL_FAILURE(OpenThenFileMenu(dir.File("THAT.qls"), 60));
  ASSERT_TRUE(session->Key({"r"}));  // Expo&rt as CSV...
  const auto dialog = program->WaitForOtherWindow("^Export as CSV$");
  ASSERT_TRUE(dialog) << "no Export as CSV dialog";
  ASSERT_TRUE(session->Focus(*dialog));
  ASSERT_TRUE(session->Type("table"));
  Keep(session->Shot(*dialog), "csv-dialog");
  ASSERT_TRUE(session->Key({"Return"}));
  ASSERT_TRUE(program->WaitForNoOtherWindow()) << "the Export as CSV dialog stayed";

  const std::string written = dir.File("table.csv");
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(written); }, kShowLimit));
  EXPECT_TRUE(ReadBytes(written) == CommandExport("THAT.qls", "expected.csv")) << "table.csv differs from the export";
  EXPECT_EQ(program->Title(), "Quellaris - [THAT.qls]");
}

// ---- Mouse zoom ----

// The limit texts `quellaris info` reads from an experiment file, "timeMin: 0" and so on.
std::string LimitLines(const TempDir& dir, const std::string& file) {
  ChildOptions child;
  child.directory = dir.path();
  child.stdoutPath = dir.File("info.txt");
  ChildProcess info(QUELLARIS_BINARY, {"info", file}, child);
  if (info.Wait() != ChildStatus{0, 0}) return "info failed";
  std::string lines;
  std::istringstream in(ReadWholeFile(dir.File("info.txt")));
  for (std::string line; std::getline(in, line);) {
    for (const char* key : {"timeMin:", "timeMax:", "currentMin:", "currentMax:"}) {
      if (line.starts_with(key)) lines += line + "\n";
    }
  }
  return lines;
}

// A right-button drag over the plot zooms to the band through the four limit texts, F3 writes them
// into the experiment, and a double-click in the plot brings the texts from before the zoom back.
TEST_F(WindowTest, RightDragZoomsAndADoubleClickRestores) {
  const std::string experiment = dir.File("wave.qls");
  WriteExperimentFile(experiment, 100);
  const std::string original = LimitLines(dir, "wave.qls");
  ASSERT_NE(original.find("timeMax: 100 s"), std::string::npos) << original;
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_NO_FATAL_FAILURE(ResizeWindow(1000, 700));
  const WindowLayout layout = Layout();
  ASSERT_TRUE(session->Key({"F2"}));
  ASSERT_NO_FATAL_FAILURE(ChooseInOpenDialog(experiment));
  ASSERT_EQ(program->Title(), "Quellaris - [wave.qls]");

  // The plot starts 70 pixels right of and below the client area's corner.
  const std::string w = program->window();
  const int top = layout.clientTop;
  ASSERT_TRUE(session->Xdotool({"mousemove", "--window", w, "270", std::to_string(top + 150)}).ok());
  ASSERT_TRUE(session->Xdotool({"mousedown", "3"}).ok());
  ASSERT_TRUE(session->Xdotool({"mousemove", "--window", w, "400", std::to_string(top + 250)}).ok());
  ASSERT_TRUE(session->Xdotool({"mousemove", "--window", w, "520", std::to_string(top + 380)}).ok());
  Keep(program->Shot(), "band");
  ASSERT_TRUE(session->Xdotool({"mouseup", "3"}).ok());
  ASSERT_TRUE(session->Key({"F3"}));
  std::string zoomed;
  ASSERT_TRUE(WaitUntil(
      [&] {
        zoomed = LimitLines(dir, "wave.qls");
        return zoomed != original && zoomed.find("info failed") == std::string::npos;
      },
      kShowLimit))
      << "the saved limits stayed " << original;
  Keep(program->Shot(), "zoomed");
  EXPECT_EQ(zoomed.find("timeMin: 0\n"), std::string::npos) << zoomed;

  ASSERT_TRUE(session->Xdotool({"mousemove", "--window", w, "450", std::to_string(top + 300), "click", "--repeat",
                                "2", "--delay", "60", "1"})
                  .ok());
  ASSERT_TRUE(session->Key({"F3"}));
  std::string restored;
  ASSERT_TRUE(WaitUntil(
      [&] {
        restored = LimitLines(dir, "wave.qls");
        return restored == original;
      },
      kShowLimit))
      << "after the double-click the file holds " << restored;
  Keep(program->Shot(), "restored");
}

}  // namespace
}  // namespace quellaris::testing
