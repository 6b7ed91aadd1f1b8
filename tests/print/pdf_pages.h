// Reading printed PDF pages in tests: pixels through pdftoppm, text through pdftotext (poppler-utils).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace quellaris::testing {

// The program's full path when it is on PATH; empty otherwise.
inline std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

inline constexpr const char* kNoPoppler = "pdftoppm is missing (poppler-utils): the printed pages cannot be read";

inline bool HavePoppler() { return !FindOnPath("pdftoppm").empty() && !FindOnPath("pdftotext").empty(); }

// A poppler tool run to its end; false when it could not run or failed. Generous: CI may be busy.
inline bool RunTool(const std::string& tool, const std::vector<std::string>& args, const std::string& stdoutPath = {}) {
  const std::string binary = FindOnPath(tool);
  if (binary.empty()) return false;
  ChildOptions options;
  options.stdoutPath = stdoutPath;
  ChildProcess child(binary, args, options);
  const auto status = child.WaitFor(std::chrono::minutes(2));
  return status && status->exited() && status->exitCode == 0;
}

// One page as grey levels, 0 black .. 255 white.
struct GreyPage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  int at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 255;
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
  bool dark(int x, int y) const { return at(x, y) < 128; }
  // Dark pixels in row y over columns from .. to - 1, and in column x over rows from .. to - 1.
  int DarkInRow(int y, int from, int to) const {
    int n = 0;
    for (int x = from; x < to; ++x) n += dark(x, y) ? 1 : 0;
    return n;
  }
  int DarkInColumn(int x, int from, int to) const {
    int n = 0;
    for (int y = from; y < to; ++y) n += dark(x, y) ? 1 : 0;
    return n;
  }
  // Whether a row within +-1 of y is dark over nearly all of columns from .. to - 1 (a line).
  bool LineInRow(int y, int from, int to) const {
    for (int r = y - 1; r <= y + 1; ++r) {
      if (DarkInRow(r, from, to) * 100 >= (to - from) * 98) return true;
    }
    return false;
  }
  bool LineInColumn(int x, int from, int to) const {
    for (int c = x - 1; c <= x + 1; ++c) {
      if (DarkInColumn(c, from, to) * 100 >= (to - from) * 98) return true;
    }
    return false;
  }
};

// The first page of `pdf` at `dpi`, rasterised into `workDir` as a grey map; nothing on failure.
inline std::optional<GreyPage> RasterisePdf(const std::string& pdf, int dpi, const std::string& workDir) {
  const std::string stem = workDir + "/page";
  if (!RunTool("pdftoppm", {"-r", std::to_string(dpi), "-gray", "-singlefile", pdf, stem})) return std::nullopt;
  const std::string bytes = ReadWholeFile(stem + ".pgm");
  // "P5", width, height, 255, one white-space byte, then the pixels row by row.
  std::istringstream header(bytes);
  std::string magic;
  GreyPage page;
  int maxValue = 0;
  header >> magic >> page.width >> page.height >> maxValue;
  if (!header || magic != "P5" || maxValue != 255 || page.width <= 0 || page.height <= 0) return std::nullopt;
  const std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;
  const std::size_t size = static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height);
  if (bytes.size() < start + size) return std::nullopt;
  page.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                     bytes.begin() + static_cast<std::ptrdiff_t>(start + size));
  return page;
}

// A text with every run of blanks made one blank: pdftotext spaces words by their widths.
inline std::string OneBlank(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

// The text of `pdf` laid out as on the page, with every run of blanks made one blank.
inline std::string PdfText(const std::string& pdf, const std::string& workDir) {
  const std::string out = workDir + "/page.txt";
  if (!RunTool("pdftotext", {"-layout", pdf, out})) return {};
  return OneBlank(ReadWholeFile(out));
}

}  // namespace quellaris::testing
