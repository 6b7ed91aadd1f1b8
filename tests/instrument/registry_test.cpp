// The instrument registry: which connection texts choose which instrument, and what is refused.
#include "instrument/registry.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "instrument/module_potentiostat.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

// Checks how a connection text is split into an instrument family and a device, and what is built
// from it. A table runs accepted and refused texts through ParseInstrumentConnection; the other
// tests go on to the family list, to MakePotentiostat and to ListInstruments, whose texts must
// pass the parser again. Parsing, making and identifying each give either a value or an error, so
// the tests assert which one they hold before they read it.
struct ConnectionCase {
  const char* text;
  const char* family;  // null: refused
  const char* device;  // the device given to the family; for a refusal, a word the error names
  const char* saved;   // the text kept
};

void PrintTo(const ConnectionCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// Blanks around the text are dropped, so "rodeostat: " fails for want of a device just as
// "rodeostat:" does. Family names are case-sensitive, and a device must be an absolute path that
// does not end in a slash.
const ConnectionCase kConnections[] = {
    {"simulated", "simulated", "", "simulated"},
    {"  simulated\t", "simulated", "", "simulated"},
    {"rodeostat:/dev/ttyACM0", "rodeostat", "/dev/ttyACM0", "rodeostat:/dev/ttyACM0"},
    {"rodeostat:/dev/serial/by-id/usb-IO_Rodeo_Rodeostat_1234-if00", "rodeostat",
     "/dev/serial/by-id/usb-IO_Rodeo_Rodeostat_1234-if00", "rodeostat:/dev/serial/by-id/usb-IO_Rodeo_Rodeostat_1234-if00"},
    // A colon inside the device belongs to the device.
    {"rodeostat:/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0", "rodeostat",
     "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0", "rodeostat:/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0"},
    {"", nullptr, "simulated or rodeostat:DEVICE", ""},
    {"   ", nullptr, "no instrument", ""},
    {"rodeostat", nullptr, "needs its device", ""},
    {"rodeostat:", nullptr, "needs its device", ""},
    {"rodeostat: ", nullptr, "needs its device", ""},
    {"rodeostat:ttyACM0", nullptr, "absolute path", ""},
    {"rodeostat:./ttyACM0", nullptr, "absolute path", ""},
    {"rodeostat:/dev/", nullptr, "folder", ""},
    {"rodeostat:/dev/tty\nACM0", nullptr, "control character", ""},
    {"simulated:/dev/ttyACM0", nullptr, "takes no device", ""},
    {"Simulated", nullptr, "unknown instrument 'Simulated'", ""},
    {"gamry:/dev/ttyUSB0", nullptr, "unknown instrument", ""},
    {":/dev/ttyACM0", nullptr, "unknown instrument", ""},
};

class ConnectionTest : public ::testing::TestWithParam<ConnectionCase> {};

TEST_P(ConnectionTest, ChoosesAFamilyOrSaysWhatIsWrong) {
  const ConnectionCase& c = GetParam();
  const auto parsed = ParseInstrumentConnection(c.text);
  // For a refusal `device` holds part of the expected message, so a text refused for the wrong
  // reason fails too. The return keeps the checks below from reading a value that does not exist.
  if (c.family == nullptr) {
    // The message is evaluated only if the assertion fails, which is when a value is present, so
    // reading parsed->text is valid there.
    ASSERT_FALSE(parsed) << parsed->text;
    EXPECT_NE(parsed.error().find(c.device), std::string::npos) << parsed.error();
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->family->name, c.family);
  EXPECT_EQ(parsed->device, c.device);
  EXPECT_EQ(parsed->text, c.saved);
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectionTest, ::testing::ValuesIn(kConnections));

TEST(Registry, EveryFamilyHasItsLineAndAFactory) {
  for (const InstrumentFamily& family : InstrumentFamilies()) {
    EXPECT_FALSE(family.help.empty()) << family.name;
    EXPECT_NE(family.factory, nullptr) << family.name;
    // The parser picks the family by the text before the colon, so a form that began otherwise
    // would show users something it refuses.
    EXPECT_TRUE(family.form.starts_with(family.name)) << family.form;
  }
}

TEST(Registry, TheSimulatedInstrumentIsAModuleInstrumentThatAnswers) {
  testing::TempDir state;
  // Set before the instrument is made, so that its state lands in the temporary directory. Locals
  // are destroyed in reverse order: the instrument goes first, then this variable, and the
  // directory last.
  testing::ScopedEnv env("QUELLARIS_INSTRUMENT_DIR", state.path());
  auto made = MakePotentiostat("simulated");
  ASSERT_TRUE(made) << made.error();
  // These pointers tell the kinds of instrument apart: here Modules() is set and Device() is null,
  // while the Rodeostat in the next test has a Device().
  ASSERT_NE((*made)->Modules(), nullptr);
  EXPECT_EQ((*made)->Device(), nullptr);
  const auto identity = (*made)->Identify();
  ASSERT_TRUE(identity) << identity.error().detail;
  EXPECT_EQ(identity->connection, "simulated");
  EXPECT_EQ(identity->family, "simulated");
  EXPECT_FALSE(identity->deviceId.empty());
}

TEST(Registry, ARefusedTextIsAnErrorNeverAnInstrument) {
  // Without its leading slash the path is relative, and the parser's refusal has to come through
  // as the error of MakePotentiostat.
  const auto refused = MakePotentiostat("rodeostat:dev/ttyACM0");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("absolute path"), std::string::npos) << refused.error();

  // A Rodeostat is built without being asked anything; one that is not there says so when asked.
  const auto rodeostat = MakePotentiostat("rodeostat:/nonexistent/ttyACM9");
  ASSERT_TRUE(rodeostat) << rodeostat.error();
  EXPECT_NE((*rodeostat)->Device(), nullptr);
  const auto identity = (*rodeostat)->Identify();
  ASSERT_FALSE(identity);
  EXPECT_NE(identity.error().detail.find("no device at /nonexistent/ttyACM9"), std::string::npos)
      << identity.error().detail;
}

TEST(Registry, TheListStartsWithTheSimulatedInstrumentAndEachListingIsAcceptedAsItsText) {
  const auto listings = ListInstruments();
  ASSERT_FALSE(listings.empty());
  EXPECT_EQ(listings.front().identity.connection, "simulated");
  EXPECT_EQ(listings.front().identity.model, "simulated instrument");
  // Only the first entry is fixed. The others are taken as they come, so the test does not depend
  // on how many instruments are attached to the machine.
  for (const InstrumentListing& listing : listings) {
    const auto parsed = ParseInstrumentConnection(listing.identity.connection);
    ASSERT_TRUE(parsed) << listing.identity.connection;
    EXPECT_EQ(parsed->family->name, listing.identity.family);
  }
}

}  // namespace
}  // namespace quellaris
