// Program entry: no arguments opens the window; subcommands run without one.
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

// SIGINT, SIGTERM and SIGHUP during `quellaris run` stop the measurement at once; what was measured
// is saved and the instrument released. The handler stays installed: a second signal asks again
// instead of killing the process with the cell still connected (SIGQUIT or SIGKILL still do).
quellaris::RunStop runStop;
extern "C" void RequestStop(int signal) {
  int none = 0;
  runStop.signal.compare_exchange_strong(none, signal);
  runStop.requested.store(true);
}

void StopRunOnTerminationSignals() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  // Saving after the stop must not fail on an interrupted write.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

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
    StopRunOnTerminationSignals();
    return quellaris::RunRunCommand(std::span(args).subspan(1), std::cout, std::cerr, runStop);
  }
  return quellaris::RunCommandLine(args, std::cout, std::cerr);
}
