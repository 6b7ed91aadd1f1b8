#include "instrument/rodeostat/rodeostat_family.h"

#include <cstdio>
#include <string>
#include <utility>

#include "instrument/rodeostat/rodeostat_driver.h"
#include "instrument/serial_link.h"
#include "instrument/usb_serial.h"

namespace quellaris {

namespace {

// The driver takes the tty afresh each time it opens the device.
LineLinkOpener SerialOpener(std::string path) {
  return [path = std::move(path)]() -> Result<std::unique_ptr<LineLink>, InstrumentError> {
    auto opened = SerialLink::Open(path);
    if (!opened) return Failure(opened.error());
    return std::unique_ptr<LineLink>(std::move(*opened));
  };
}

std::string UsbIds(const UsbSerialDevice& device) {
  char text[32];
  std::snprintf(text, sizeof text, "USB %04x:%04x", device.vendorId, device.productId);
  return text;
}

}  // namespace

Result<std::unique_ptr<Potentiostat>, std::string> MakeRodeostatPotentiostat(std::string_view device) {
  std::string path(device);
  return std::unique_ptr<Potentiostat>(std::make_unique<RodeostatPotentiostat>(path, SerialOpener(path)));
}

std::vector<InstrumentListing> ListRodeostats() {
  std::vector<InstrumentListing> found;
  for (const UsbSerialDevice& device : ListUsbSerialDevices()) {
    // The board's USB ids are those of its microcontroller board, which other sketches share: only
    // a device that answers as a Rodeostat is one.
    if (!LooksLikeRodeostat(device)) continue;
    const std::string path = device.byIdPath.empty() ? device.devPath : device.byIdPath;
    RodeostatPotentiostat rodeostat(path, SerialOpener(path));
    InstrumentListing listing;
    listing.note = UsbIds(device) + ", " + device.devPath;
    auto identity = rodeostat.Identify();
    if (identity) {
      listing.identity = *identity;
    } else if (identity.error().message == Message::SystemInUse) {
      // Another program has it: it cannot be asked, and may well be one.
      listing.identity.connection = "rodeostat:" + path;
      listing.identity.family = "rodeostat";
      listing.identity.model = "Rodeostat?";
      listing.note += "; " + identity.error().detail;
    } else {
      continue;
    }
    found.push_back(std::move(listing));
  }
  return found;
}

}  // namespace quellaris
