// Little-endian field access at fixed offsets of a byte image (records are never struct casts).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace quellaris {

// Builds and splits integers byte by byte with shifts, so neither the host's byte order nor the
// alignment of `at` matters. Signed forms reuse the unsigned ones. Nothing here checks bounds: the
// caller must keep `at` plus the field's size within the span.
inline std::uint16_t GetU16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::int16_t GetI16(std::span<const std::uint8_t> b, std::size_t at) {
  // Bytes FF FF read as 65535 and become -1.
  return static_cast<std::int16_t>(GetU16(b, at));
}
inline std::uint32_t GetU32(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is widened before its shift: promoted only to int, 0x80 << 24 would not fit.
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}
inline std::uint64_t GetU64(std::span<const std::uint8_t> b, std::size_t at) {
  // Widened first, because shifting a 32-bit value by 32 is undefined.
  return std::uint64_t{GetU32(b, at)} | (std::uint64_t{GetU32(b, at + 4)} << 32);
}
template <std::size_t N>
inline std::array<std::uint8_t, N> GetBlock(std::span<const std::uint8_t> b, std::size_t at) {
  std::array<std::uint8_t, N> r;
  std::memcpy(r.data(), b.data() + at, N);
  return r;
}

inline void PutU16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutI16(std::span<std::uint8_t> b, std::size_t at, std::int16_t v) {
  PutU16(b, at, static_cast<std::uint16_t>(v));
}
inline void PutU32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  // The cast keeps the low eight bits: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutU64(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
template <std::size_t N>
inline void PutBlock(std::span<std::uint8_t> b, std::size_t at, const std::array<std::uint8_t, N>& v) {
  // N comes from the array, so exactly its size is overwritten.
  std::memcpy(b.data() + at, v.data(), N);
}

}  // namespace quellaris
