// A noiseless Cottrell transient i = a t^-1/2 + b, as samples and as an experiment file, for the
// tests of the analysis window, the plot and the benchmarks.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "files/experiment_file.h"
#include "files/point_collection.h"
#include "settings/method_record.h"

namespace quellaris::testing {

inline constexpr double kCottrellA = 10.608e-6;  // A s^1/2: a 3 mm disc, 1 mM, D = 7.6e-6 cm2/s
inline constexpr double kCottrellB = 1e-6;       // A

// `count` samples, one every `period` seconds from the first period on.
inline std::vector<DataPoint> CottrellSamples(std::size_t count, double period) {
  std::vector<DataPoint> points;
  points.reserve(count);
  for (std::size_t k = 1; k <= count; ++k) {
    const double t = period * static_cast<double>(k);
    points.push_back({*Real48::FromDouble(t), *Real48::FromDouble(kCottrellA / std::sqrt(t) + kCottrellB)});
  }
  return points;
}

// 1000 samples over 10 s, drawn on 0 .. 10 s and 0 .. 40 uA; false when it could not be written.
inline bool WriteCottrellExperiment(const std::string& path) {
  MethodRecord method = MethodRecord::Defaults();
  method.timeMinText.Set("0");
  method.timeMaxText.Set("10 s");
  method.currentMinText.Set("0");
  method.currentMaxText.Set("40 uA");
  const PointCollection points(PointCollection::kRunCapacity, 0, CottrellSamples(1000, 0.01));
  return SaveExperiment(path, points, method).ok();
}

}  // namespace quellaris::testing
