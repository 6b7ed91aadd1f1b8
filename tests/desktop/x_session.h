// XSession: an X server of the test's own (Xvfb, optionally with openbox), and the X tools that
// drive and watch the programs shown in it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screen_image.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quellaris::testing {

// The full path of a program found on PATH; empty when there is none.
std::string FindOnPath(const std::string& name);

struct ToolRun {
  bool finished = false;  // false: it did not end within its limit and was killed
  int exitCode = -1;
  std::string out;  // what it printed on stdout
  bool ok() const { return finished && exitCode == 0; }
};

struct XSessionOptions {
  int width = 1280;
  int height = 1024;
  bool windowManager = false;  // openbox
  int scaleFactor = 0;          // QT_SCALE_FACTOR for the programs shown; 0 leaves it unset
};

// Left, right, top and bottom width of the decorations a window manager put around a window.
struct FrameExtents {
  int left = 0, right = 0, top = 0, bottom = 0;
};

class XSession {
 public:
  // Starts the server on a display it picks itself, so sessions of tests running side by side
  // never meet. Everything it writes goes below `dir`.
  XSession(const TempDir& dir, XSessionOptions options = {});
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // Empty when every tool is installed; otherwise the missing ones (the test is skipped).
  const std::string& missing() const { return missing_; }
  // Empty when the session is up; otherwise what went wrong.
  const std::string& failure() const { return failure_; }
  const std::string& display() const { return display_; }
  const XSessionOptions& options() const { return options_; }

  // The environment for a program shown in this session: this display, the xcb platform, and
  // home, configuration and runtime directories of the test's own.
  std::map<std::string, std::optional<std::string>> ProgramEnvironment() const;

  // Runs an X tool on this display and collects what it prints; killed after `limit`.
  ToolRun Run(const std::string& tool, const std::vector<std::string>& args,
              std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  ToolRun Xdotool(const std::vector<std::string>& args) const { return Run("xdotool", args); }

  // Visible windows of process `pid` whose name matches the extended regular expression `name`
  // (every name when empty), as xdotool's window ids.
  std::vector<std::string> Windows(pid_t pid, const std::string& name = {}) const;
  // Waits for such a window that is not in `known`; nothing when none came before `limit`.
  std::optional<std::string> WaitForWindow(pid_t pid, const std::string& name, std::chrono::milliseconds limit,
                                           const std::vector<std::string>& known = {}) const;
  // Waits until no visible window of `pid` is `window` any more.
  bool WaitForWindowGone(pid_t pid, const std::string& window, std::chrono::milliseconds limit) const;

  std::string Title(const std::string& window) const;
  // Position on the screen and size of the window's own area (without decorations).
  std::optional<PixelRect> Geometry(const std::string& window) const;
  // The decorations' widths, when a window manager set them and xprop is installed to read them.
  std::optional<FrameExtents> Frame(const std::string& window) const;

  // Gives `window` the keyboard (activating it under a window manager); true once it has it.
  bool Focus(const std::string& window) const;
  // xdotool key names, e.g. "alt+r", "Escape", "F2".
  bool Key(const std::vector<std::string>& keys) const;
  bool Type(const std::string& text) const;
  // A click at (x, y) relative to the window's own area.
  bool Click(const std::string& window, int x, int y, int button = 1) const;
  bool Resize(const std::string& window, int width, int height) const;

  // A screenshot of the window's own area, or of the whole screen for an empty `window`.
  std::optional<ScreenImage> Shot(const std::string& window = {}) const;
  // Keeps a picture of a key moment as NAME.png in the test's folder, and in the folder named by
  // QUELLARIS_DESKTOP_SHOTS when that is set, for a person to look at.
  void Keep(const ScreenImage& image, const std::string& name) const;

 private:
  bool StartServer();
  bool StartServerOn(int number);
  bool StartWindowManager();
  std::string NextOutputPath() const;

  const TempDir& dir_;
  XSessionOptions options_;
  std::string missing_;
  std::string failure_;
  std::string display_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> windowManager_;
  mutable int outputs_ = 0;
};

}  // namespace quellaris::testing
