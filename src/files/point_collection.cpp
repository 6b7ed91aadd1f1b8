/*
 * Keeps samples in order under a limit that Insert raises by delta_ when full, never beyond
 * kMaxCapacity.
 */
#include "files/point_collection.h"

#include <algorithm>

namespace quellaris {

PointCollection::PointCollection(int limit, int delta)
    : limit_(std::clamp(limit, 0, kMaxCapacity)), delta_(std::max(delta, 0)) {
  points_.reserve(static_cast<std::size_t>(limit_));
}

PointCollection::PointCollection(int limit, int delta, std::vector<DataPoint> points)
    : points_(std::move(points)), limit_(std::clamp(limit, 0, kMaxCapacity)), delta_(std::max(delta, 0)) {
  if (points_.size() > static_cast<std::size_t>(kMaxCapacity)) points_.resize(kMaxCapacity);
  // Follows the cut above, so the count fits the limit even when the given limit is smaller.
  limit_ = std::max(limit_, static_cast<int>(points_.size()));
}

bool PointCollection::Insert(const DataPoint& point) {
  if (points_.size() >= static_cast<std::size_t>(limit_)) {
    if (delta_ == 0 || limit_ >= kMaxCapacity) return false;
    // Limit 16100 with delta 500 gives 16380, not 16600.
    limit_ = std::min(limit_ + delta_, kMaxCapacity);
  }
  points_.push_back(point);
  return true;
}

}  // namespace quellaris
