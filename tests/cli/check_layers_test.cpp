/*
 * Builds small throwaway source trees, runs the layer check script on them as a child process, and
 * judges it by exit code and printed text. The code is 0 with no output for a tree that keeps to
 * the graph, 1 with a line for what is refused, and 2 when there is nothing to check. The table
 * varies one include in one file; the tree tests cover a copy of the real sources, an unknown
 * folder and an empty tree. Output is kept in a second temporary directory, outside the tree under
 * test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::ChildOptions;
using testing::ChildProcess;
using testing::ReadWholeFile;
using testing::TempDir;

struct LayerRun {
  // Stands for a run that timed out or did not exit normally; it matches no code expected below.
  int exitCode = -1;
  std::string out;
};

// Runs the layer check on `root`, as CI does.
LayerRun CheckLayers(const std::string& root, const TempDir& scratch) {
  ChildOptions options;
  options.stdoutPath = scratch.File("check.out");
  ChildProcess check("/bin/bash", {QUELLARIS_CHECK_LAYERS, root}, options);
  const auto status = check.WaitFor(std::chrono::minutes(2));
  // The output is read only after the wait, when the script has finished writing it.
  return {status && status->exited() ? status->exitCode : -1, ReadWholeFile(options.stdoutPath)};
}

// Replaces a file that exists. The stream is a temporary, closed at the end of its statement, so
// the text is on disk before the script starts.
void WriteSource(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// One source file with one include in an otherwise empty tree: refused or let through.
struct IncludeCase {
  const char* file;     // under src/
  const char* include;  // the whole include line
  bool refused;
};

// Near misses are here on purpose: blanks around the # and angle brackets do not hide an include,
// while a commented-out one, a system header with a slash, and graph/application.h, which merely
// contains "app", are let through.
const IncludeCase kIncludes[] = {
    {"measure/run.cpp", "#include \"app/command_line.h\"", true},
    {"graph/plot.cpp", "#include \"cli/plot_command.h\"", true},
    {"platform/canvas.h", "  #  include <app/main_window.h>", true},
    {"files/export.cpp", "#include \"document/workspace.h\"", true},
    {"document/workspace.cpp", "#include \"app/main_window.h\"", true},
    {"document/workspace.cpp", "#include \"cli/command_line.h\"", true},
    {"loose.cpp", "#include \"document/workspace.h\"", true},
    {"app/main.cpp", "#include \"cli/command_line.h\"", false},
    {"cli/run_command.cpp", "#include \"app/gui_main.h\"", true},  // app uses cli: no way back
    {"platform/byte_codec.h", "#include \"settings/real48.h\"", true},
    {"graph/plot.cpp", "#include \"measure/run_engine.h\"", true},  // beside it, not below
    {"files/export.cpp", "#include \"calib/calibration_record.h\"", true},
    {"instrument/simulated/cell.cpp", "#include \"measure/pacing.h\"", true},
    {"settings/units.cpp", "#include \"platform/file_access.h\"", false},
    {"measure/run.cpp", "#include \"instrument/instrument.h\"", false},
    {"instrument/simulated/cell.cpp", "#include \"instrument/instrument.h\"", false},
    {"platform/file_access.cpp", "#include <sys/stat.h>", false},
    {"cli/info.cpp", "#include \"document/workspace.h\"", false},
    {"app/main_window.cpp", "#include \"document/workspace.h\"", false},
    {"document/operations.cpp", "#include \"document/workspace.h\"", false},
    {"measure/run.cpp", "#include \"settings/settings_file.h\"", false},
    {"measure/run.cpp", "// #include \"app/command_line.h\" was here once", false},
    {"graph/applied.cpp", "#include \"graph/application.h\"", false},
};

// Named without the quotes, which would not survive as a test name.
void PrintTo(const IncludeCase& c, std::ostream* os) {
  std::string include = c.include;
  std::erase(include, '"');
  *os << c.file << ": " << include;
}

class LayerCheck : public ::testing::TestWithParam<IncludeCase> {};

TEST_P(LayerCheck, RefusesAnIncludeTheGraphDoesNotAllowWithFileAndLine) {
  const IncludeCase& c = GetParam();
  TempDir tree, scratch;
  WriteSource(tree.File(std::string("src/") + c.file), "// one file\n\n" + std::string(c.include) + "\n");
  const LayerRun run = CheckLayers(tree.path(), scratch);
  if (c.refused) {
    EXPECT_EQ(run.exitCode, 1) << run.out;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(run.out.rfind("src/" + std::string(c.file) + ":3: ", 0), 0u) << run.out;
    // The first newline is also the last character: one offence, one line.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
  } else {
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LayerCheck, ::testing::ValuesIn(kIncludes));

TEST(LayerCheckTree, NamesEveryOffenderOfACopiedTree) {
  TempDir tree, scratch;
  std::filesystem::copy(std::string(QUELLARIS_SOURCE_DIR) + "/src", tree.File("src"),
                        std::filesystem::copy_options::recursive);
  // The untouched copy must pass first; otherwise the exact text below could include offences that
  // are not planted here.
  EXPECT_EQ(CheckLayers(tree.path(), scratch).exitCode, 0);

  WriteSource(tree.File("src/settings/units.cpp"), "#include \"settings/units.h\"\n#include \"cli/command_report.h\"\n");
  WriteSource(tree.File("src/calib/more.h"), "#pragma once\n#include \"app/interaction.h\"\n");
  const LayerRun run = CheckLayers(tree.path(), scratch);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out,
            "src/calib/more.h:2: #include \"app/interaction.h\"  (calib/ may not include app/)\n"
            "src/settings/units.cpp:2: #include \"cli/command_report.h\"  (settings/ may not include cli/)\n");
}

// A new folder must be given its place in the graph before anything includes it or is included.
TEST(LayerCheckTree, AFolderOutsideTheGraphIsNamed) {
  TempDir tree, scratch;
  WriteSource(tree.File("src/rodeo/driver.cpp"), "#include \"settings/units.h\"\n");
  // The unknown folder is refused both as the includer and as the included, after one line for the
  // folder itself.
  WriteSource(tree.File("src/measure/run.cpp"), "#include \"rodeo/driver.h\"\n");
  const LayerRun run = CheckLayers(tree.path(), scratch);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out,
            "src/rodeo/: a folder that has no place in the layer graph (tools/check_layers.sh)\n"
            "src/measure/run.cpp:1: #include \"rodeo/driver.h\"  (measure/ may not include rodeo/)\n"
            "src/rodeo/driver.cpp:1: #include \"settings/units.h\"  (rodeo/ may not include settings/)\n");
}

TEST(LayerCheckTree, ATreeWithoutSourcesIsAnError) {
  TempDir tree, scratch;
  // Code 2 keeps a wrong path from passing as a tree without offences.
  EXPECT_EQ(CheckLayers(tree.path(), scratch).exitCode, 2);
}

}  // namespace
}  // namespace quellaris
