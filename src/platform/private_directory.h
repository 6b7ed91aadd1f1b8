// A directory only its owner may use: made 0700 when missing, refused when someone else could use it.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace quellaris {

// Makes `directory` (0700) when it is missing, with its missing parents (also 0700) when
// `makeParents` is set, and accepts it only as a real directory (not a symbolic link) of this
// user that nobody else may write into: a shared place like /tmp may hold a name made first by
// someone else. The error names the directory as `what` ("the instrument directory DIR is ...").
// A trailing "/" is ignored. Gives the directory's name without it.
Result<std::string, std::string> MakePrivateDirectory(const std::string& directory, std::string_view what,
                                                      bool makeParents = false);

}  // namespace quellaris
