// FixedText<N>: a zero-terminated text field of N bytes inside a record, kept byte for byte.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quellaris {

// Texts in records are bytes (shown as Windows-1252 by the window). A field whose terminator is
// missing, which this program never writes, reads as all N bytes and never past the field.
template <std::size_t N>
class FixedText {
 public:
  static constexpr std::size_t kSize = N;
  static constexpr std::size_t kCapacity = N - 1;  // characters, leaving room for the terminator

  constexpr FixedText() = default;
  FixedText(std::string_view text) { Set(text); }  // NOLINT: texts are assigned from literals

  // Cuts to the capacity and clears the bytes after the terminator.
  void Set(std::string_view text) {
    const std::size_t n = std::min(text.size(), kCapacity);
    bytes_.fill(0);
    std::memcpy(bytes_.data(), text.data(), n);
  }
  std::string_view view() const {
    const auto* data = reinterpret_cast<const char*>(bytes_.data());
    const void* end = std::memchr(data, 0, N);
    return {data, end ? static_cast<std::size_t>(static_cast<const char*>(end) - data) : N};
  }
  std::string str() const { return std::string(view()); }
  bool empty() const { return bytes_[0] == 0; }

  const std::array<std::uint8_t, N>& bytes() const { return bytes_; }
  std::array<std::uint8_t, N>& bytes() { return bytes_; }

  friend bool operator==(const FixedText&, const FixedText&) = default;

 private:
  std::array<std::uint8_t, N> bytes_{};
};

}  // namespace quellaris
