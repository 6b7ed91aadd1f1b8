/*
 * Converts record bytes to UTF-8 and back, and lists what the way back would lose. One table
 * serves both directions: bytes 0x80 to 0x9F index it going out, and coming back it is searched
 * for the code point. Both readers of UTF-8 share one decoding loop, so the list of lost
 * characters and the actual conversion split the text alike.
 */
#include "platform/text_codec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace quellaris {

namespace {

// Code points of the bytes 0x80..0x9F; the rest of Windows-1252 equals Latin-1.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes at most three bytes, so `c` must stay below 0x10000; table entries and single bytes do.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char ToWindows1252(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == c) return static_cast<char>(0x80 + i);
  }
  return '?';
}

}  // namespace

std::string Windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    // Unsigned first: where char is signed, a byte such as 0x80 would be negative and miss the
    // table range.
    const auto b = static_cast<std::uint8_t>(ch);
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char32_t{b});
  }
  return out;
}

namespace {

// Calls `each` with every character's code point and UTF-8 sequence; a malformed sequence comes
// as one byte with no code point.
template <class Each>
void ForEachCharacter(std::string_view utf8, Each each) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    const std::size_t length =
        lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > utf8.size()) {
      each(std::optional<char32_t>(), utf8.substr(i, 1));
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload bits: E2 82 AC starts as 2, then grows to 0x82 and
    // 0x20AC, stored as byte 0x80.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    bool valid = true;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (next & 0x3F);
    }
    if (!valid) {
      each(std::optional<char32_t>(), utf8.substr(i, 1));
      ++i;
      continue;
    }
    each(std::optional<char32_t>(c), utf8.substr(i, length));
    i += length;
  }
}

}  // namespace

std::string Utf8ToWindows1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  ForEachCharacter(utf8, [&out](std::optional<char32_t> c, std::string_view) { out += c ? ToWindows1252(*c) : '?'; });
  return out;
}

std::vector<std::string> CharactersOutsideWindows1252(std::string_view utf8) {
  std::vector<std::string> lost;
  ForEachCharacter(utf8, [&lost](std::optional<char32_t> c, std::string_view sequence) {
    // A real "?" converts to itself, so it must be ruled out before the result "?" can mean a
    // loss.
    if (!c || *c == U'?' || ToWindows1252(*c) != '?') return;
    if (std::find(lost.begin(), lost.end(), sequence) == lost.end()) lost.emplace_back(sequence);
  });
  return lost;
}

}  // namespace quellaris
