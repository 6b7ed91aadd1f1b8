// ProgramWindow: the real quellaris program in an X session, its main window found on screen, the
// parts of that window located on screenshots, and the instrument's state as quellaris-sim tells it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screen_image.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "x_session.h"

namespace quellaris::testing {

// Generous: CI may be a loaded two-core machine running the whole suite under a sanitizer.
inline constexpr std::chrono::milliseconds kShowLimit = std::chrono::seconds(60);

// The default curve colour, pure red: drawn nowhere else in the window.
inline constexpr std::uint32_t kCurveColour = 0xFF0000;

// Where the main window's parts are on a screenshot of its own area, found from the black frames
// of the status fields as a person sees them.
struct WindowLayout {
  int clientTop = 0;  // the first row below the menu bar
  int width = 0, height = 0;
  // The inside of status field 901 .. 906 (the boxes along the top, left to right).
  PixelRect Field(int id) const;
  // Everything below the push buttons: the graph with its labels.
  PixelRect Graph() const;
};
std::optional<WindowLayout> FindLayout(const ScreenImage& window);

// A status field without text: one colour all over.
inline bool Blank(const ScreenImage& shot, PixelRect field) { return shot.Colours(field) == 1; }
// The rightmost column of `area` holding a pixel of `rgb`; -1 when there is none.
int RightmostColumn(const ScreenImage& shot, PixelRect area, std::uint32_t rgb);

// The instrument as `quellaris-sim status` shows it.
struct InstrumentState {
  bool read = false;          // the status could be read
  bool anyHolder = false;     // some module or timer channel is not plain "free"
  bool allHeldBy = false;     // adc, dac, ombr and a timer channel all held by the name asked for
  std::string dacOutput;      // as printed, volts
  bool cellConnected = false;
  std::string text;           // the whole status
  // Nothing claimed, no output, the cell disconnected.
  bool Released() const { return read && !anyHolder && dacOutput == "0" && !cellConnected; }
};
InstrumentState ReadInstrument(const TempDir& dir, const std::string& holder = "Quellaris");

// The environment directory of the simulated instrument this test owns.
inline std::string InstrumentDir(const TempDir& dir) { return dir.File("instrument"); }

class ProgramWindow {
 public:
  // Starts quellaris with `args` in `dir` as its working directory, with the instrument there;
  // `binary` is the program built here unless an installed one is named.
  ProgramWindow(const XSession& session, const TempDir& dir, const std::vector<std::string>& args = {},
                const std::string& binary = QUELLARIS_BINARY);

  ChildProcess& process() { return *process_; }
  pid_t pid() const { return process_->pid(); }

  // Waits for the main window ("Quellaris..."); true once it is shown and has the keyboard.
  bool WaitShown();
  const std::string& window() const { return window_; }

  std::string Title() const { return session_.Title(window_); }
  std::optional<ScreenImage> Shot() const { return session_.Shot(window_); }
  // The other visible windows of the program (menus, dialogs, message boxes).
  std::vector<std::string> OtherWindows(const std::string& name = {}) const;
  // Waits for a window of the program other than the main window.
  std::optional<std::string> WaitForOtherWindow(const std::string& name = {},
                                                std::chrono::milliseconds limit = kShowLimit) const;
  // Waits until the program shows nothing but its main window.
  bool WaitForNoOtherWindow(std::chrono::milliseconds limit = kShowLimit) const;

  // Waits for a screenshot on which `condition` holds; the last one taken either way.
  template <typename Condition>
  std::optional<ScreenImage> WaitForShot(Condition condition, std::chrono::milliseconds limit = kShowLimit) const {
    std::optional<ScreenImage> shot;
    WaitUntil(
        [&] {
          shot = Shot();
          return shot && condition(*shot);
        },
        limit);
    return shot;
  }

 private:
  const XSession& session_;
  const TempDir& dir_;
  std::unique_ptr<ChildProcess> process_;
  std::string window_;
};

}  // namespace quellaris::testing
