/*
 * Formats the command line's error messages; Fail and Usage also return the matching exit code, so
 * a handler can report and return in one statement.
 */
#include "cli/command_report.h"

namespace quellaris {

void Say(std::ostream& err, std::string_view line) { err << "quellaris: " << line << '\n'; }

int Fail(std::ostream& err, std::string_view message) {
  Say(err, message);
  return kExitFailure;
}

std::string CalibrationUseText(const CalibrationUseError& error) {
  // A device's refusal wins over a file error; with neither set, the text is empty.
  if (error.instrument) return MessageWithDetail(error.instrument->message, error.instrument->detail);
  return error.file ? error.file->Text() : std::string();
}

std::string MessageWithDetail(Message message, const std::string& detail) {
  std::string text = MessageText(message);
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

int Usage(std::ostream& err, std::string_view problem, std::string_view help) {
  err << "quellaris: " << problem << " (see " << help << ")\n";
  return kExitUsage;
}

}  // namespace quellaris
