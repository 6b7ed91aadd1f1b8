/*
 * Exercises the method table inside a settings record and then the catalogue of user messages.
 * Methods sit in slots counted upwards from 0, while the user sees labels counted down from the
 * last used slot, so most cases turn on converting one into the other. The tests build a small
 * table with WithMethods, insert or delete in place, and compare names, records and the current
 * index. Refused operations are checked against a copy of the whole record taken beforehand.
 */
#include "settings/method_table.h"

#include <gtest/gtest.h>

#include "platform/message_catalogue.h"

namespace quellaris {
namespace {

// Needs at least one name: with an empty list, slot - 1 would wrap and lastMethod would become
// 255.
SettingsRecord WithMethods(std::initializer_list<const char*> namesFromSlot0) {
  SettingsRecord s = SettingsRecord::Defaults();
  std::size_t slot = 0;
  for (const char* name : namesFromSlot0) {
    s.methodNames[slot].Set(name);
    s.methods[slot].potentialText.Set(std::string(name) + " mV");
    ++slot;
  }
  // An index, not a count: three names give lastMethod 2.
  s.lastMethod = static_cast<std::uint8_t>(slot - 1);
  return s;
}

// Label is lastMethod minus slot, so slot 0 of three methods reads "2 - B". Commands run downwards
// too: slot 0 is 519 and slot 9 is 510.
TEST(MethodTable, LabelsCountFromTheTop) {
  const SettingsRecord s = WithMethods({"B", "A", "Standard"});
  EXPECT_EQ(MethodLabel(s, 2), "0 - Standard");
  EXPECT_EQ(MethodLabel(s, 1), "1 - A");
  EXPECT_EQ(MethodLabel(s, 0), "2 - B");
  EXPECT_EQ(MethodCommand(0), 519);
  EXPECT_EQ(MethodSlot(510), 9u);
}

TEST(MethodTable, InsertPutsTheWorkingMethodIntoSlotZero) {
  SettingsRecord s = WithMethods({"Standard"});
  MethodRecord working = s.methods[0];
  working.timeMaxText.Set("5 min");
  ASSERT_TRUE(InsertMethod(s, working, "A"));
  EXPECT_EQ(s.lastMethod, 1);
  EXPECT_EQ(s.currentMethod, 0);
  EXPECT_EQ(s.methods[0], working);
  EXPECT_EQ(s.methodNames[1].view(), "Standard");
  EXPECT_TRUE(InsertMethod(s, working, ""));  // an empty name is allowed
  // Two inserts have already brought lastMethod to 2; seven more fill slot 9, and the next must be
  // refused without touching the record.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(InsertMethod(s, working, "x"));
  EXPECT_EQ(s.lastMethod, 9);
  const SettingsRecord full = s;
  EXPECT_FALSE(InsertMethod(s, working, "eleventh"));
  EXPECT_EQ(s, full);
}

struct DeleteCase {
  const char* text;
  bool done;
  std::vector<std::string> namesAfter = {};  // slot 0 first
  int currentAfter = 0;
};
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Delete : public ::testing::TestWithParam<DeleteCase> {};
TEST_P(Delete, RemovesTheLabelledMethodOrNothing) {
  // Labels 0 Standard (slot 2), 1 A (slot 1), 2 B (slot 0); A is current.
  SettingsRecord s = WithMethods({"B", "A", "Standard"});
  // Deleting "2" means slot 2 - 2 = 0, so A and Standard each move down one while the index stays
  // 1.
  s.currentMethod = 1;
  const SettingsRecord before = s;
  EXPECT_EQ(DeleteMethod(s, GetParam().text), GetParam().done);
  if (!GetParam().done) {
    EXPECT_EQ(s, before);
    return;
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i <= s.lastMethod; ++i) names.push_back(s.methodNames[i].str());
  EXPECT_EQ(names, GetParam().namesAfter);
  EXPECT_EQ(s.currentMethod, GetParam().currentAfter);
  // WithMethods derived this text from the name, so a match shows that the record moved along with
  // its name.
  EXPECT_EQ(s.methods[0].potentialText.str(), GetParam().namesAfter[0] + " mV");
}
const DeleteCase kDeletes[] = {
    {"2", true, {"A", "Standard"}, 1},  // slot 1 now holds Standard
    {"0", true, {"B", "A"}, 1},
    {" 1 ", true, {"B", "Standard"}, 1},
    {"3", false},
    {"-1", false},
    {"x", false},
    {"", false},
    {"1.0", false},
};
INSTANTIATE_TEST_SUITE_P(Table, Delete, ::testing::ValuesIn(kDeletes));

TEST(MethodTable, TheLastMethodCannotBeDeleted) {
  SettingsRecord s = WithMethods({"Standard"});
  EXPECT_FALSE(DeleteMethod(s, "0"));
}

TEST(MessageCatalogue, HoldsElevenEntriesAsWritten) {
  EXPECT_STREQ(FindMessage(Message::DataNotSaved)->text, "Data not saved. Save the file?");
  EXPECT_EQ(FindMessage(Message::DataNotSaved)->buttons, MessageButtons::YesNoCancel);
  EXPECT_EQ(FindMessage(Message::SystemInUse)->icon, MessageIcon::Stop);
  EXPECT_STREQ(MessageText(Message::PeriodTooShort), "Measurement period to short");
  EXPECT_STREQ(MessageText(Message::TooManyPoints), "To many points (max 16000)");
  EXPECT_EQ(FindMessage(Message::None), nullptr);
  EXPECT_EQ(FindMessage(static_cast<Message>(12)), nullptr);
  EXPECT_STREQ(MessageText(Message::None), "");
  // The names carry the catalogue's numbers.
  EXPECT_EQ(MessageNumber(Message::SystemNotReady), 1);
  EXPECT_EQ(MessageNumber(Message::ElectrodeError), 11);
  // Ties each entry to its own number, which catches an entry placed out of order.
  for (int n = 1; n <= 11; ++n) EXPECT_EQ(FindMessage(static_cast<Message>(n))->message, static_cast<Message>(n));
}

}  // namespace
}  // namespace quellaris
