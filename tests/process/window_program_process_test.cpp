// The command and the window program: what draws nothing runs without Qt, and a command whose
// window program is missing says so instead of drawing nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process/sim_session.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::ChildProcess;
using testing::ReadWholeFile;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class WindowProgramTest : public testing::SimSessionTest {};

// A run is a command that draws nothing: while it measures, no Qt library is mapped into it.
TEST_F(WindowProgramTest, ARunLoadsNoQt) {
  ChildProcess run(QUELLARIS_BINARY, {"run", "--out", "run.qls", "--period-ms", "10", "--time-max", "60 s"},
                   Options("run"));
  const bool measuring = testing::WaitUntil(
      [&] {
        const SimulatorState s = store_ ? store_->Read() : SimulatorState{};
        return run.Poll().has_value() || (LiveHolderName(s.holders[0]) == "Quellaris" && s.connected);
      },
      kSimLimit);
  ASSERT_TRUE(measuring && !run.Poll()) << Err("run");
  const std::string maps = ReadWholeFile("/proc/" + std::to_string(run.pid()) + "/maps");
  run.Signal(SIGINT);
  ASSERT_TRUE(run.WaitFor(kSimLimit)) << "the run did not stop";
  EXPECT_TRUE(Has(maps, "libstdc++")) << "the maps were read from the running program";
  EXPECT_FALSE(Has(maps, "libQt6")) << maps;
}

#ifdef QUELLARIS_TEST_WINDOW_PROGRAM
// The command alone, without its window program beside it or in an install's program folder:
// the commands that draw nothing still run, the window and the drawing commands say what is
// missing and where it was looked for, with exit 1.
TEST_F(WindowProgramTest, WithoutTheWindowProgramTheDrawingCommandsSaySo) {
  const std::string alone = dir_.File("bin/quellaris");
  std::filesystem::create_directories(dir_.File("bin"));
  std::filesystem::copy_file(QUELLARIS_BINARY, alone);
  ChildProcess version(alone, {"--version"}, Options("version"));
  ASSERT_EQ(version.WaitFor(kSimLimit), (testing::ChildStatus{0, 0})) << Err("version");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"plot", "none.qls", "out.png"}, {"print", "none.qls", "out.pdf"}, {}}) {
    ChildProcess drawing(alone, args, Options("drawing"));
    ASSERT_EQ(drawing.WaitFor(kSimLimit), (testing::ChildStatus{1, 0})) << Err("drawing");
    const std::string err = Err("drawing");
    EXPECT_TRUE(Has(err, "the window program is not installed (" + dir_.File("libexec/quellaris/quellaris-window") +
                             " or " + dir_.File("bin/quellaris-window") + ")"))
        << err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out.png")));
}
#endif

}  // namespace
}  // namespace quellaris
