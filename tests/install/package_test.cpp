// The Debian package `make package` makes, built by CPack into a folder of the test's own and read
// back with dpkg-deb: its control fields and the copyright file it carries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quellaris::testing {
namespace {

// Packs the project once with CPack, then inspects the resulting archive through child processes
// whose output is captured in files. The suite set-up finds the inspecting tool on PATH, runs the
// packer and keeps the path of the archive in static members. SetUp then decides before a test
// body starts whether it can run at all. The tests share that one archive but unpack and capture
// in a scratch folder per test, and they split the captured text with Lines and Paragraphs.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    // An empty entry, as in "/usr/bin::/bin", is passed over, so the working directory is not
    // searched.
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

struct ToolRun {
  // Stays -1 when the child overran its time or did not exit by itself, so a check against 0 fails
  // then too.
  int exitCode = -1;
  std::string out, err;
};

ToolRun RunIn(const TempDir& dir, const std::string& binary, const std::vector<std::string>& args) {
  ChildOptions options;
  options.stdoutPath = dir.File("run.out");
  options.stderrPath = dir.File("run.err");
  ChildProcess child(binary, args, options);
  const auto status = child.WaitFor(std::chrono::minutes(5));
  ToolRun run;
  if (status && status->exited()) run.exitCode = status->exitCode;
  // Both files are read before returning, so a later run in the same folder can reuse their names.
  run.out = ReadWholeFile(options.stdoutPath);
  run.err = ReadWholeFile(options.stderrPath);
  return run;
}

// One package for the whole program.
class DebianPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must exist before the packer runs, since its output files and the package folder go inside
    // it.
    dir_ = new TempDir;
    dpkgDeb_ = OnPath("dpkg-deb");
    cpack_ = new ToolRun(RunIn(*dir_, QUELLARIS_CPACK, {"-G", "DEB", "--config", QUELLARIS_BUILD_DIR "/CPackConfig.cmake",
                                                    "-B", dir_->File("package")}));
    std::error_code none;
    // With the error code given, a folder that was never made yields an empty loop instead of an
    // exception, and deb_ stays empty for SetUp to report.
    for (const auto& entry : std::filesystem::directory_iterator(dir_->File("package"), none)) {
      if (entry.path().extension() == ".deb") deb_ = entry.path().string();
    }
  }
  static void TearDownTestSuite() {
    delete cpack_;
    delete dir_;
  }
  void SetUp() override {
    // Comes first so that a machine without the tool skips rather than fails; a skip or a failed
    // assertion here keeps the test body from running.
    if (dpkgDeb_.empty()) GTEST_SKIP() << "dpkg-deb is not installed";
    ASSERT_EQ(cpack_->exitCode, 0) << cpack_->out << cpack_->err;
    ASSERT_FALSE(deb_.empty()) << cpack_->out;
  }
  ToolRun DpkgDeb(const std::vector<std::string>& args) { return RunIn(scratch_, dpkgDeb_, args); }

  static TempDir* dir_;
  static ToolRun* cpack_;
  static std::string deb_, dpkgDeb_;
  TempDir scratch_;
};
TempDir* DebianPackage::dir_ = nullptr;
ToolRun* DebianPackage::cpack_ = nullptr;
std::string DebianPackage::deb_;
std::string DebianPackage::dpkgDeb_;

TEST_F(DebianPackage, DescriptionIsASummaryAndAParagraph) {
  // Asked for a single field, dpkg-deb prints its value without the name, so the first line is the
  // summary itself.
  const ToolRun field = DpkgDeb({"--field", deb_, "Description"});
  ASSERT_EQ(field.exitCode, 0) << field.err;
  const std::vector<std::string> lines = Lines(field.out);
  ASSERT_GE(lines.size(), 2u) << field.out;
  EXPECT_EQ(lines[0], "potentiostatic current-versus-time measurements with a laboratory potentiostat");
  std::string paragraph;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // A continuation line: one blank, then text; a second blank would make it verbatim.
    EXPECT_TRUE(line.size() > 1 && line[0] == ' ' && line[1] != ' ' && line[1] != ';') << "line " << i << ": " << line;
    EXPECT_LE(line.size(), 80u) << line;
    // Joining with single blanks lets the phrase below be found even where it is wrapped over two
    // lines.
    paragraph += (paragraph.empty() ? "" : " ") + line.substr(1);
  }
  EXPECT_NE(paragraph.find("draws the current-time curve as it grows, keeps experiments in files"), std::string::npos)
      << paragraph;
}

// The paragraphs of a Debian control-style file: field name to value, continuation lines joined
// with newlines.
std::vector<std::map<std::string, std::string>> Paragraphs(const std::string& text) {
  // Starts with one empty paragraph so that back() is valid from the first line on.
  std::vector<std::map<std::string, std::string>> paragraphs(1);
  std::string last;
  for (const std::string& line : Lines(text)) {
    if (line.empty()) {
      // Several blank lines in a row open only one new paragraph.
      if (!paragraphs.back().empty()) paragraphs.emplace_back();
      continue;
    }
    if (line[0] == ' ' && !last.empty()) {
      paragraphs.back()[last] += "\n" + line.substr(1);
      continue;
    }
    const std::size_t colon = line.find(':');
    // A line that is neither blank, continuation nor field voids the whole result, which the
    // caller's size check then catches.
    if (colon == std::string::npos) return {};
    last = line.substr(0, colon);
    // For "License: Expat" the colon is at 7 and the value starts at 9; a following line " Some
    // text" makes it "Expat\nSome text". A field with nothing after its colon is stored as empty.
    const std::size_t value = line.find_first_not_of(' ', colon + 1);
    paragraphs.back()[last] = value == std::string::npos ? "" : line.substr(value);
  }
  // Drops the paragraph opened by a trailing blank line; empty text gives no paragraphs.
  if (paragraphs.back().empty()) paragraphs.pop_back();
  return paragraphs;
}

TEST_F(DebianPackage, CarriesAMachineReadableCopyright) {
  const ToolRun contents = DpkgDeb({"-c", deb_});
  ASSERT_EQ(contents.exitCode, 0) << contents.err;
  bool listed = false;
  for (const std::string& line : Lines(contents.out)) {
    if (line.starts_with("-rw-r--r-- ") && line.ends_with(" ./usr/share/doc/quellaris/copyright")) listed = true;
  }
  EXPECT_TRUE(listed) << contents.out;

  const ToolRun unpacked = DpkgDeb({"-x", deb_, scratch_.File("tree")});
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
  const std::string text = ReadWholeFile(scratch_.File("tree/usr/share/doc/quellaris/copyright"));
  const auto paragraphs = Paragraphs(text);
  ASSERT_GE(paragraphs.size(), 2u) << text;
  EXPECT_EQ(paragraphs[0].at("Format"), "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
  EXPECT_EQ(paragraphs[0].at("Upstream-Name"), "Quellaris");
  // Every Files paragraph names its holders and a licence; a licence given by its name alone
  // has its text in a paragraph of its own.
  std::map<std::string, bool> licences;  // name: its text is there
  bool everyFile = false;
  // Paragraph 0 is the header, checked above.
  for (std::size_t i = 1; i < paragraphs.size(); ++i) {
    const auto& p = paragraphs[i];
    if (p.contains("Files")) {
      everyFile = everyFile || p.at("Files") == "*";
      EXPECT_TRUE(p.contains("Copyright") && p.at("Copyright").find("The Quellaris developers") != std::string::npos)
          << text;
      ASSERT_TRUE(p.contains("License")) << text;
      const std::string& licence = p.at("License");
      // try_emplace leaves an existing true alone, so the text may come before or after the
      // paragraphs that name it.
      if (licence.find('\n') == std::string::npos) licences.try_emplace(licence, false);
    } else {
      ASSERT_TRUE(p.contains("License")) << text;
      const std::string& licence = p.at("License");
      const std::size_t end = licence.find('\n');
      ASSERT_NE(end, std::string::npos) << "a License paragraph without its text: " << licence;
      licences[licence.substr(0, end)] = true;
    }
  }
  EXPECT_TRUE(everyFile) << text;
  for (const auto& [name, hasText] : licences) EXPECT_TRUE(hasText) << name;
}

}  // namespace
}  // namespace quellaris::testing
