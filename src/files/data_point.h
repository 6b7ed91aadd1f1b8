// DataPoint: one sample of a run, time since the start and current.
#pragma once

#include "settings/real48.h"

namespace quellaris {

struct DataPoint {
  Real48 time;     // seconds since the start of the run
  Real48 current;  // amperes

  friend bool operator==(const DataPoint&, const DataPoint&) = default;
};

}  // namespace quellaris
