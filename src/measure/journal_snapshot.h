// WriteJournalSnapshot: a whole run journal written at once, for samples that are not saved yet.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "files/data_point.h"
#include "measure/run_journal.h"
#include "platform/result.h"

namespace quellaris {

// A journal of `points` (and their overload flags, in the same order; missing flags count as not
// overloaded) under `header`, in `directory` (made private when missing, as the journal writer
// does). The file is complete and on disk before it gets its journal name, so a crash meanwhile
// leaves nothing half-written to be offered; it never replaces a file already there. Gives its
// path. Used when samples outlive their run: recovered into the window, or held unsaved by a
// window that is told to end.
Result<std::string, std::string> WriteJournalSnapshot(const std::string& directory, const JournalHeader& header,
                                                      std::span<const DataPoint> points,
                                                      std::span<const std::uint8_t> overloaded = {});

}  // namespace quellaris
