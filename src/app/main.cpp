// Program entry: for now every use goes through the command line.
#include <csignal>
#include <iostream>
#include <string_view>
#include <vector>

#include "app/command_line.h"

int main(int argc, char** argv) {
  // A write beyond the file-size limit then fails like a full disk, and is reported, instead of
  // ending the program with the file half written.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return quellaris::RunCommandLine(args, std::cout, std::cerr);
}
