// Who besides the user may change a file or folder, by its owner, group and mode.
#include "platform/ownership.h"

#include <gtest/gtest.h>

#include <string>

namespace quellaris {
namespace {

constexpr uid_t kUser = 4242;  // a user the test makes up: no group of the databases is its own
constexpr gid_t kNoGroup = 65534;
constexpr OwnerRule kStrict{};
constexpr OwnerRule kTrusted{true, true};

struct OwnerCase {
  const char* what;
  uid_t owner;
  mode_t mode;
  OwnerRule rule;
  const char* why;  // nullptr: only the user may change it
};
void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.what; }

class Ownership : public ::testing::TestWithParam<OwnerCase> {};
TEST_P(Ownership, SaysWhoElseMayChangeIt) {
  const OwnerCase& c = GetParam();
  const auto why = WhyOthersMayChange(c.owner, kNoGroup, c.mode, kUser, c.rule);
  if (c.why == nullptr) {
    EXPECT_FALSE(why) << *why;
  } else {
    ASSERT_TRUE(why);
    EXPECT_EQ(*why, c.why);
  }
}
const OwnerCase kOwners[] = {
    {"one's own private folder", kUser, 0700, kStrict, nullptr},
    {"one's own file others may read", kUser, 0644, kTrusted, nullptr},
    {"a group may write", kUser, 0770, kStrict, "may be written by others (mode 0770)"},
    {"a foreign group may write", kUser, 0664, kTrusted, "may be written by others (mode 0664)"},
    {"anyone may write", kUser, 0606, kTrusted, "may be written by others (mode 0606)"},
    {"a sticky shared folder", kUser, 01777, kTrusted, "may be written by others (mode 01777)"},
    {"another user's", 1001, 0700, kTrusted, "belongs to another user (uid 1001)"},
    {"root's, where only one's own counts", 0, 0755, kStrict, "belongs to another user (uid 0)"},
    {"root's, where root may own it", 0, 0755, kTrusted, nullptr},
    {"root's, but anyone may write", 0, 0777, kTrusted, "may be written by others (mode 0777)"},
};
INSTANTIATE_TEST_SUITE_P(Table, Ownership, ::testing::ValuesIn(kOwners));

TEST(Ownership, ForeignGroupIsNotPrivate) {
  EXPECT_FALSE(IsPrivateGroupOf(kNoGroup, kUser));  // no such user
  EXPECT_FALSE(IsPrivateGroupOf(kNoGroup, 0));      // nogroup is not root's own
}

}  // namespace
}  // namespace quellaris
