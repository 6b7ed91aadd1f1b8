/*
 * Sorts the program's words into opening the window, running a subcommand, or a usage error.
 * ParseStartLine first consumes the leading start options, then decides by the first word left:
 * none opens the window without a file, a file name opens that file, and another word becomes a
 * subcommand. Errors leave through Wrong, which builds a fresh StartLine, so no option read before
 * the error reaches the caller.
 */
#include "cli/start_line.h"

#include <algorithm>
#include <cctype>

#include "cli/instrument_option.h"

namespace quellaris {

namespace {

constexpr std::string_view kDirectoryOption = "--directory";
constexpr std::string_view kUserDirectoryOption = "--user-directory";

bool EndsWithQls(std::string_view word) {
  constexpr std::string_view kExtension = ".qls";
  // The bare word ".qls" has no name before its ending and does not count; "a.qls" does.
  if (word.size() <= kExtension.size()) return false;
  const std::string_view tail = word.substr(word.size() - kExtension.size());
  return std::ranges::equal(tail, kExtension, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
  });
}

StartLine Wrong(std::string problem) {
  StartLine line;
  line.kind = StartLine::Kind::Usage;
  line.problem = std::move(problem);
  return line;
}

}  // namespace

bool NamesExperimentFile(std::string_view word) {
  return word.find('/') != std::string_view::npos || EndsWithQls(word);
}

StartLine ParseStartLine(std::span<const std::string_view> args) {
  StartLine line;
  bool startChosen = false;
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string_view word = args[next];
    std::string_view directory;
    std::string problem;
    switch (ReadInstrumentOption(args, next, line.instrument, problem)) {
      case OptionRead::Taken: ++next; continue;
      case OptionRead::Wrong: return Wrong(problem);
      case OptionRead::NotThis: break;
    }
    if (word == kDirectoryOption) {
      if (next + 1 >= args.size() || args[next + 1].empty()) return Wrong("--directory needs a directory");
      directory = args[next + 1];
      next += 2;
    } else if (word.starts_with("--directory=")) {
      directory = word.substr(kDirectoryOption.size() + 1);
      if (directory.empty()) return Wrong("--directory needs a directory");
      ++next;
    } else if (word == kUserDirectoryOption) {
      ++next;
    } else {
      // The first word that is no start option ends the options, even one with leading dashes, and
      // is then judged like any other first word.
      break;
    }
    if (startChosen) return Wrong("one start directory at most (--directory or --user-directory)");
    startChosen = true;
    line.directory = std::string(directory);
    // An empty --directory was refused above, so an empty value here can only mean
    // --user-directory.
    line.userDirectory = directory.empty();
  }

  const std::span<const std::string_view> rest = args.subspan(next);
  if (rest.empty()) return line;
  if (NamesExperimentFile(rest[0])) {
    if (rest.size() > 1) {
      return Wrong("the window opens one experiment file; '" + std::string(rest[1]) + "' is one word too many");
    }
    line.file = std::string(rest[0]);
    return line;
  }
  if (line.instrument) {
    return Wrong("--instrument goes after the command's name, e.g. quellaris " + std::string(rest[0]) +
                 " --instrument CONNECTION");
  }
  line.kind = StartLine::Kind::Subcommand;
  // This is a view into the caller's array, not a copy, so `args` must outlive the returned line.
  line.words = rest;
  return line;
}

}  // namespace quellaris
