// Journal files made from their byte layout, for tests of reading, listing and recovering them.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "measure/run_journal.h"
#include "settings/method_record.h"
#include "support/temp_dir.h"

namespace quellaris::testing {

// The number of a process that has ended and been collected: nobody runs under it (until the
// system hands it out again, which takes a full round of process numbers).
inline std::uint32_t EndedProcessId() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<std::uint32_t>(child);
}

// CRC-32 as zip and PNG compute it, bit by bit (the journal's checks), for headers made by hand.
inline std::uint32_t Crc32Of(std::span<const std::uint8_t> bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

// Samples with times i * period and currents that differ in every byte position that matters.
inline std::vector<DataPoint> JournalSamples(std::size_t count, long double period = 0.001L) {
  std::vector<DataPoint> points;
  for (std::size_t i = 0; i < count; ++i) {
    points.push_back({Real48::FromValueOrZero(static_cast<long double>(i) * period),
                      Real48::FromValueOrZero((static_cast<long double>(i) - 2.5L) * 1.25e-7L)});
  }
  return points;
}

// A header as a run of an ended process would have written it, `samples` planned.
inline JournalHeader OrphanHeader(std::uint32_t planned, std::int64_t startSeconds = 1700000000) {
  JournalHeader header;
  header.pid = EndedProcessId();
  header.processStartTime = 12345;
  header.startSeconds = startSeconds;
  header.startNanoseconds = 250000000;
  header.period = Real48::FromValueOrZero(0.001L);
  header.plannedSamples = planned;
  header.method = MethodRecord::Defaults();
  header.method.description[0].Set("2023.11.14");
  header.method.description[1].Set("22:13:20");
  return header;
}

// The header and one record per sample (flags: one per sample, may be shorter: the rest are 0).
inline std::vector<std::uint8_t> JournalBytes(const JournalHeader& header, std::span<const DataPoint> points,
                                              std::span<const std::uint8_t> overloaded = {}) {
  const auto head = EncodeJournalHeader(header);
  std::vector<std::uint8_t> bytes(head.begin(), head.end());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto record =
        EncodeJournalRecord(static_cast<std::uint32_t>(i), points[i], i < overloaded.size() && overloaded[i] != 0);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

// Writes it as `path`, 0600 as the writer makes them.
inline void WriteJournalFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  WriteBytes(path, bytes);
  ::chmod(path.c_str(), 0600);
}

}  // namespace quellaris::testing
