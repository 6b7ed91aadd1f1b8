// RunRodeostatLink: quellaris-sim rodeostat, the Rodeostat emulator on a pseudo-terminal.
#pragma once

#include <string>
#include <vector>

namespace quellaris {

// args[0] is "rodeostat"; returns the exit status (0 after a signal ended it, 1 when the link
// cannot be made, 2 for a usage error).
int RunRodeostatLink(const std::vector<std::string>& args);

}  // namespace quellaris
