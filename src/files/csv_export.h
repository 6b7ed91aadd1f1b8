// CSV export: every sample with every digit, in a form numpy, pandas and spreadsheets read back exactly.
#pragma once

#include <span>
#include <string>

#include "files/data_point.h"
#include "platform/file_access.h"
#include "platform/io_error.h"
#include "platform/result.h"
#include "settings/method_record.h"

namespace quellaris {

// The shortest decimal text in scientific notation that reads back (strtod, numpy, pandas'
// round-trip parser) to exactly `value`: "1.0608e-05", "1e-02", "0e+00".
std::string ShortestScientific(double value);

// The whole file, UTF-8 with LF line ends: the column titles "time_s,current_A" first, then the
// method as "# key: value" lines (description lines that are not empty, potential, period, time
// and current axes; texts converted from the program's 8-bit character set, line breaks in them
// made blanks), then one line per sample, time in seconds and current in amperes, each the exact
// double of its stored value. The titles come first so that numpy.loadtxt(..., comments='#',
// skiprows=1) skips just them; pandas (comment='#') and spreadsheets find them as the header.
std::string BuildCsvExport(std::span<const DataPoint> points, const MethodRecord& method);

// Writes the file beside its final name and renames it over (the old file stays whole on failure).
Result<Done, IoError> ExportCsv(const std::string& path, std::span<const DataPoint> points, const MethodRecord& method);

}  // namespace quellaris
