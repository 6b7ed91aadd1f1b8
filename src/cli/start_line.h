// The first reading of the program's command line: the window (with an experiment or without),
// or a subcommand, and the directory the program starts in.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quellaris {

struct StartLine {
  enum class Kind {
    Window,      // open the window, with `file` when one was given
    Subcommand,  // `words` are a subcommand and its words
    Usage,       // the line is wrong: `problem` says how
  };
  Kind kind = Kind::Window;
  // Where to start: `directory` given by --directory, or the per-user folder (--user-directory);
  // neither: the current directory.
  std::string directory;
  bool userDirectory = false;
  std::string file;  // the experiment the window opens; empty: none
  // The window's --instrument CONNECTION, as typed (checked where the choice is made); none: not given.
  std::optional<std::string> instrument;
  std::span<const std::string_view> words;
  std::string problem;
};

// A word that names an experiment file rather than a subcommand: it contains a '/' or ends in
// ".qls" in any letter case. So a file that is called like a subcommand ("info") is opened as
// "./info", and "run.qls" is always a file.
bool NamesExperimentFile(std::string_view word);

// `args` excludes the program name. The start options come first:
//   quellaris [--directory DIR | --user-directory] [--instrument CONNECTION] [FILE.qls]
//   quellaris [--directory DIR | --user-directory] SUBCOMMAND ...
// A subcommand takes --instrument among its own words (run, calibrate), not before its name.
StartLine ParseStartLine(std::span<const std::string_view> args);

}  // namespace quellaris
