// What has been drawn on a back buffer since it last showed a known picture, by bands of rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quellaris {

// Kept beside the window's back buffer, so a repaint puts back only the pixels drawn on since the
// buffer last showed the graph's frame, not the whole buffer. For each band of kBandRows rows it
// holds the columns drawn on (one span from the leftmost to the rightmost), in logical pixels. A
// curve covers few rows at each column, so the spans of all bands add up to a small part of the
// buffer. A buffer written on by anything that did not report it counts as drawn on all over:
// `seen` holds the image's content key (QImage::cacheKey) after the last reported drawing.
class BufferDamage {
 public:
  static constexpr int kBandRows = 8;
  struct Span {
    int left = 0;
    int right = 0;  // columns left..right-1; empty when right <= left
  };

  // A buffer of this size in logical pixels, drawn on all over.
  void Reset(int width, int height);
  // Columns left..right-1 and rows top..bottom-1 were drawn on; held to the buffer.
  void Add(int left, int top, int right, int bottom);
  void AddAll() { all_ = true; }
  // The buffer shows the picture again.
  void Clear();

  bool all() const { return all_; }
  int width() const { return width_; }
  int height() const { return height_; }
  std::span<const Span> bands() const { return bands_; }

  std::int64_t seen() const { return seen_; }
  void SetSeen(std::int64_t key) { seen_ = key; }

 private:
  int width_ = 0;
  int height_ = 0;
  bool all_ = true;
  std::vector<Span> bands_;
  std::int64_t seen_ = 0;
};

}  // namespace quellaris
