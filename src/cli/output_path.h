// The file a command writes its result to: never one of the files it reads.
#pragma once

#include <optional>
#include <string>

namespace quellaris {

// The line that refuses `output` when it is the file `input` itself, also through a symbolic or
// hard link (`what` names the input: "the experiment"); nothing when it is another file or does
// not exist yet. Checked before anything is read or written, so the input stays as it was.
std::optional<std::string> OutputIsInput(const std::string& output, const std::string& input, const char* what);

}  // namespace quellaris
