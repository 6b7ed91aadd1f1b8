// The main window's dialogs and drawing in a real X session: Save as by the keys, Print to a file,
// the help window under a window manager, and the curve on a screen of two device pixels to one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "desktop_fixture.h"

namespace quellaris::testing {
namespace {

using std::chrono::seconds;

// ---- Save as ----

class SaveAsTest : public DesktopFixture {};

// File, Save as, the text type chosen with the keys in the type box, a name typed without an
// extension: the text export is written as NAME.txt, byte for byte what `quellaris export` writes.
TEST_F(SaveAsTest, TextTypeWithoutExtensionWritesTxt) {
  const std::string experiment = dir.File("wave.qls");
  ASSERT_NO_FATAL_FAILURE(WriteExperimentFile(experiment, 60));
  ASSERT_NO_FATAL_FAILURE(StartProgram({experiment}));
  ASSERT_TRUE(session->Key({"alt+f"}));
  ASSERT_TRUE(program->WaitForOtherWindow({}, seconds(30))) << "Alt+F opened no menu";
  ASSERT_TRUE(session->Key({"v"}));  // Sa&ve as...
  const auto dialog = program->WaitForOtherWindow("^Save as$");
  ASSERT_TRUE(dialog) << "no Save as dialog";
  ASSERT_TRUE(session->Focus(*dialog));
  // The name box has the keyboard; Tab reaches the type box, Down chooses the text type.
  ASSERT_TRUE(session->Key({"Tab", "Down", "shift+Tab"}));
  ASSERT_TRUE(session->Type("table"));
  Keep(session->Shot(*dialog), "save-as");
  ASSERT_TRUE(session->Key({"Return"}));
  const std::string written = dir.File("table.txt");
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(written); }, kShowLimit))
      << "no table.txt; in the folder: table.qls " << std::filesystem::exists(dir.File("table.qls"));
  EXPECT_FALSE(std::filesystem::exists(dir.File("table.qls")));
  ASSERT_TRUE(program->WaitForNoOtherWindow());
  const std::string expected = dir.File("expected.text");
  const std::string command = std::string(QUELLARIS_BINARY) + " export '" + experiment + "' '" + expected + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(WaitUntil([&] { return ReadBytes(written) == ReadBytes(expected); }, kShowLimit));
  EXPECT_EQ(program->Title(), "Quellaris - [wave.qls]");
}

// ---- Print ----

class PrintToFileTest : public DesktopFixture {};

// F5 and Return in the print dialog: with no printer but the file, the PDF goes beside the
// experiment, under its name.
TEST_F(PrintToFileTest, OffersTheExperimentsFolderAndName) {
  const std::string experiment = dir.File("wave.qls");
  ASSERT_NO_FATAL_FAILURE(WriteExperimentFile(experiment, 60));
  ASSERT_NO_FATAL_FAILURE(StartProgram({experiment}));
  ASSERT_TRUE(session->Key({"F5"}));
  const auto dialog = program->WaitForOtherWindow("^Print$");
  ASSERT_TRUE(dialog) << "F5 opened no print dialog";
  ASSERT_TRUE(session->Focus(*dialog));
  Keep(session->Shot(*dialog), "print");
  ASSERT_TRUE(session->Key({"Return"}));
  ASSERT_TRUE(program->WaitForNoOtherWindow()) << "the print dialog stayed";
  const std::string pdf = dir.File("wave.pdf");
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto bytes = ReadBytes(pdf);
        const std::string text(bytes.begin(), bytes.end());
        return text.starts_with("%PDF") && text.find("%%EOF") != std::string::npos;
      },
      kShowLimit))
      << "no whole wave.pdf beside the experiment";
}

// ---- The help window ----

class HelpPlacementTest : public DesktopFixture {
 protected:
  XSessionOptions SessionOptions() const override { return {1280, 1024, true}; }
};

// Help, Help index under a window manager: the help window with its frame lies wholly on the screen.
TEST_F(HelpPlacementTest, HelpOpensInsideTheScreen) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  // Where openbox centres the window on this screen; left to it, the help then went partly below
  // the screen's bottom.
  ASSERT_TRUE(session->Xdotool({"windowmove", program->window(), "128", "128"}).ok());
  ASSERT_TRUE(session->Focus(program->window()));
  ASSERT_TRUE(session->Key({"alt+h"}));
  ASSERT_TRUE(program->WaitForOtherWindow({}, seconds(30))) << "Alt+H opened no menu";
  ASSERT_TRUE(session->Key({"h"}));  // &Help index
  const auto help = program->WaitForOtherWindow("^Quellaris Help$");
  ASSERT_TRUE(help) << "no help window";
  std::optional<PixelRect> outer;
  // The window manager frames the window a moment after it is mapped.
  const bool inside = WaitUntil(
      [&] {
        const auto own = session->Geometry(*help);
        const auto frame = session->Frame(*help);
        if (!own || !frame) return false;
        outer = PixelRect{own->x - frame->left, own->y - frame->top, own->width + frame->left + frame->right,
                          own->height + frame->top + frame->bottom};
        return outer->x >= 0 && outer->y >= 0 && outer->right() <= 1280 && outer->bottom() <= 1024;
      },
      seconds(20));
  Keep(session->Shot(), "help");
  ASSERT_TRUE(outer) << "the help window's place could not be read";
  EXPECT_TRUE(inside) << "help window at " << outer->x << "," << outer->y << " " << outer->width << "x"
                      << outer->height << " on a 1280x1024 screen";
  // The program chose the place, over the middle of its main window, where there is room for it.
  const auto main = session->Geometry(program->window());
  ASSERT_TRUE(main);
  EXPECT_LE(std::abs((outer->x + outer->width / 2) - (main->x + main->width / 2)), 40)
      << "help window at " << outer->x << "," << outer->y << ", main window at " << main->x << "," << main->y;
}

// ---- Two device pixels to a logical one ----

class ScaledScreenTest : public DesktopFixture {
 protected:
  XSessionOptions SessionOptions() const override {
    XSessionOptions options;
    options.scaleFactor = 2;
    return options;
  }
};

// Red pixels of `shot` inside `area`, and how many of them lie in a 2 x 2 block (counted from the
// window's corner, where the logical pixels start) that is red all over: an enlarged logical pixel.
struct CurvePixels {
  int red = 0;
  int inWholeBlocks = 0;
};
CurvePixels CountCurve(const ScreenImage& shot, PixelRect area) {
  CurvePixels c;
  for (int y = area.y & ~1; y + 1 < area.bottom(); y += 2) {
    for (int x = area.x & ~1; x + 1 < area.right(); x += 2) {
      int red = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) red += shot.at(x + dx, y + dy) == kCurveColour ? 1 : 0;
      }
      c.red += red;
      if (red == 4) c.inWholeBlocks += 4;
    }
  }
  return c;
}

// With QT_SCALE_FACTOR=2 the curve is drawn in the screen's own pixels: a line one device pixel
// wide whose steps are single device pixels, not a staircase of 2 x 2 blocks. The readout cross
// and the zoom's rubber band still invert the screen at the mouse.
TEST_F(ScaledScreenTest, CurveStepsAreOneDevicePixel) {
  const std::string experiment = dir.File("wave.qls");
  ASSERT_NO_FATAL_FAILURE(WriteExperimentFile(experiment, 100));
  ASSERT_NO_FATAL_FAILURE(StartProgram({experiment}));
  const auto drawn = program->WaitForShot([](const ScreenImage& s) {
    return s.CountColour(s.rect(), kCurveColour) > 500;
  });
  ASSERT_TRUE(drawn) << "no screenshot";
  Keep(drawn, "curve");
  const CurvePixels curve = CountCurve(*drawn, drawn->rect());
  ASSERT_GT(curve.red, 500) << "no curve drawn";
  EXPECT_LT(curve.inWholeBlocks * 10, curve.red)
      << curve.inWholeBlocks << " of " << curve.red << " red pixels are in enlarged 2 x 2 blocks";

  // The middle of the graph, in the window's device pixels; xdotool clicks there.
  const int x = drawn->width() / 2;
  const int y = drawn->height() * 2 / 3;
  ASSERT_TRUE(session->Focus(program->window()));
  ASSERT_TRUE(session->Click(program->window(), x, y));
  const auto crossed = program->WaitForShot([&](const ScreenImage& s) { return !(s == *drawn); });
  ASSERT_TRUE(crossed && !(*crossed == *drawn)) << "the click drew no cross";
  Keep(crossed, "cross");
  // The cross, at the sample nearest the click: on the graph, below the fields, every changed
  // pixel is the inverse of what was there.
  int changed = 0;
  int inverted = 0;
  for (int py = drawn->height() / 4; py < drawn->height(); ++py) {
    for (int px = 0; px < drawn->width(); ++px) {
      if (crossed->at(px, py) == drawn->at(px, py)) continue;
      ++changed;
      inverted += crossed->at(px, py) == (~drawn->at(px, py) & 0xFFFFFF) ? 1 : 0;
    }
  }
  EXPECT_GT(changed, 40) << "no cross on the graph";
  EXPECT_EQ(inverted, changed) << "pixels of the cross not inverted";

  // A right-button drag draws the zoom's rubber band: the pixels inside it inverted.
  const std::string& w = program->window();
  const int left = drawn->width() / 4, top = drawn->height() / 2;
  const int right = drawn->width() / 2, bottom = drawn->height() * 3 / 4;
  ASSERT_TRUE(session->Xdotool({"mousemove", "--window", w, std::to_string(left), std::to_string(top)}).ok());
  ASSERT_TRUE(session->Xdotool({"mousedown", "3"}).ok());
  ASSERT_TRUE(session->Xdotool({"mousemove", "--window", w, std::to_string(right - 20), std::to_string(bottom - 20)}).ok());
  ASSERT_TRUE(session->Xdotool({"mousemove", "--window", w, std::to_string(right), std::to_string(bottom)}).ok());
  const int middleX = (left + right) / 2, middleY = (top + bottom) / 2;
  const auto banded = program->WaitForShot([&](const ScreenImage& s) {
    return s.at(middleX, middleY) == (~crossed->at(middleX, middleY) & 0xFFFFFF);
  });
  Keep(banded, "band");
  ASSERT_TRUE(session->Xdotool({"mouseup", "3"}).ok());
  ASSERT_TRUE(banded);
  EXPECT_EQ(banded->at(middleX, middleY), ~crossed->at(middleX, middleY) & 0xFFFFFF) << "no rubber band";
}

}  // namespace
}  // namespace quellaris::testing
