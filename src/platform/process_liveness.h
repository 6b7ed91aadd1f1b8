// Whether a process named by its number and start time still runs, for claims and journals it left.
#pragma once

#include <cstdint>

namespace quellaris {

// What the system says of a process that once was `pid` and started at `startTime`.
// Gone: it has ended (also when not yet collected by its parent), or the number now belongs to a
// process that started at another time. Unknown: /proc cannot tell; callers count it as running,
// since treating a live process as gone is the worse mistake.
enum class ProcessFate { Running, Gone, Unknown };

// `startTime` is in clock ticks after boot, as /proc/PID/stat gives it; 0 means "not recorded",
// and then any process with that number counts.
ProcessFate FateOfProcess(std::int64_t pid, std::uint64_t startTime);

// This process's start time in the same ticks; 0 when /proc cannot tell.
std::uint64_t ThisProcessStartTime();

}  // namespace quellaris
