// Setting up a build: the Makefile on a machine without sudo (the install command it prints for
// root is pasted into a shell as a user would, with a stand-in `su` that keeps the command it was
// given), and CMake's configure step reporting nothing missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quellaris::testing {
namespace {

// The program's path from PATH, or empty.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Setup, TheCommandForRootPastesWhole) {
  const std::string make = OnPath("make"), bash = OnPath("bash");
  const std::string dpkgQuery = OnPath("dpkg-query"), grep = OnPath("grep");
  if (make.empty() || bash.empty() || dpkgQuery.empty() || grep.empty()) {
    GTEST_SKIP() << "make, bash, dpkg-query and grep are needed";
  }
  TempDir dir;
  // A PATH of only what the set-up calls besides the shell's own commands: no sudo on it, as on
  // a fresh machine where the user is not root.
  const std::string tools = dir.File("tools");
  std::filesystem::create_directory(tools);
  std::filesystem::create_symlink(dpkgQuery, tools + "/dpkg-query");
  std::filesystem::create_symlink(grep, tools + "/grep");

  // Two names no Debian package has, and one that is installed (dpkg-query itself comes with dpkg).
  const std::string packages = "quellaris-absent-one dpkg quellaris-absent-two";
  ChildOptions options;
  options.env = {{"PATH", tools}};
  options.stdoutPath = dir.File("make.out");
  options.stderrPath = dir.File("make.err");
  ChildProcess run(make, {"-s", "-C", QUELLARIS_SOURCE_DIR, "deps", "PACKAGES=" + packages, "SUDO=sudo"}, options);
  const ChildStatus ended = run.Wait();
  const std::string printed = ReadWholeFile(options.stdoutPath);
  // The recipe stops with status 1, and make then ends with 2.
  EXPECT_EQ(ended.exitCode, 2) << printed << ReadWholeFile(options.stderrPath);

  std::string command;
  int commandLines = 0;
  for (const std::string& line : Lines(printed)) {
    if (line.find("su -c") != std::string::npos) {
      command = line;
      ++commandLines;
    }
  }
  ASSERT_EQ(commandLines, 1) << printed;
  EXPECT_NE(printed.find("Missing packages: quellaris-absent-one quellaris-absent-two\n"), std::string::npos) << printed;

  // Pasted: everything after the line's indent, with a `su` that writes down its arguments.
  const std::string suSaw = dir.File("su.args");
  {
    std::ofstream su(tools + "/su");
    su << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << suSaw << "'\n";
  }
  std::filesystem::permissions(tools + "/su", std::filesystem::perms::owner_all);
  {
    std::ofstream pasted(dir.File("pasted.sh"));
    pasted << command << '\n';
  }
  ChildOptions shell;
  shell.env = {{"PATH", tools}};
  shell.stderrPath = dir.File("pasted.err");
  ChildProcess paste(bash, {dir.File("pasted.sh")}, shell);
  EXPECT_EQ(paste.Wait().exitCode, 0);
  EXPECT_EQ(ReadWholeFile(shell.stderrPath), "");
  EXPECT_EQ(ReadWholeFile(suSaw),
            "-c\napt-get update && apt-get install -y --no-install-recommends quellaris-absent-one quellaris-absent-two\n");
}

// A fresh configure of the whole project, as `make build` runs it, into a folder of its own: every
// package it looks for is one the build uses and the set-up installs, so none is reported missing.
TEST(Setup, ConfigureReportsNothingMissing) {
  TempDir dir;
  ChildOptions options;
  options.stdoutPath = dir.File("configure.out");
  options.stderrPath = dir.File("configure.err");
  ChildProcess configure(QUELLARIS_CMAKE, {"-S", QUELLARIS_SOURCE_DIR, "-B", dir.File("build"), "-G", QUELLARIS_GENERATOR},
                         options);
  const int exitCode = configure.Wait().exitCode;
  const std::string said = ReadWholeFile(options.stdoutPath) + ReadWholeFile(options.stderrPath);
  ASSERT_EQ(exitCode, 0) << said;
  for (const char* complaint : {"Could NOT find", "CMake Warning"}) {
    EXPECT_EQ(said.find(complaint), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace quellaris::testing
