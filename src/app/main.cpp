// Program entry: no arguments opens the window; subcommands run without one.
#include <atomic>
#include <csignal>
#include <iostream>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "measure/run_command.h"
#ifdef QUELLARIS_WITH_GUI
#include "app/gui_main.h"
#endif

namespace {

// Ctrl+C during `quellaris run` stops the measurement like Escape; what was measured is kept.
std::atomic<bool> stopRequested{false};
extern "C" void RequestStop(int) { stopRequested.store(true); }

}  // namespace

int main(int argc, char** argv) {
  // A write beyond the file-size limit then fails like a full disk, and is reported, instead of
  // ending the program with the file half written.
  std::signal(SIGXFSZ, SIG_IGN);
#ifdef QUELLARIS_WITH_GUI
  if (argc == 1) return quellaris::RunWindow(argc, argv);
  if (std::string_view(argv[1]) == "plot") return quellaris::RunPlot(argc, argv);
#endif
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "run") {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    // A second Ctrl+C ends the program at once; the simulator frees the claims of a process that died.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    return quellaris::RunRunCommand(std::span(args).subspan(1), std::cout, std::cerr, stopRequested);
  }
  return quellaris::RunCommandLine(args, std::cout, std::cerr);
}
