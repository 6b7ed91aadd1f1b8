// The Analysis menu in a real X session: Cottrell opened by the keys, a window dragged on the
// plot with the mouse, the results copied, and the fitted current drawn over the main graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "desktop_fixture.h"
#include "support/cottrell_experiment.h"

namespace quellaris::testing {
namespace {

using std::chrono::seconds;

// The plot's colours (app/analysis_plot.h) and the graph's overlay (graph/graph_painter.h), as
// 0xRRGGBB on the screen.
constexpr std::uint32_t kShade = 0xFFF3C4;
constexpr std::uint32_t kSamples = 0x1F4E9A;
constexpr std::uint32_t kFaintSamples = 0xB4C3DC;
constexpr std::uint32_t kFitLine = 0xD02020;
constexpr std::uint32_t kOverlay = 0x00A000;

class AnalysisWindowTest : public DesktopFixture {
 protected:
  // A window manager gives the dialog and then the main window the keyboard back, as a desktop does.
  XSessionOptions SessionOptions() const override { return {1280, 1024, true}; }
};

bool IsData(std::uint32_t p) { return p == kSamples || p == kFaintSamples || p == kFitLine; }

TEST_F(AnalysisWindowTest, CottrellWindowDraggedCopiedAndDrawn) {
  const std::string experiment = dir.File("cottrell.qls");
  ASSERT_TRUE(WriteCottrellExperiment(experiment));
  ASSERT_NO_FATAL_FAILURE(StartProgram({experiment}));
  ASSERT_TRUE(session->Key({"alt+a"}));
  ASSERT_TRUE(program->WaitForOtherWindow({}, seconds(30))) << "Alt+A opened no menu";
  ASSERT_TRUE(session->Key({"c"}));  // &Cottrell...
  const auto dialog = program->WaitForOtherWindow("^Analysis");
  ASSERT_TRUE(dialog) << "no Analysis dialog";
  ASSERT_TRUE(session->Focus(*dialog));

  // The data on the plot: from t^-1/2 = 10 (the first sample, 10 ms) on the right to 0.316
  // (10 s) on the left, the default window (2 s .. 10 s) shaded at the left end.
  const auto shot = session->Shot(*dialog);
  ASSERT_TRUE(shot);
  Keep(shot, "analysis-opened");
  int left = shot->width(), right = -1, top = shot->height(), bottom = -1;
  for (int y = 0; y < shot->height(); ++y) {
    for (int x = 0; x < shot->width(); ++x) {
      if (IsData(shot->at(x, y))) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
      if (shot->at(x, y) == kShade) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  ASSERT_GT(right - left, 300) << "no curve on the plot";
  ASSERT_GT(bottom - top, 100) << "no shaded window on the plot";
  const double perUnit = (right - left) / (10 - 1 / std::sqrt(10.0));
  const auto column = [&](double x) { return static_cast<int>(std::lround(left + (x - 1 / std::sqrt(10.0)) * perUnit)); };

  // Drag from t^-1/2 = 4 (1/16 s) to t^-1/2 = 1 (1 s), right to left, the button held.
  const auto geometry = session->Geometry(*dialog);
  ASSERT_TRUE(geometry);
  const int row = geometry->y + (top + bottom) / 2;
  const auto move = [&](double x) {
    return session->Xdotool({"mousemove", "--sync", std::to_string(geometry->x + column(x)), std::to_string(row)}).ok();
  };
  ASSERT_TRUE(move(4));
  ASSERT_TRUE(session->Xdotool({"mousedown", "1"}).ok());
  for (double x : {3.5, 3.0, 2.0, 1.5, 1.0}) ASSERT_TRUE(move(x));
  ASSERT_TRUE(session->Xdotool({"mouseup", "1"}).ok());
  // Off the plot, so its tooltip (which would take the first Escape) goes.
  ASSERT_TRUE(session->Xdotool({"mousemove", "--sync", std::to_string(geometry->x + 5),
                                std::to_string(geometry->y + geometry->height - 5)})
                  .ok());
  // The shaded window follows the drag: it now covers t^-1/2 = 2.5.
  std::optional<ScreenImage> afterDrag;
  WaitUntil(
      [&] {
        afterDrag = session->Shot(*dialog);
        return afterDrag && afterDrag->at(column(2.5), top + 2) == kShade;
      },
      kShowLimit);
  ASSERT_TRUE(afterDrag);
  Keep(afterDrag, "analysis-dragged");
  ASSERT_EQ(afterDrag->at(column(2.5), top + 2), kShade) << "the shaded window did not follow the drag";

  // Copy (Alt+O): the report of the window the fields now hold.
  ASSERT_TRUE(session->Key({"alt+o"}));
  if (FindOnPath("xclip").empty()) {
    ADD_FAILURE() << "xclip is missing: the copied text cannot be read";
  } else {
    std::string copied;
    ASSERT_TRUE(WaitUntil(
        [&] {
          copied = session->Run("xclip", {"-o", "-selection", "clipboard"}, seconds(10)).out;
          return copied.starts_with("window: ");
        },
        kShowLimit))
        << "the clipboard holds: " << copied;
    double from = 0, to = 0;
    ASSERT_EQ(std::sscanf(copied.c_str(), "window: %lf s to %lf s", &from, &to), 2) << copied;
    EXPECT_NEAR(from, 1.0 / 16, 0.05 / 16) << copied;
    EXPECT_NEAR(to, 1.0, 0.08) << copied;
    EXPECT_NE(copied.find("\na: 1.0608"), std::string::npos) << copied;
  }

  // Show the fit on the graph (Alt+S), close with Escape: the main graph draws it in green. The
  // mnemonic clicks the box in steps of its own, and an Escape that comes while the box is still
  // down only lets it go up again: Escape waits until the dialog has changed and then stays as it is.
  const auto unchecked = session->Shot(*dialog);
  ASSERT_TRUE(unchecked);
  ASSERT_TRUE(session->Key({"alt+s"}));
  std::optional<ScreenImage> last = unchecked;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto now = session->Shot(*dialog);
        const bool settled = now && last && *now == *last && !(*now == *unchecked);
        last = now;
        return settled;
      },
      kShowLimit))
      << "Alt+S changed nothing in the dialog";
  ASSERT_TRUE(session->Key({"Escape"}));
  ASSERT_TRUE(program->WaitForNoOtherWindow()) << "the Analysis dialog stayed";
  const auto graph = program->WaitForShot([](const ScreenImage& s) { return s.CountColour(s.rect(), kOverlay) > 100; });
  ASSERT_TRUE(graph);
  Keep(graph, "analysis-fit-on-graph");
  EXPECT_GT(graph->CountColour(graph->rect(), kOverlay), 100) << "no fitted curve over the graph";
}

}  // namespace
}  // namespace quellaris::testing
