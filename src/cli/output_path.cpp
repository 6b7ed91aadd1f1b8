/*
 * Compares the files behind two paths, not their spelling, and words the refusal when they are the
 * same.
 */
#include "cli/output_path.h"

#include "platform/file_access.h"

namespace quellaris {

std::optional<std::string> OutputIsInput(const std::string& output, const std::string& input, const char* what) {
  if (!IsSameFile(output, input)) return std::nullopt;
  return output + " is " + what + " " + input + " itself; writing it would replace what is read: choose another file";
}

}  // namespace quellaris
