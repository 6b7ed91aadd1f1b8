// USB serial devices as sysfs describes them: which tty belongs to which USB device, and its stable name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quellaris {

struct UsbSerialDevice {
  std::string ttyName;       // "ttyACM0"
  std::string devPath;       // "/dev/ttyACM0"
  std::string byIdPath;      // "/dev/serial/by-id/usb-..." pointing at devPath; empty when there is none
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string manufacturer;  // the device's own strings; empty where it has none
  std::string product;
  std::string serial;
};

// Every tty under `sysRoot`/class/tty whose device sits on a USB device, in the order of their
// names (ttyACM2 before ttyACM10). The roots are parameters so that a test can build a tree of
// its own; a root that is not there gives an empty list.
std::vector<UsbSerialDevice> ListUsbSerialDevices(const std::string& sysRoot = "/sys",
                                                  const std::string& devRoot = "/dev");

// The USB ids under which a Rodeostat appears. The firmware (iorodeo/potentiostat,
// firmware/libraries/potentiostat/ps_hardware_defs.h) is built for one of two development boards,
// DEVBOARD_TEENSY (hardware V0.1) or DEVBOARD_ITSY_BITSY (V0.2, SAMD51), and declares no USB ids
// of its own, so each board's Arduino core gives them:
//   16c0:0483  Teensy (PJRC Teensyduino) in USB serial mode, the id the Teensy 3.x cores use;
//   239a:802b  Adafruit ItsyBitsy M4 running an Arduino sketch (adafruit/ArduinoCore-samd,
//              boards.txt, adafruit_itsybitsy_m4.build.vid/pid).
// Any other sketch on those boards has the same ids, so a match only says which ports are worth
// asking; the driver's own questions (getVariant, getVersion) tell whether it is a Rodeostat.
constexpr std::uint16_t kTeensyVendorId = 0x16c0;
constexpr std::uint16_t kTeensySerialProductId = 0x0483;
constexpr std::uint16_t kAdafruitVendorId = 0x239a;
constexpr std::uint16_t kItsyBitsyM4ProductId = 0x802b;

bool LooksLikeRodeostat(const UsbSerialDevice& device);

}  // namespace quellaris
