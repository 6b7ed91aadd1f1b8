#include "instrument/registry.h"

#include <optional>
#include <utility>

#include "instrument/instrument.h"
#include "instrument/module_potentiostat.h"
#include "instrument/rodeostat/rodeostat_family.h"
#include "instrument/simulated/simulated_instrument.h"
#include "instrument/simulated/state_store.h"

namespace quellaris {

namespace {

// Longer than any path the system can open.
constexpr std::size_t kLongestDevice = 4095;

InstrumentIdentity SimulatedIdentity() {
  InstrumentIdentity identity;
  identity.connection = std::string(kDefaultInstrumentConnection);
  identity.family = "simulated";
  identity.model = "simulated instrument";
  return identity;
}

// Without a usable state directory the program still starts, and a run then reports that the
// system is not ready, and why.
Instrument SimulatedModules() {
  auto store = StateStore::Open();
  if (!store) return MakeAbsentInstrument(store.error());
  return MakeSimulatedInstrument(*store);
}

Result<std::unique_ptr<Potentiostat>, std::string> MakeSimulatedPotentiostat(std::string_view) {
  return std::unique_ptr<Potentiostat>(std::make_unique<ModulePotentiostat>(SimulatedModules(), SimulatedIdentity()));
}

constexpr InstrumentFamily kFamilies[] = {
    {"simulated", false, "simulated", "the simulated instrument of this program, on every machine",
     MakeSimulatedPotentiostat, nullptr},
    {"rodeostat", true, "rodeostat:DEVICE",
     "a Rodeostat on its USB serial port: /dev/ttyACM0, /dev/serial/by-id/...",
     MakeRodeostatPotentiostat, ListRodeostats},
};

// "simulated or rodeostat:DEVICE", from the table.
std::string KnownForms() {
  std::string forms;
  const std::span<const InstrumentFamily> families = kFamilies;
  for (std::size_t i = 0; i < families.size(); ++i) {
    if (i > 0) forms += i + 1 == families.size() ? " or " : ", ";
    forms += families[i].form;
  }
  return forms;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view WithoutBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// A device path the family's driver may be given: checked here once, so no driver sees a
// relative name (which would depend on the directory the program started in) or a folder.
std::optional<std::string> DeviceProblem(std::string_view name, std::string_view device) {
  const std::string example = std::string(name) + ":/dev/ttyACM0";
  if (device.empty()) return std::string(name) + " needs its device: write " + example;
  if (device.front() != '/') {
    return std::string(name) + ":" + std::string(device) +
           ": the device must be an absolute path, such as " + example;
  }
  if (device.size() > kLongestDevice) return std::string(name) + ": the device path is too long";
  if (device.back() == '/') return std::string(name) + ":" + std::string(device) + ": that names a folder, not a device";
  return std::nullopt;
}

}  // namespace

std::span<const InstrumentFamily> InstrumentFamilies() { return kFamilies; }

Result<InstrumentConnection, std::string> ParseInstrumentConnection(std::string_view whole) {
  const std::string_view text = WithoutBlanks(whole);
  if (text.empty()) return Failure("no instrument given: write " + KnownForms());
  if (HasControlCharacter(text)) return Failure(std::string("the instrument's name holds a control character"));
  const std::size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  const std::string_view device = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  for (const InstrumentFamily& family : kFamilies) {
    if (family.name != name) continue;
    if (!family.takesDevice) {
      if (colon != std::string_view::npos) {
        return Failure(std::string(name) + " takes no device: write " + std::string(family.form));
      }
      return InstrumentConnection{&family, std::string(), std::string(text)};
    }
    if (const auto problem = DeviceProblem(name, device)) return Failure(*problem);
    return InstrumentConnection{&family, std::string(device), std::string(text)};
  }
  return Failure("unknown instrument '" + std::string(text) + "': write " + KnownForms());
}

Result<std::unique_ptr<Potentiostat>, std::string> MakePotentiostat(std::string_view connection) {
  auto parsed = ParseInstrumentConnection(connection);
  if (!parsed) return Failure(parsed.error());
  auto made = parsed->family->factory(parsed->device);
  if (!made) return Failure(parsed->text + ": " + made.error());
  return made;
}

std::vector<InstrumentListing> ListInstruments() {
  std::vector<InstrumentListing> listings;
  for (const InstrumentFamily& family : kFamilies) {
    // A family without a device is one instrument, always there: the simulated one.
    if (!family.takesDevice) listings.push_back(InstrumentListing{SimulatedIdentity(), std::string()});
    if (family.lister == nullptr) continue;
    for (InstrumentListing& found : family.lister()) listings.push_back(std::move(found));
  }
  return listings;
}

// The module drivers of the simulated instrument, for the callers that still drive the modules
// themselves.
Instrument MakeInstrument() { return SimulatedModules(); }

}  // namespace quellaris
