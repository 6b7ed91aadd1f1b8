/*
 * Starts the desktop program under test as a child process and gives the tests two views of it:
 * pixels on its screenshots and the simulated instrument's printed status. FindLayout locates the
 * status fields from their black borders, and the rectangles for fields and graph are computed
 * from what it found. The program and the status command get the same instrument directory, so
 * both see one instrument. WaitShown must succeed before the methods that tell other windows from
 * the main one.
 */
#include "program_window.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace quellaris::testing {

namespace {

constexpr std::uint32_t kBlack = 0x000000;

// The frames' borders between the status fields, in client coordinates, and the fields' insides.
constexpr int kFrameBorders[] = {90, 170, 250, 330, 390};
struct FieldBox {
  int id, left, right;  // columns left .. right-1
};
// Border columns such as 90 and 170 belong to no box, so a field without text has one colour. Keep
// this in step with kFrameBorders.
constexpr FieldBox kFieldBoxes[] = {{901, 0, 90},    {902, 91, 170},  {903, 171, 250},
                                    {904, 251, 330}, {905, 331, 390}, {906, 391, 635},
                                    {907, 636, 1299}};  // 907: the instrument in use, in the last frame too
constexpr int kFieldRows = 21;        // the frames' insides, above the buttons
constexpr int kButtonsBottom = 47;    // the buttons cover rows 22 .. 46

}  // namespace

// The right edge is cut at the window's: at width 1000, field 907 is 1000 - 636 = 364 columns
// wide. An unknown id gives a default rectangle.
PixelRect WindowLayout::Field(int id) const {
  for (const FieldBox& box : kFieldBoxes) {
    if (box.id == id) return {box.left, clientTop, std::min(box.right, width) - box.left, kFieldRows};
  }
  return {};
}

PixelRect WindowLayout::Graph() const {
  return {0, clientTop + kButtonsBottom, width, height - clientTop - kButtonsBottom};
}

std::optional<WindowLayout> FindLayout(const ScreenImage& window) {
  // Column 390 is read below, so it must exist.
  if (window.width() <= kFrameBorders[4]) return std::nullopt;
  // The first row from the top where every border between the fields is black, and stays so for
  // the height of the fields.
  auto bordersAt = [&window](int y) {
    return std::all_of(std::begin(kFrameBorders), std::end(kFrameBorders),
                       [&](int x) { return window.at(x, y) == kBlack; });
  };
  // The height condition keeps all 21 rows read inside the image and leaves Graph at least one
  // row.
  for (int y = 0; y + kButtonsBottom < window.height() && y < 200; ++y) {
    bool all = true;
    for (int k = 0; k < kFieldRows && all; ++k) all = bordersAt(y + k);
    if (all) return WindowLayout{y, window.width(), window.height()};
  }
  return std::nullopt;
}

int RightmostColumn(const ScreenImage& shot, PixelRect area, std::uint32_t rgb) {
  for (int x = std::min(area.right(), shot.width()) - 1; x >= std::max(0, area.x); --x) {
    if (shot.CountColour({x, area.y, 1, area.height}, rgb) > 0) return x;
  }
  return -1;
}

InstrumentState ReadInstrument(const TempDir& dir, const std::string& holder) {
  InstrumentState state;
  ChildOptions child;
  child.env = {{"QUELLARIS_INSTRUMENT_DIR", InstrumentDir(dir)}};
  const std::string out = dir.File("sim-status.txt");
  child.stdoutPath = out;
  ChildProcess sim(QUELLARIS_SIM_BINARY, {"status"}, child);
  const auto status = sim.WaitFor(std::chrono::seconds(60));
  state.text = ReadWholeFile(out);
  std::filesystem::remove(out);
  // After a timeout or a nonzero exit the other results keep their defaults, so a false anyHolder
  // means free only together with read.
  if (!status || status->exitCode != 0) return state;
  state.read = true;
  // "  adc    plugged    Quellaris (pid 123)", "  2      free", "dac: output 0.1 V, range 1",
  // "cell: dummy, connected"
  int heldModules = 0;
  bool heldChannel = false;
  std::istringstream in(state.text);
  std::string section;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(" ")) section = line.substr(0, line.find(':'));
    std::istringstream words(line);
    std::string first;
    words >> first;
    // The timer's own row is left out because its channels are listed in a section of their own.
    const bool module = section == "modules" && line.starts_with(" ") && first != "timer";
    const bool channel = section == "timer channels" && line.starts_with(" ");
    if (module || channel) {
      std::string plugged;
      if (module) words >> plugged;
      std::string who;
      std::getline(words >> std::ws, who);
      if (who != "free") state.anyHolder = true;
      // The added space demands the whole name: "Quellaris" does not match a holder "Quellaris2
      // (pid 5)".
      if (who.starts_with(holder + " ")) {
        heldModules += module ? 1 : 0;
        heldChannel = heldChannel || channel;
      }
    } else if (line.starts_with("dac: output ")) {
      const std::string rest = line.substr(12);
      state.dacOutput = rest.substr(0, rest.find(' '));
    } else if (line.starts_with("cell: ")) {
      // The comma and space matter: "disconnected" also ends in "connected".
      state.cellConnected = line.ends_with(", connected");
    }
  }
  state.allHeldBy = heldModules == 3 && heldChannel;
  return state;
}

// Only starts the process; window_ stays empty until WaitShown. Session and dir are kept by
// reference and must outlive this object.
ProgramWindow::ProgramWindow(const XSession& session, const TempDir& dir, const std::vector<std::string>& args,
                             const std::string& binary)
    : session_(session), dir_(dir) {
  ChildOptions child;
  child.directory = dir.path();
  child.env = session.ProgramEnvironment();
  child.env["QUELLARIS_INSTRUMENT_DIR"] = InstrumentDir(dir);
  child.stdoutPath = dir.File("quellaris.out");
  child.stderrPath = dir.File("quellaris.err");
  process_ = std::make_unique<ChildProcess>(binary, args, child);
}

bool ProgramWindow::WaitShown() {
  std::optional<std::string> found;
  // A program that ended (it could not reach the display, say) shows no window: stop waiting then.
  WaitUntil(
      [&] {
        const std::vector<std::string> shown = session_.Windows(pid(), "^Quellaris");
        if (!shown.empty()) found = shown.front();
        // Either event ends the wait; found tells afterwards which it was.
        return found.has_value() || process_->Poll().has_value();
      },
      kShowLimit);
  if (!found) return false;
  window_ = *found;
  return session_.Focus(window_);
}

std::vector<std::string> ProgramWindow::OtherWindows(const std::string& name) const {
  std::vector<std::string> others = session_.Windows(pid(), name);
  std::erase(others, window_);
  return others;
}

std::optional<std::string> ProgramWindow::WaitForOtherWindow(const std::string& name,
                                                             std::chrono::milliseconds limit) const {
  // The main window is passed along because its title can be plain "Quellaris", the same as a
  // message box's.
  return session_.WaitForWindow(pid(), name, limit, {window_});
}

// True at once if no other window has opened yet, so wait for a dialog to appear before waiting
// for it to go.
bool ProgramWindow::WaitForNoOtherWindow(std::chrono::milliseconds limit) const {
  return WaitUntil([this] { return OtherWindows().empty(); }, limit);
}

}  // namespace quellaris::testing
