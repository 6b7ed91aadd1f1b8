// The instrument registry: a connection text ("simulated", "rodeostat:/dev/ttyACM0") chooses an instrument.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "instrument/potentiostat.h"
#include "platform/result.h"

namespace quellaris {

// The instrument used when nothing else is chosen: it works on every machine.
inline constexpr std::string_view kDefaultInstrumentConnection = "simulated";

// An instrument that can be chosen now, as far as it is known without opening it: who it is
// comes from its family's lister (a model from the USB descriptor, a serial number); firmware and
// variant are known only once it answers (Identify).
struct InstrumentListing {
  InstrumentIdentity identity;  // `identity.connection` is the connection text that chooses it
  std::string note;             // what more the lister can say ("USB 16c0:0483"); may be empty
};

using PotentiostatFactory = Result<std::unique_ptr<Potentiostat>, std::string> (*)(std::string_view device);
using InstrumentLister = std::vector<InstrumentListing> (*)();

// One family of instruments: one line of the registry's table.
struct InstrumentFamily {
  std::string_view name;  // the text before the ":" of a connection text
  bool takesDevice;       // "NAME:DEVICE" (a tty path) rather than the bare name
  std::string_view form;  // the connection text as help shows it: "rodeostat:DEVICE"
  std::string_view help;  // one line for people
  // Builds the instrument without talking to it: nothing is opened before Identify or Open.
  PotentiostatFactory factory;
  // The instruments of the family that can be found now; null where there is nothing to look for.
  InstrumentLister lister;
};

// Every family, in the order help and `instrument list` show them.
std::span<const InstrumentFamily> InstrumentFamilies();

// A connection text taken apart: the family it names and its device (empty for a family without).
struct InstrumentConnection {
  const InstrumentFamily* family = nullptr;
  std::string device;
  std::string text;  // the text itself, without the blanks around it: what is saved and shown
};

// Accepts "simulated" and "rodeostat:DEVICE" with DEVICE an absolute path to a file (such as
// /dev/ttyACM0 or /dev/serial/by-id/...); blanks around the text are dropped. The error says in a
// user's words what is wrong and what would be right.
Result<InstrumentConnection, std::string> ParseInstrumentConnection(std::string_view text);

// The instrument a connection text chooses, built but not yet asked anything.
Result<std::unique_ptr<Potentiostat>, std::string> MakePotentiostat(std::string_view connection);

// The simulated instrument first (always there), then what each family's lister finds.
std::vector<InstrumentListing> ListInstruments();

}  // namespace quellaris
