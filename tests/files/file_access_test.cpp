#include "platform/file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::ReadBytes;
using testing::TempDir;

TEST(JoinPath, UsesExactlyOneSeparator) {
  EXPECT_EQ(JoinPath("/", "quellari.ini"), "/quellari.ini");
  EXPECT_EQ(JoinPath("/home/lab", "quellari.ini"), "/home/lab/quellari.ini");
  EXPECT_EQ(JoinPath("/home/lab/", "quellari.ini"), "/home/lab/quellari.ini");
  EXPECT_EQ(DirectoryOf("/x/y.qls"), "/x");
  EXPECT_EQ(DirectoryOf("y.qls"), ".");
  EXPECT_EQ(DirectoryOf("/y.qls"), "/");
}

TEST(WriteFileAtomically, ReplacesTheFileAndKeepsItsPermissions) {
  TempDir dir;
  const std::string path = dir.File("data.txt");
  ASSERT_TRUE(WriteFileAtomically(path, std::string_view("first")).ok());
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomically(path, std::string_view("second")).ok());
  const auto bytes = ReadBytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "second");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WriteFileAtomically, RefusesADirectory) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("sub"));
  auto written = WriteFileAtomically(dir.File("sub"), std::string_view("x"));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().number, 5);
}

TEST(FindFileNoCase, PrefersTheExactNameThenAnySpelling) {
  TempDir dir;
  EXPECT_FALSE(FindFileNoCase(dir.path(), "ombr.cal").has_value());
  ASSERT_TRUE(WriteFileAtomically(dir.File("Ombr.Cal"), std::string_view("x")).ok());
  EXPECT_EQ(FindFileNoCase(dir.path(), "ombr.cal"), dir.File("Ombr.Cal"));
  ASSERT_TRUE(WriteFileAtomically(dir.File("ombr.cal"), std::string_view("x")).ok());
  EXPECT_EQ(FindFileNoCase(dir.path(), "ombr.cal"), dir.File("ombr.cal"));
}

}  // namespace
}  // namespace quellaris
