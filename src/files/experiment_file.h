// Experiment files (*.qls): the samples and the method of one experiment as an object stream.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "files/point_collection.h"
#include "platform/file_access.h"
#include "platform/io_error.h"
#include "platform/result.h"
#include "settings/method_record.h"

namespace quellaris {

struct Experiment {
  PointCollection points;  // the samples only
  MethodRecord method;     // the method they were measured with
};

// Why an experiment file was not loaded. The window loads nothing and says nothing; the command
// line prints the reason.
struct LoadError {
  std::string path;
  std::string reason;
  std::string Text() const { return path + ": " + reason; }
};

// Why a file was not written: too little free space (nothing was written), or a failed file step.
struct WriteError {
  bool diskFull = false;
  IoError io;
  std::string Text() const;
};

// Whether `path` may be written and its file system has `needed` bytes free: a target that cannot
// be written is reported as such (a named pipe, a read-only file system), never as a full disk, and
// the free space is that of wherever symbolic links lead. Nothing is written.
Result<Done, WriteError> CheckRoomFor(const std::string& path, std::uint64_t needed, const FreeSpaceProbe& freeSpace);

// Below this much free space Save refuses before writing anything.
inline constexpr std::uint64_t kExperimentFreeSpaceNeeded = 755;
// The longest object a valid experiment can span: 16379 samples and the method item.
inline constexpr std::size_t kLongestExperiment = 8 + 14 * (PointCollection::kMaxCapacity - 1) + 2 + 751;

// The file image: collection header (count = samples + 1, the collection's limit and delta), the
// samples in order, then the method as the last item. 761 + 14 N bytes.
std::vector<std::uint8_t> EncodeExperiment(const PointCollection& points, const MethodRecord& method);

// Reads the collection at the start of `bytes`; anything after it is ignored. Refuses a first
// object that is null, unknown or not a collection, an empty collection, a count beyond 16380, an
// item that is not a sample before the last, a last item that is not a method, and a file that
// ends inside the collection.
Result<Experiment, std::string> DecodeExperiment(std::span<const std::uint8_t> bytes);

Result<Experiment, LoadError> LoadExperiment(const std::string& path);

// A failure part-way keeps the old file; the caller must not count the experiment as saved.
Result<Done, WriteError> SaveExperiment(const std::string& path, const PointCollection& points,
                                        const MethodRecord& method, const FreeSpaceProbe& freeSpace = FreeSpace);

}  // namespace quellaris
