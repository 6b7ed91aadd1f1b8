// SimHolder: who holds a module or a timer channel of the simulated instrument, and whether that
// process still runs.
#pragma once

#include <cstdint>
#include <string>

namespace quellaris {

// A holder whose process has died counts as free, so a crash never leaves the instrument locked.
// A name with process 0 is "another program" placed by quellaris-sim: it holds until released.
struct SimHolder {
  std::string name;             // empty: free
  std::int64_t pid = 0;         // the holding process, 0 for an outside holder
  std::uint64_t startTime = 0;  // the process's start time, so a reused process number is not taken for it
  friend bool operator==(const SimHolder&, const SimHolder&) = default;
};

// The holder's name, or empty when the holder is free or its process has died.
std::string LiveHolderName(const SimHolder& holder);
// The holder for this process under that name (empty name: free).
SimHolder ThisProcessHolder(const std::string& name);

}  // namespace quellaris
