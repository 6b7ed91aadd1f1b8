// How a subcommand ends: its exit codes, and the one-line messages that say why it failed.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "document/instrument_calibration.h"
#include "platform/message_catalogue.h"

namespace quellaris {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // bad input, unreadable or unwritable file
inline constexpr int kExitUsage = 2;    // the command line itself is wrong

// Writes "quellaris: LINE" and a newline on `err`: every message of the command line is one such
// line, so scripts can read and forward it whole.
void Say(std::ostream& err, std::string_view line);

// Says `message` and returns kExitFailure.
int Fail(std::ostream& err, std::string_view message);

// A catalogue message with what more can be said of it, e.g.
// "System not ready. (cannot create the instrument directory /x/y: Not a directory)".
std::string MessageWithDetail(Message message, const std::string& detail);

// Why a device's own calibration could not be taken, as one line: the device's refusal or the
// file's I/O error.
std::string CalibrationUseText(const CalibrationUseError& error);

// Says `problem` with a pointer to the help that shows the right words, and returns kExitUsage.
int Usage(std::ostream& err, std::string_view problem, std::string_view help = "quellaris --help");

}  // namespace quellaris
