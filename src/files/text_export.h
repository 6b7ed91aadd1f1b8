// Text export: the experiment as a tab-separated text file in the display units of the axes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "files/data_point.h"
#include "files/experiment_file.h"
#include "platform/file_access.h"
#include "settings/method_record.h"
#include "settings/quantity.h"

namespace quellaris {

// The free space the export asks for before it creates the file.
std::uint64_t TextExportSpaceNeeded(std::size_t samples);

// The whole file: header lines, the column titles with the axes' unit names, then one line per
// sample (time in 7 characters, current in 10, each with its axis's decimals), lines ending in
// CR LF. Description texts are written as their bytes, in the program's 8-bit character set.
std::string BuildTextExport(std::span<const DataPoint> points, const MethodRecord& method, const AxisRange& timeAxis,
                            const AxisRange& currentAxis);

// Writes the text file; too little free space writes nothing. Changes nothing else.
Result<Done, WriteError> ExportText(const std::string& path, std::span<const DataPoint> points,
                                    const MethodRecord& method, const AxisRange& timeAxis,
                                    const AxisRange& currentAxis, const FreeSpaceProbe& freeSpace = FreeSpace);

}  // namespace quellaris
