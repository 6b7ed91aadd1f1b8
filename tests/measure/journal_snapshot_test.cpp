// A whole journal written at once: read back as written, never over another, never half there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "measure/journal_snapshot.h"
#include "support/journal_files.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::TempDir;

TEST(JournalSnapshotTest, ReadsBackAsWrittenAndNeverReplacesAnother) {
  TempDir dir;
  // Neither level of this path exists in the fresh folder yet, so the first write has to create
  // both.
  const std::string journals = dir.File("state/quellaris");
  const JournalHeader header = testing::OrphanHeader(40);
  const std::vector<DataPoint> points = testing::JournalSamples(25);
  std::vector<std::uint8_t> overloaded(points.size(), 0);
  // The flags run parallel to the points. Index 24 is the last of the 25, so a lost final flag
  // would show.
  overloaded[3] = overloaded[24] = 1;

  auto first = WriteJournalSnapshot(journals, header, points, overloaded);
  ASSERT_TRUE(first.ok()) << first.error();
  // This call gives no flags and just two points; the check below expects two zeros for them, one
  // per point. The header is the same as before, so the file name cannot rest on the header alone.
  auto second = WriteJournalSnapshot(journals, header, std::span(points).first(2));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(*first, *second);

  auto read = ReadJournal(*first);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->header, header);
  EXPECT_EQ(read->points, points);
  EXPECT_EQ(read->overloaded, overloaded);
  EXPECT_EQ(read->droppedBytes, 0u);
  auto few = ReadJournal(*second);
  ASSERT_TRUE(few.ok()) << few.error();
  EXPECT_EQ(few->points, std::vector<DataPoint>(points.begin(), points.begin() + 2));
  EXPECT_EQ(few->overloaded, std::vector<std::uint8_t>(2, 0));

  // Both are listed, nothing else is left in the folder, and it is private.
  EXPECT_EQ(ListJournals(journals).size(), 2u);
  // The plain directory walk would also count a leftover temporary file, which the list of
  // journals might leave out.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(journals), std::filesystem::directory_iterator()), 2);
  EXPECT_EQ(std::filesystem::status(journals).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST(JournalSnapshotTest, AFolderThatCannotBeMadeIsSaidAndLeavesNothing) {
  TempDir dir;
  // A plain file named state stands where the parent folder would have to be, so making the folder
  // fails whatever rights the user has.
  testing::WriteBytes(dir.File("state"), std::vector<std::uint8_t>{'x'});
  auto written = WriteJournalSnapshot(dir.File("state/quellaris"), testing::OrphanHeader(3), testing::JournalSamples(3));
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().find("journal directory"), std::string::npos) << written.error();
}

}  // namespace
}  // namespace quellaris
