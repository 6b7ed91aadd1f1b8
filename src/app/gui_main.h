// The window's entry: the application object, the main window, the message loop.
#pragma once

namespace quellaris {

// Runs the program with its window; returns the exit code.
int RunWindow(int argc, char** argv);

}  // namespace quellaris
