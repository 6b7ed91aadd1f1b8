// The document a subcommand works on, started from the files of the current directory.
#pragma once

#include <optional>
#include <ostream>

#include "document/workspace.h"

namespace quellaris {

// `workspace` started from the current directory's settings and calibration files, as the window
// starts. The repairs made to the settings are said as notes on `err`; a file that cannot be read
// (its error comes first, and a settings file that cannot be read has no repairs to tell) or a
// current directory that cannot be found is said and gives the exit status. Nothing: go on.
std::optional<int> StartWorkspaceHere(Workspace& workspace, std::ostream& err);

}  // namespace quellaris
