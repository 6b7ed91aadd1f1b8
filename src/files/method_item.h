// MethodItem: the method of an experiment, carried as the last object of its file.
#pragma once

#include <array>

#include "files/object_stream.h"
#include "settings/method_record.h"

namespace quellaris {

// Exists only while an experiment is written or read; the window keeps the MethodRecord itself.
struct MethodItem {
  MethodRecord method;

  // The 751-byte record after the type number the stream has put or got.
  void Store(ObjectStreamWriter& out) const {
    std::array<std::uint8_t, MethodRecord::kSize> image{};
    method.EncodeTo(image);
    out.PutBytes(image);
  }
  static bool Load(ObjectStreamReader& in, MethodItem& item) {
    std::array<std::uint8_t, MethodRecord::kSize> image;
    if (!in.GetBytes(image)) return false;
    item.method = MethodRecord::Decode(image);
    return true;
  }
};

}  // namespace quellaris
