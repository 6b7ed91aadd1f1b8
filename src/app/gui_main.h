// The window's entry: the application object, the main window, the message loop.
#pragma once

#include <string>

namespace quellaris {

// Runs the program with its window; returns the exit code.
int RunWindow(int argc, char** argv);
// The same with the experiment `file` opened in the window once it is shown (none when empty).
int RunWindow(int argc, char** argv, const std::string& file);

}  // namespace quellaris
