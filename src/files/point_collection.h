// PointCollection: the samples of the experiment in order, with a capacity and a growth step.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "files/data_point.h"

namespace quellaris {

class PointCollection {
 public:
  static constexpr int kMaxCapacity = 16380;  // no collection can ever hold more
  static constexpr int kRunCapacity = 16100;  // the window's collection; runs stay below it

  // The capacity is brought into 0..16380 and a negative growth step counts as none.
  explicit PointCollection(int limit = kRunCapacity, int delta = 0);
  // Takes samples read from a file; the capacity grows to hold them all, up to 16380.
  PointCollection(int limit, int delta, std::vector<DataPoint> points);

  // False, and nothing inserted, when the collection is full and may not grow any further.
  bool Insert(const DataPoint& point);
  void Clear() { points_.clear(); }

  std::size_t count() const { return points_.size(); }
  bool empty() const { return points_.empty(); }
  int limit() const { return limit_; }
  int delta() const { return delta_; }
  const DataPoint& operator[](std::size_t i) const { return points_[i]; }
  std::span<const DataPoint> points() const { return points_; }
  // The samples themselves, for an edit that moves a sample's current in place.
  std::span<DataPoint> points() { return points_; }

  friend bool operator==(const PointCollection&, const PointCollection&) = default;

 private:
  std::vector<DataPoint> points_;
  int limit_;
  int delta_;
};

}  // namespace quellaris
