// Conversion between the 8-bit texts of records (Windows-1252) and UTF-8 for screens and terminals.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quellaris {

// Every byte has a character: the five bytes Windows-1252 leaves undefined map to the control
// characters of the same number, so the conversion back gives the same bytes.
std::string Windows1252ToUtf8(std::string_view bytes);

// Characters outside Windows-1252 become "?"; so do malformed UTF-8 sequences.
std::string Utf8ToWindows1252(std::string_view utf8);

// The characters of `utf8` that Utf8ToWindows1252 turns into "?", each once, in the order they
// first occur (as UTF-8; a malformed sequence is not listed).
std::vector<std::string> CharactersOutsideWindows1252(std::string_view utf8);

}  // namespace quellaris
