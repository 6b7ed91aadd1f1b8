#include "cli/command_report.h"

namespace quellaris {

void Say(std::ostream& err, std::string_view line) { err << "quellaris: " << line << '\n'; }

int Fail(std::ostream& err, std::string_view message) {
  Say(err, message);
  return kExitFailure;
}

int Usage(std::ostream& err, std::string_view problem, std::string_view help) {
  err << "quellaris: " << problem << " (see " << help << ")\n";
  return kExitUsage;
}

}  // namespace quellaris
