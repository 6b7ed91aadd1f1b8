// Fuzzes the experiment file reader, and the text export of whatever it accepts.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "files/experiment_file.h"
#include "files/text_export.h"
#include "settings/quantity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quellaris;
  const auto decoded = DecodeExperiment(std::span(data, size));
  if (!decoded) return 0;

  // What was accepted must write back as the same collection.
  const auto image = EncodeExperiment(decoded->points, decoded->method);
  const auto again = DecodeExperiment(image);
  if (!again || !(again->points == decoded->points) || !(again->method == decoded->method)) std::abort();

  // The export formats every stored value, however large or small, in the axes' units.
  // Texts that do not parse leave the axes as they start, as the window's do.
  const AxisRange time = ParseTimeAxis(decoded->method.timeMinText.view(), decoded->method.timeMaxText.view())
                             .value_or(AxisRange{});
  const AxisRange current =
      ParseCurrentAxis(decoded->method.currentMinText.view(), decoded->method.currentMaxText.view())
          .value_or(AxisRange{});
  const std::string text = BuildTextExport(decoded->points.points(), decoded->method, time, current);
  if (text.size() < 16 * 2) std::abort();
  return 0;
}
