// ScreenImage: the pixels of an X screenshot, read from xwd's file format, looked at and saved as PNG.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace quellaris::testing {

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }    // one past the last column
  int bottom() const { return y + height; }  // one past the last row
};

class ScreenImage {
 public:
  ScreenImage() = default;
  ScreenImage(int width, int height) : width_(width), height_(height), pixels_(std::size_t(width) * height) {}

  int width() const { return width_; }
  int height() const { return height_; }
  PixelRect rect() const { return {0, 0, width_, height_}; }

  // 0xRRGGBB; outside the image 0.
  std::uint32_t at(int x, int y) const {
    return Inside(x, y) ? pixels_[std::size_t(y) * width_ + x] : 0;
  }
  void set(int x, int y, std::uint32_t rgb) {
    if (Inside(x, y)) pixels_[std::size_t(y) * width_ + x] = rgb & 0xFFFFFF;
  }

  // The part of the image inside `area` (clipped to the image).
  ScreenImage Crop(PixelRect area) const;
  // Pixels inside `area` for which `match` holds.
  int Count(PixelRect area, const std::function<bool(std::uint32_t)>& match) const;
  int CountColour(PixelRect area, std::uint32_t rgb) const {
    return Count(area, [rgb](std::uint32_t p) { return p == rgb; });
  }
  // The number of different colours inside `area`: 1 for a blank box.
  int Colours(PixelRect area) const;

  friend bool operator==(const ScreenImage&, const ScreenImage&) = default;

 private:
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
};

// Reads a dump written by `xwd`: a big-endian header, then (after the colour map) ZPixmap rows of
// 24 or 32 bits per pixel in the byte order the header names.
Result<ScreenImage, std::string> ParseXwd(std::span<const std::uint8_t> bytes);

// An uncompressed (stored-deflate) RGB PNG, for a person to look at what a test saw.
std::vector<std::uint8_t> EncodePng(const ScreenImage& image);

}  // namespace quellaris::testing
