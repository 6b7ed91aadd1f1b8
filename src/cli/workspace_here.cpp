/*
 * Starts the workspace in the process's current directory and turns the outcome into either an
 * exit status or permission to go on.
 */
#include "cli/workspace_here.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "cli/command_report.h"

namespace quellaris {

std::optional<int> StartWorkspaceHere(Workspace& workspace, std::ostream& err) {
  std::error_code cwdError;
  const std::string directory = std::filesystem::current_path(cwdError).string();
  if (cwdError) return Fail(err, "the current directory: " + cwdError.message());
  const Workspace::StartNotes notes = workspace.Start(directory);
  // Said before the errors are looked at, so repairs are told even when the calibration file then
  // fails.
  for (const std::string& repair : notes.repairs) Say(err, "note: " + repair);
  if (!notes.ioErrors.empty()) return Fail(err, notes.ioErrors.front().Text());
  return std::nullopt;
}

}  // namespace quellaris
