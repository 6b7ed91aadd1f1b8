// Program entry: the window (with an experiment named on the line, or without), or a subcommand,
// started in the directory the line names.
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/command_line.h"
#include "cli/start_directory.h"
#include "cli/start_line.h"
#ifdef QUELLARIS_WITH_GUI
#include "app/gui_main.h"
#elif defined(QUELLARIS_WINDOW_PROGRAM)
#include "cli/window_program.h"
#endif

namespace {

// A file named on the line is where the shell or the file manager meant it, before the program
// moves to its start directory.
std::string FromWhereTyped(const std::string& file) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  return error ? file : absolute.lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
  // A write beyond the file-size limit then fails like a full disk, and is reported, instead of
  // ending the program with the file half written.
  std::signal(SIGXFSZ, SIG_IGN);
  using namespace quellaris;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  StartLine line = ParseStartLine(args);
  if (line.kind == StartLine::Kind::Usage) return Usage(std::cerr, line.problem);
#ifdef QUELLARIS_WINDOW_PROGRAM
  // The commands that draw nothing run here without Qt; the window and the drawing commands are
  // the window program's, which reads the same line from the start.
  const std::string_view subcommand = line.kind == StartLine::Kind::Subcommand && !line.words.empty()
                                          ? line.words.front()
                                          : std::string_view();
  if (NeedsWindowProgram(line.kind == StartLine::Kind::Window, subcommand)) {
    return BecomeWindowProgram(argv, QUELLARIS_WINDOW_PROGRAM_FOLDER, QUELLARIS_WINDOW_PROGRAM, std::cerr);
  }
#endif
  if (!line.file.empty()) line.file = FromWhereTyped(line.file);
  if (auto entered = EnterStartDirectory(line); !entered) return Fail(std::cerr, entered.error());

  // The subcommand sees the line without the start options, as if typed after a `cd`.
  std::vector<char*> words{argv[0]};
  if (line.kind == StartLine::Kind::Subcommand) words.insert(words.end(), argv + (argc - line.words.size()), argv + argc);
  words.push_back(nullptr);
  int count = static_cast<int>(words.size()) - 1;
#ifdef QUELLARIS_WITH_GUI
  if (line.kind == StartLine::Kind::Window) return RunWindow(count, words.data(), line.file, line.instrument);
#elif !defined(QUELLARIS_WINDOW_PROGRAM)
  if (line.instrument) return Fail(std::cerr, "this build has no window; --instrument goes after run or calibrate");
  if (!line.file.empty()) {
    return Fail(std::cerr, line.file + ": this build has no window to open it in (quellaris info FILE describes it)");
  }
#endif
  return RunCommandLine(count, words.data());
}
