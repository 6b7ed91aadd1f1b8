/*
 * Crops pictures and counts their colours, reads an xwd screen dump and writes a PNG. ParseXwd
 * checks the header and the size of the data before it reads a pixel, then brings each supported
 * layout to one 0xRRGGBB value per pixel, the form that counting, cropping and EncodePng share. A
 * dump it can't read gives a message instead of an image. EncodePng builds the whole file in
 * memory and stores the pixels uncompressed, so the result is a little larger than three bytes per
 * pixel.
 */
#include "screen_image.h"

#include <algorithm>
#include <array>
#include <bit>
#include <set>

namespace quellaris::testing {

ScreenImage ScreenImage::Crop(PixelRect area) const {
  // The far edges are clamped to no less than the near ones, so an area outside the picture gives
  // an empty image, not a negative size. An area from x = -5 with width 10 keeps columns 0 to 4.
  const int x0 = std::clamp(area.x, 0, width_), y0 = std::clamp(area.y, 0, height_);
  const int x1 = std::clamp(area.right(), x0, width_), y1 = std::clamp(area.bottom(), y0, height_);
  ScreenImage part(x1 - x0, y1 - y0);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) part.set(x - x0, y - y0, at(x, y));
  }
  return part;
}

int ScreenImage::Count(PixelRect area, const std::function<bool(std::uint32_t)>& match) const {
  int n = 0;
  for (int y = std::max(0, area.y); y < std::min(height_, area.bottom()); ++y) {
    for (int x = std::max(0, area.x); x < std::min(width_, area.right()); ++x) n += match(at(x, y)) ? 1 : 0;
  }
  return n;
}

int ScreenImage::Colours(PixelRect area) const {
  std::set<std::uint32_t> seen;
  // Count serves only to visit the pixels; its result is dropped. An area with nothing inside the
  // picture gives 0 colours, so Blank is false for it.
  Count(area, [&seen](std::uint32_t p) { return seen.insert(p).second; });
  return static_cast<int>(seen.size());
}

namespace {

std::uint32_t BigEndian32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The 8-bit value of one colour channel picked out of a pixel by its mask.
std::uint32_t Channel(std::uint32_t pixel, std::uint32_t mask) {
  // An empty mask would make the shift 32, which is undefined, and the division below one by zero.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const std::uint32_t max = mask >> shift;
  // Scales the channel's full range to 0 .. 255: with mask 0xF800 the shift is 11 and max is 31,
  // so 31 becomes 255 and 16 becomes 131.
  return ((pixel & mask) >> shift) * 255 / max;
}

}  // namespace

Result<ScreenImage, std::string> ParseXwd(std::span<const std::uint8_t> bytes) {
  // The header is 25 big-endian 32-bit words followed by the window's name.
  enum Field {
    // Each name is the index of its word in the header, so the order must stay. The names cover
    // words 0 to 19; the count is set to 25 to take in the rest.
    kHeaderSize, kFileVersion, kPixmapFormat, kPixmapDepth, kWidth, kHeight, kXOffset, kByteOrder,
    kBitmapUnit, kBitmapBitOrder, kBitmapPad, kBitsPerPixel, kBytesPerLine, kVisualClass, kRedMask,
    kGreenMask, kBlueMask, kBitsPerRgb, kColormapEntries, kColours, kFieldCount = 25
  };
  if (bytes.size() < kFieldCount * 4) return Failure(std::string("shorter than an xwd header"));
  std::array<std::uint32_t, kFieldCount> h{};
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = BigEndian32(bytes, i * 4);
  if (h[kFileVersion] != 7) return Failure("xwd file version " + std::to_string(h[kFileVersion]));
  if (h[kPixmapFormat] != 2) return Failure(std::string("not a ZPixmap"));
  const std::uint32_t bpp = h[kBitsPerPixel];
  if (bpp != 24 && bpp != 32) return Failure("unsupported " + std::to_string(bpp) + " bits per pixel");
  // Held in 64 bits so that stride * height below can't wrap and pass the size check. A stride may
  // be longer than the row's pixels, as rows can be padded.
  const std::uint64_t width = h[kWidth], height = h[kHeight], stride = h[kBytesPerLine];
  if (width == 0 || height == 0 || width > 16384 || height > 16384 || stride < width * (bpp / 8)) {
    return Failure(std::string("implausible size"));
  }
  // The colour map (12 bytes per entry) sits between the header and the pixels.
  const std::uint64_t start = std::uint64_t{h[kHeaderSize]} + std::uint64_t{h[kColours]} * 12;
  // The pixel loop does no bounds checks of its own and relies on this one.
  if (start + stride * height > bytes.size()) return Failure(std::string("pixels cut short"));
  const bool msbFirst = h[kByteOrder] == 1;
  const std::size_t step = bpp / 8;
  ScreenImage image(static_cast<int>(width), static_cast<int>(height));
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x) {
      const std::uint8_t* p = bytes.data() + start + y * stride + x * step;
      std::uint32_t pixel = 0;
      for (std::size_t k = 0; k < step; ++k) {
        // Puts the most significant byte on top in either order: with three bytes 11 22 33 (hex),
        // the result is 0x112233 when the first is most significant, otherwise 0x332211.
        pixel |= std::uint32_t{p[msbFirst ? k : step - 1 - k]} << (8 * (step - 1 - k));
      }
      image.set(static_cast<int>(x), static_cast<int>(y),
                (Channel(pixel, h[kRedMask]) << 16) | (Channel(pixel, h[kGreenMask]) << 8) | Channel(pixel, h[kBlueMask]));
    }
  }
  return image;
}

namespace {

std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::uint8_t byte : data) {
    crc ^= byte;
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PutChunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data) {
  Put32(out, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  // The checksum covers the type and the data but not the length, as PNG requires.
  Put32(out, Crc32(typed));
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const ScreenImage& image) {
  std::vector<std::uint8_t> raw;  // filter byte 0, then RGB, per row
  raw.reserve(std::size_t(image.height()) * (1 + 3 * std::size_t(image.width())));
  for (int y = 0; y < image.height(); ++y) {
    raw.push_back(0);
    for (int x = 0; x < image.width(); ++x) {
      const std::uint32_t p = image.at(x, y);
      raw.insert(raw.end(), {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p)});
    }
  }
  // A zlib stream of stored blocks (at most 65535 bytes each) and the Adler-32 of the data.
  std::vector<std::uint8_t> z = {0x78, 0x01};
  std::size_t done = 0;
  // Runs at least once, so even an image without rows gets the final block a zlib stream needs.
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - done);
    const bool last = done + n == raw.size();
    // A stored block starts with its last-block flag, then its length and the length's complement,
    // low byte first. A 1000 x 700 image has 700 * 3001 = 2100700 raw bytes: 32 full blocks and a
    // last one of 3580.
    z.insert(z.end(), {std::uint8_t(last ? 1 : 0), std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(~n),
                       std::uint8_t(~n >> 8)});
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(done), raw.begin() + static_cast<std::ptrdiff_t>(done + n));
    done += n;
  } while (done < raw.size());
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  // Both sums stay below 65521 and so fit 16 bits each. Unlike the block lengths, this checksum
  // goes high byte first.
  Put32(z, (b << 16) | a);

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  Put32(header, static_cast<std::uint32_t>(image.width()));
  Put32(header, static_cast<std::uint32_t>(image.height()));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", z);
  PutChunk(png, "IEND", {});
  return png;
}

}  // namespace quellaris::testing
