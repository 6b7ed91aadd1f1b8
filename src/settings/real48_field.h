// Real48 fields of a byte image, beside the integer fields of platform/byte_codec.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/byte_codec.h"
#include "settings/real48.h"

namespace quellaris {

inline Real48 GetReal48(std::span<const std::uint8_t> b, std::size_t at) {
  Real48::Bytes r;
  std::memcpy(r.data(), b.data() + at, r.size());
  return Real48::FromBytes(r);
}
inline void PutReal48(std::span<std::uint8_t> b, std::size_t at, const Real48& v) {
  std::memcpy(b.data() + at, v.bytes().data(), 6);
}

}  // namespace quellaris
