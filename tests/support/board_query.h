// AskBoard: one command straight to a Rodeostat (or its emulator) on a serial link, for tests that check the board itself.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "instrument/serial_link.h"

namespace quellaris::testing {

// Sends {"command": COMMAND} and returns the number (or truth, as 1 or 0) `key` of its reply;
// nothing when the link cannot be opened (held by a program, or gone) or the board does not answer.
inline std::optional<long double> AskBoard(const std::string& link, const std::string& command, const std::string& key) {
  auto opened = SerialLink::Open(link);
  if (!opened) return std::nullopt;
  if (!(*opened)->Write("{\"command\":\"" + command + "\"}\n", 1000)) return std::nullopt;
  for (int lines = 0; lines < 20; ++lines) {
    const LineRead read = (*opened)->ReadLine(1000);
    if (read.kind != LineRead::Kind::Line) return std::nullopt;
    const nlohmann::json reply = nlohmann::json::parse(read.text, nullptr, false);
    if (!reply.is_object() || !reply.contains("response")) continue;
    const nlohmann::json& response = reply["response"];
    if (response.value("command", "") != command || !response.contains(key)) continue;
    if (response[key].is_boolean()) return response[key].get<bool>() ? 1.0L : 0.0L;
    return static_cast<long double>(response[key].get<double>());
  }
  return std::nullopt;
}

}  // namespace quellaris::testing
