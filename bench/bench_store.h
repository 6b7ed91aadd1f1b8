// BenchStore: a simulated-instrument state directory of a benchmark's own, removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "instrument/simulated/state_store.h"

namespace quellaris {

// Creates a uniquely named directory for Open() to open a StateStore in, and deletes it on
// destruction; copying is barred so that only one object removes it.
struct BenchStore {
  std::string dir;
  BenchStore() {
    // mkdtemp writes the final name over the X's, so the string must be modifiable.
    std::string pattern = (std::filesystem::temp_directory_path() / "quellaris-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  ~BenchStore() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  BenchStore(const BenchStore&) = delete;
  BenchStore& operator=(const BenchStore&) = delete;
  StateStore Open() const { return *StateStore::OpenIn(dir); }
};

}  // namespace quellaris
