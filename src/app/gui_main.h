// The window's entry: the application object, the main window, the message loop.
#pragma once

#include <optional>
#include <string>

namespace quellaris {

// Runs the program with its window; returns the exit code.
int RunWindow(int argc, char** argv);
// The same with the experiment `file` opened in the window once it is shown (none when empty).
int RunWindow(int argc, char** argv, const std::string& file);
// The same on the instrument `instrument` names (the value of --instrument; none: as the
// environment or the saved choice says, else the simulated one).
int RunWindow(int argc, char** argv, const std::string& file, const std::optional<std::string>& instrument);

}  // namespace quellaris
