// The window program: the part of Quellaris that draws (the window, plot, print), started by the
// `quellaris` command, which itself loads no Qt.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quellaris {

// Where the window program may be for a command at `self` (the command's own file, links
// resolved): in the install's program folder (`relativeFolder` from the command's folder, e.g.
// "../libexec/quellaris"), else beside the command (a build tree). Only these places: never
// PATH or the environment, which would let them choose what runs.
std::vector<std::string> WindowProgramPlaces(const std::string& self, std::string_view relativeFolder,
                                             std::string_view name);

// The first of those that is an executable file, or none.
std::optional<std::string> FindWindowProgram(std::string_view relativeFolder, std::string_view name);

// Whether the line needs the window program: the window itself, or a subcommand that draws.
bool NeedsWindowProgram(bool window, std::string_view subcommand);

// Becomes the window program with the same arguments (the same process, so its signals, files and
// exit status are the user's own). Returns only when it cannot: says why on `err`, gives exit 1.
int BecomeWindowProgram(char** argv, std::string_view relativeFolder, std::string_view name, std::ostream& err);

}  // namespace quellaris
