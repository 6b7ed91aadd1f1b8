// Program entry: no arguments opens the window; subcommands run without one.
#include <csignal>

#include "cli/command_line.h"
#ifdef QUELLARIS_WITH_GUI
#include "app/gui_main.h"
#endif

int main(int argc, char** argv) {
  // A write beyond the file-size limit then fails like a full disk, and is reported, instead of
  // ending the program with the file half written.
  std::signal(SIGXFSZ, SIG_IGN);
#ifdef QUELLARIS_WITH_GUI
  if (argc == 1) return quellaris::RunWindow(argc, argv);
#endif
  return quellaris::RunCommandLine(argc, argv);
}
