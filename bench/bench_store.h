// BenchStore: a simulated-instrument state directory of a benchmark's own, removed afterwards.
#pragma once

#include <string>

#include "bench_scratch.h"
#include "instrument/simulated/state_store.h"

namespace quellaris {

struct BenchStore {
  ScratchDir scratch;
  const std::string& dir = scratch.path();
  StateStore Open() const { return *StateStore::OpenIn(dir); }
};

}  // namespace quellaris
