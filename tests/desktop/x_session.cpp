/*
 * Gives a test an X server of its own (Xvfb) and acts on its windows by running command-line tools
 * as child processes. The constructor looks for the tools, makes the directories, then starts the
 * server and, if asked, openbox; that order is needed because openbox and the tools take their
 * DISPLAY from display_, which is set once the server answers. Queries go through Run, which sends
 * a tool's output to a numbered file and returns the text for parsing. Start-up problems are
 * recorded in missing_ or failure_, and waiting methods poll until a limit.
 */
#include "x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace quellaris::testing {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr auto kStartLimit = seconds(30);
constexpr int kFirstDisplay = 200;
constexpr auto kWindowManagerLimit = seconds(15);
// Tries share no time: three of them wait up to 45 seconds for an answer, and each failed one may
// add up to 10 for its stop.
constexpr int kWindowManagerAttempts = 3;
// First numbers lie in 200 to 20199. Process 45123 gives 45123 % 20000 = 5123, so it starts at
// display 5323 and may try up to 5372.
constexpr int kDisplaySpread = 20000;
constexpr int kDisplayAttempts = 50;
constexpr auto kStopLimit = seconds(10);
constexpr auto kFocusLimit = seconds(20);

// Blank lines are dropped, so empty tool output gives an empty list and not one empty entry;
// Windows relies on this to report no windows.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The pointer is null afterwards, so stopping a child twice, or one that was never started, does
// nothing.
void StopChild(std::unique_ptr<ChildProcess>& child) {
  if (!child) return;
  // SIGTERM first: Xvfb then removes its lock file and socket.
  child->Signal(SIGTERM);
  child->WaitFor(kStopLimit);
  child.reset();
}

}  // namespace

// Returns the first executable match in PATH order, or an empty string for none. An empty entry
// means the current directory: in "/usr/bin::/opt" the middle one gives "./" plus the name.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

XSession::XSession(const TempDir& dir, XSessionOptions options) : dir_(dir), options_(options) {
  std::vector<std::string> tools = {"Xvfb", "xdotool", "xwd"};
  if (options_.windowManager) tools.push_back("openbox");
  for (const std::string& tool : tools) {
    if (FindOnPath(tool).empty()) missing_ += (missing_.empty() ? "" : ", ") + tool;
  }
  // Nothing has been started or created yet, and missing_ holds the absent tools as a list such as
  // "Xvfb, xwd".
  if (!missing_.empty()) return;
  for (const char* sub : {"/x-tools", "/home", "/home/.config", "/home/.cache", "/home/.local", "/runtime"}) {
    std::filesystem::create_directories(dir_.path() + sub);
  }
  // Qt insists on a runtime directory only its owner may enter.
  ::chmod(dir_.File("runtime").c_str(), 0700);
  if (StartServer() && options_.windowManager) StartWindowManager();
}

XSession::~XSession() {
  // The window manager is a client of the server, so it goes first; otherwise it would lose its
  // display while still running.
  StopChild(windowManager_);
  StopChild(server_);
}

bool XSession::StartServer() {
  // Display numbers of this test process's own: a number another test's server has just given up
  // may still be in its hands while it shuts down (its socket removed after our server took the
  // number), so numbers are not taken first-free but from this process id onwards.
  const int first = kFirstDisplay + static_cast<int>(::getpid() % kDisplaySpread);
  for (int attempt = 0; attempt < kDisplayAttempts; ++attempt) {
    if (StartServerOn(first + attempt)) return true;
    // The failed child is still in server_ and has to end before the next attempt. failure_ keeps
    // the text of the latest failure.
    StopChild(server_);
  }
  return false;
}

bool XSession::StartServerOn(int number) {
  // Xvfb writes its display number into this pipe once it accepts clients; it ends at once when
  // the number is taken.
  int fds[2];
  if (::pipe(fds) != 0) {
    failure_ = "no pipe for -displayfd";
    return false;
  }
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ChildOptions child;
  child.stderrPath = dir_.File("xvfb.log");
  const std::string screen =
      std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24";
  // The pipe's write end stays inheritable because Xvfb is given its descriptor number as an
  // argument. The parent closes its own copy afterwards; while that was open, the read end would
  // never report that the server had ended.
  server_ = std::make_unique<ChildProcess>(
      FindOnPath("Xvfb"),
      std::vector<std::string>{":" + std::to_string(number), "-displayfd", std::to_string(fds[1]), "-screen", "0",
                               screen, "-nolisten", "tcp"},
      child);
  ::close(fds[1]);
  std::string named;
  const auto deadline = steady_clock::now() + kStartLimit;
  // The newline marks the number as complete, since a read may bring only part of it. Polling in
  // steps of 100 ms lets the deadline be checked even when the server stays silent.
  while (named.find('\n') == std::string::npos && steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the server ended without naming a display
    named.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (named.find('\n') == std::string::npos) {
    failure_ = "Xvfb named no display: " + ReadWholeFile(dir_.File("xvfb.log"));
    return false;
  }
  // The name comes from the server's own answer: "5323\n" becomes ":5323".
  display_ = ":" + named.substr(0, named.find('\n'));
  // Drops the message of an earlier attempt, so a session that did start carries no failure text.
  failure_.clear();
  return true;
}

bool XSession::StartWindowManager() {
  // On a loaded machine openbox has once been seen never to take over its fresh server (and to
  // say nothing): a stuck one is stopped and another started, a few times before giving up.
  std::string said;
  for (int attempt = 0; attempt < kWindowManagerAttempts; ++attempt) {
    ChildOptions child;
    child.env = ProgramEnvironment();
    child.stderrPath = dir_.File("openbox.log");
    windowManager_ =
        std::make_unique<ChildProcess>(FindOnPath("openbox"), std::vector<std::string>{"--sm-disable"}, child);
    // A window manager that has taken over answers for the current desktop; bare X does not.
    if (WaitUntil([this] { return Xdotool({"get_desktop"}).ok(); }, kWindowManagerLimit)) return true;
    // The log is read before the next try because every try uses the same file name.
    said += "[try " + std::to_string(attempt + 1) + "] " + ReadWholeFile(dir_.File("openbox.log"));
    StopChild(windowManager_);
  }
  failure_ = "openbox did not start: " + said;
  return false;
}

// Used for openbox and for the tools in Run. Home and XDG paths lead into the test's directory,
// keeping the user's own settings out. The names set to nullopt are those through which the
// surrounding desktop could choose another Qt platform, theme, style or session.
std::map<std::string, std::optional<std::string>> XSession::ProgramEnvironment() const {
  const std::string home = dir_.File("home");
  return {{"DISPLAY", display_},
          {"QT_QPA_PLATFORM", std::nullopt},
          {"QT_QPA_PLATFORMTHEME", std::nullopt},
          {"QT_STYLE_OVERRIDE", std::nullopt},
          {"QT_SCALE_FACTOR", options_.scaleFactor > 0 ? std::optional(std::to_string(options_.scaleFactor))
                                                       : std::nullopt},
          {"SESSION_MANAGER", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"HOME", home},
          {"XDG_CONFIG_HOME", home + "/.config"},
          {"XDG_CACHE_HOME", home + "/.cache"},
          {"XDG_DATA_HOME", home + "/.local"},
          {"XDG_STATE_HOME", home + "/.local/state"},
          {"XDG_RUNTIME_DIR", dir_.File("runtime")}};
}

// Counts up at each call, out-1, out-2 and so on, so two runs in one session never share a file.
std::string XSession::NextOutputPath() const {
  return dir_.File("x-tools/out-" + std::to_string(++outputs_));
}

// A tool that is not on PATH gives a default ToolRun. At the time limit finished is false,
// exitCode keeps its default, and out holds what the tool had written by then.
ToolRun XSession::Run(const std::string& tool, const std::vector<std::string>& args, milliseconds limit) const {
  ToolRun run;
  const std::string binary = FindOnPath(tool);
  if (binary.empty()) return run;
  ChildOptions child;
  child.env = ProgramEnvironment();
  child.stdoutPath = NextOutputPath();
  child.stderrPath = child.stdoutPath + ".err";
  ChildProcess process(binary, args, child);
  const auto status = process.WaitFor(limit);
  run.finished = status.has_value();
  if (status) run.exitCode = status->exitCode;
  run.out = ReadWholeFile(child.stdoutPath);
  // Waiting methods run tools over and over, so leftover files would pile up.
  std::filesystem::remove(child.stdoutPath);
  std::filesystem::remove(child.stderrPath);
  return run;
}

// Returns the window ids as xdotool prints them, in decimal. The name is a regular expression, so
// an exact title needs ^ and $; an empty one matches any visible window of the process.
std::vector<std::string> XSession::Windows(pid_t pid, const std::string& name) const {
  std::vector<std::string> args = {"search", "--onlyvisible", "--pid", std::to_string(pid)};
  // Without --all, --pid and --name would match either condition.
  if (!name.empty()) args.insert(args.end(), {"--all", "--name", name});
  return Lines(Xdotool(args).out);
}

// Returns the first matching window not listed in known, or nullopt at the limit. With the main
// window in known, a menu or dialog is what gets found.
std::optional<std::string> XSession::WaitForWindow(pid_t pid, const std::string& name, milliseconds limit,
                                                   const std::vector<std::string>& known) const {
  std::optional<std::string> found;
  WaitUntil(
      [&] {
        for (const std::string& w : Windows(pid, name)) {
          if (std::find(known.begin(), known.end(), w) == known.end()) {
            found = w;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

// Gone means no longer listed as visible, so a window that is only hidden counts too.
bool XSession::WaitForWindowGone(pid_t pid, const std::string& window, milliseconds limit) const {
  return WaitUntil(
      [&] {
        const auto shown = Windows(pid);
        return std::find(shown.begin(), shown.end(), window) == shown.end();
      },
      limit);
}

std::string XSession::Title(const std::string& window) const {
  // The line end xdotool prints is cut off so that callers can compare whole titles.
  std::string title = Xdotool({"getwindowname", window}).out;
  while (!title.empty() && (title.back() == '\n' || title.back() == '\r')) title.pop_back();
  return title;
}

std::optional<PixelRect> XSession::Geometry(const std::string& window) const {
  // xdotool counts a window manager's frame offset twice in the position; xwininfo tells the
  // window's real place on the screen.
  if (!FindOnPath("xwininfo").empty()) {
    const ToolRun info = Run("xwininfo", {"-id", window});
    if (!info.ok()) return std::nullopt;
    std::map<std::string, int> fields;
    for (const std::string& line : Lines(info.out)) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      // Cannot be npos: the line has a colon, which is itself not a space. "  Width: 1024" gives
      // the key "Width" and the value 1024.
      const auto first = line.find_first_not_of(' ');
      fields[line.substr(first, colon - first)] = std::atoi(line.c_str() + colon + 1);
    }
    // Checked first because operator[] below would turn an absent field into a believable 0.
    for (const char* key : {"Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"}) {
      if (!fields.contains(key)) return std::nullopt;
    }
    return PixelRect{fields["Absolute upper-left X"], fields["Absolute upper-left Y"], fields["Width"],
                     fields["Height"]};
  }
  // Fallback without xwininfo; the output is lines such as "WIDTH=1024".
  const ToolRun run = Xdotool({"getwindowgeometry", "--shell", window});
  if (!run.ok()) return std::nullopt;
  std::map<std::string, int> values;
  for (const std::string& line : Lines(run.out)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  if (!values.contains("WIDTH") || !values.contains("HEIGHT")) return std::nullopt;
  return PixelRect{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

std::optional<FrameExtents> XSession::Frame(const std::string& window) const {
  if (FindOnPath("xprop").empty()) return std::nullopt;
  // "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 24, 4"
  const std::string out = Run("xprop", {"-id", window, "_NET_FRAME_EXTENTS"}).out;
  const auto eq = out.find('=');
  // For a window without the property xprop prints a message that has no equals sign.
  if (eq == std::string::npos) return std::nullopt;
  FrameExtents f;
  // The order is left, right, top, bottom. With 1, 1, 24, 4 a 1024 x 768 window measures 1026 x
  // 796 with its frame.
  if (std::sscanf(out.c_str() + eq + 1, " %d, %d, %d, %d", &f.left, &f.right, &f.top, &f.bottom) != 4) {
    return std::nullopt;
  }
  return f;
}

// Asks again on each poll, since a request made too early can be lost, and believes only the focus
// read back. The ids are compared as text, so window must be in xdotool's decimal form.
bool XSession::Focus(const std::string& window) const {
  return WaitUntil(
      [&] {
        if (options_.windowManager) Xdotool({"windowactivate", window});
        Xdotool({"windowfocus", window});
        const std::string focused = Xdotool({"getwindowfocus"}).out;
        return focused.substr(0, focused.find('\n')) == window;
      },
      kFocusLimit);
}

// Keys go to whatever has the focus, so call Focus first where that matters. True means xdotool
// succeeded, not that the program has reacted.
bool XSession::Key(const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"key", "--delay", "40"};
  args.insert(args.end(), keys.begin(), keys.end());
  return Xdotool(args).ok();
}

// The "--" keeps text that begins with a dash from being taken as an option.
bool XSession::Type(const std::string& text) const { return Xdotool({"type", "--delay", "20", "--", text}).ok(); }

// x and y count from the window's corner. Move and click share one xdotool run, so they happen in
// that order.
bool XSession::Click(const std::string& window, int x, int y, int button) const {
  return Xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
                  std::to_string(button)})
      .ok();
}

// Only sends the request; a window manager may settle on another size, which Geometry can tell.
bool XSession::Resize(const std::string& window, int width, int height) const {
  return Xdotool({"windowsize", window, std::to_string(width), std::to_string(height)}).ok();
}

// An empty window means the whole screen. The result is nullopt if xwd fails or its dump cannot be
// parsed.
std::optional<ScreenImage> XSession::Shot(const std::string& window) const {
  const std::string path = NextOutputPath() + ".xwd";
  std::vector<std::string> args = {"-silent", "-out", path};
  if (window.empty()) {
    args.push_back("-root");
  } else {
    args.insert(args.end(), {"-id", window});
  }
  const ToolRun run = Run("xwd", args);
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  // Removed before the result is checked, so a failed shot leaves no dump behind.
  std::filesystem::remove(path);
  if (!run.ok()) return std::nullopt;
  auto image = ParseXwd(bytes);
  if (!image) return std::nullopt;
  return std::move(image).value();
}

void XSession::Keep(const ScreenImage& image, const std::string& name) const {
  const std::vector<std::uint8_t> png = EncodePng(image);
  WriteBytes(dir_.File(name + ".png"), png);
  // A second copy goes to the directory this variable names; unset or empty means the test's
  // directory alone gets the picture.
  if (const char* shots = std::getenv("QUELLARIS_DESKTOP_SHOTS"); shots != nullptr && *shots != '\0') {
    WriteBytes(std::string(shots) + "/" + name + ".png", png);
  }
}

}  // namespace quellaris::testing
