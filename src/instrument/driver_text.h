// DriverText: the counted texts the drivers return, never longer than 255 characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quellaris {

inline constexpr std::size_t kDriverTextLimit = 255;

// Texts from the drivers are bytes (Windows-1252); a driver that returns more is cut here.
inline std::string DriverText(std::string_view text) { return std::string(text.substr(0, kDriverTextLimit)); }

}  // namespace quellaris
