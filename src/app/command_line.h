// The command-line face of the program: info, export, --help, --version.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace quellaris {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // bad input, unreadable or unwritable file
inline constexpr int kExitUsage = 2;    // the command line itself is wrong

// Runs one command; `args` excludes the program name. Results go to `out`, errors to `err` as one
// line naming the file and the reason.
int RunCommandLine(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

void PrintUsage(std::ostream& out);

}  // namespace quellaris
