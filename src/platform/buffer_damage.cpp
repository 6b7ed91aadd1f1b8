/*
 * Records which columns of each band of rows were drawn on, widening one span per band. Reset
 * marks everything as drawn, and Add has no effect until Clear starts the record afresh.
 */
#include "platform/buffer_damage.h"

#include <algorithm>

namespace quellaris {

void BufferDamage::Reset(int width, int height) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  // Rounds up so a partial last band counts: 20 rows need 3 bands.
  bands_.assign(static_cast<std::size_t>((height_ + kBandRows - 1) / kBandRows), Span{});
  all_ = true;
}

void BufferDamage::Add(int left, int top, int right, int bottom) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width_);
  bottom = std::min(bottom, height_);
  if (all_ || right <= left || bottom <= top) return;
  // `bottom` is exclusive: rows 0 to 7 (bottom 8) touch band 0 only.
  const int last = (bottom - 1) / kBandRows;
  for (int band = top / kBandRows; band <= last; ++band) {
    Span& span = bands_[static_cast<std::size_t>(band)];
    if (span.right <= span.left) {
      span = {left, right};
    } else {
      span.left = std::min(span.left, left);
      span.right = std::max(span.right, right);
    }
  }
}

void BufferDamage::Clear() {
  std::fill(bands_.begin(), bands_.end(), Span{});
  all_ = false;
}

}  // namespace quellaris
