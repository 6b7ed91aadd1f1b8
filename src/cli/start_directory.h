// The directory the program starts in, where it reads and writes quellari.ini and ombr.cal: the
// one its command line names, or the per-user folder a launch from the desktop uses.
#pragma once

#include <string>

#include "cli/start_line.h"
#include "platform/result.h"

namespace quellaris {

// The per-user folder's name in the home directory.
inline constexpr const char* kUserDirectoryName = "Quellaris";

// ~/Quellaris, from HOME, else from the password database; empty when no home is known.
std::string UserDirectory();

// Makes `path` readable by its owner only (0700) when it does not exist yet; an existing
// directory (or a link to one) is used as it is, anything else is refused.
Result<Done, std::string> MakeUserDirectory(const std::string& path);

// Makes the directory the line names the current directory, as a `cd` before the start would
// (the per-user folder made on first use); a line that names none changes nothing. The error
// says which directory and why.
Result<Done, std::string> EnterStartDirectory(const StartLine& line);

}  // namespace quellaris
