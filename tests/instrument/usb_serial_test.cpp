// Tests of USB serial discovery against a sysfs and /dev tree built in a temporary folder, linked
// the way the kernel and udev link the real ones.
#include "instrument/usb_serial.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quellaris {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

void Link(const fs::path& link, const std::string& target) {
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
}

// A fake machine: sys/ and dev/ under one temporary folder.
class FakeMachine {
 public:
  std::string sys() const { return dir_.File("sys"); }
  std::string dev() const { return dir_.File("dev"); }

  // A USB device at `usbPath` (under sys/devices) with the given attribute files.
  void UsbDevice(const std::string& usbPath, const std::vector<std::pair<std::string, std::string>>& attributes) {
    for (const auto& [name, value] : attributes) Write(fs::path(sys()) / "devices" / usbPath / name, value + "\n");
  }
  void Interface(const std::string& interfacePath) {
    Write(fs::path(sys()) / "devices" / interfacePath / "bInterfaceNumber", "00\n");
  }
  // A tty whose node lives at sys/devices/`ttyParent`/tty/`name`, with its device link pointing
  // at `deviceRelative` (relative to that node, as sysfs makes it), and class/tty/`name` at it.
  void Tty(const std::string& name, const std::string& ttyParent, const std::string& deviceRelative) {
    const fs::path node = fs::path(sys()) / "devices" / ttyParent / "tty" / name;
    Write(node / "uevent", "MAJOR=166\nMINOR=0\nDEVNAME=" + name + "\n");
    if (!deviceRelative.empty()) Link(node / "device", deviceRelative);
    Link(fs::path(sys()) / "class" / "tty" / name, "../../devices/" + ttyParent + "/tty/" + name);
    Write(fs::path(dev()) / name, "");
  }
  void ById(const std::string& name, const std::string& target) {
    Link(fs::path(dev()) / "serial" / "by-id" / name, target);
  }

 private:
  TempDir dir_;
};

const char* kHub = "pci0000:00/0000:00:14.0/usb1";

// A Teensy on a CDC ACM interface, an FTDI adapter (a usb-serial port below its interface), a
// board UART, a virtual console and a Rodeostat on an ItsyBitsy as the eleventh ACM device.
void Populate(FakeMachine& m) {
  const std::string hub = kHub;
  m.UsbDevice(hub, {{"idVendor", "1d6b"}, {"idProduct", "0002"}, {"product", "xHCI Host Controller"}});
  m.UsbDevice(hub + "/1-1", {{"idVendor", "16c0"},
                             {"idProduct", "0483"},
                             {"manufacturer", "Teensyduino"},
                             {"product", "USB Serial"},
                             {"serial", "4242420"}});
  m.Interface(hub + "/1-1/1-1:1.0");
  m.Tty("ttyACM0", hub + "/1-1/1-1:1.0", "../../../1-1:1.0");
  m.ById("usb-Teensyduino_USB_Serial_4242420-if00", "../../ttyACM0");

  m.UsbDevice(hub + "/1-2", {{"idVendor", "0403"}, {"idProduct", "6001"}, {"manufacturer", "FTDI"}, {"product", "FT232R USB UART"}});
  m.Interface(hub + "/1-2/1-2:1.0");
  m.Tty("ttyUSB0", hub + "/1-2/1-2:1.0/ttyUSB0", "../../../ttyUSB0");

  m.UsbDevice(hub + "/1-3", {{"idVendor", "239A"}, {"idProduct", "802B"}, {"product", "ItsyBitsy M4"}});
  m.Interface(hub + "/1-3/1-3:1.0");
  m.Tty("ttyACM10", hub + "/1-3/1-3:1.0", "../../../1-3:1.0");
  m.ById("usb-Adafruit_ItsyBitsy_M4-if00", "../../ttyACM10");
  m.ById("usb-Gone_Device-if00", "../../ttyACM7");  // a link left over from an unplugged device

  m.Tty("ttyS0", "platform/serial8250", "../../../serial8250");
  m.Tty("tty1", "virtual", "");

  // A tty hung straight onto a USB device with no interface between: not one this finds.
  m.Tty("ttyGS0", hub + "/1-1", "../../../1-1");
}

TEST(UsbSerial, FindsTheUsbTtysWithWhatSysfsSaysOfThem) {
  FakeMachine m;
  Populate(m);
  const auto devices = ListUsbSerialDevices(m.sys(), m.dev());
  ASSERT_EQ(devices.size(), 3u);

  EXPECT_EQ(devices[0].ttyName, "ttyACM0");
  EXPECT_EQ(devices[0].devPath, m.dev() + "/ttyACM0");
  EXPECT_EQ(devices[0].byIdPath, m.dev() + "/serial/by-id/usb-Teensyduino_USB_Serial_4242420-if00");
  EXPECT_EQ(devices[0].vendorId, 0x16c0);
  EXPECT_EQ(devices[0].productId, 0x0483);
  EXPECT_EQ(devices[0].manufacturer, "Teensyduino");
  EXPECT_EQ(devices[0].product, "USB Serial");
  EXPECT_EQ(devices[0].serial, "4242420");

  // Named as people count them, not as strings sort.
  EXPECT_EQ(devices[1].ttyName, "ttyACM10");
  EXPECT_EQ(devices[1].byIdPath, m.dev() + "/serial/by-id/usb-Adafruit_ItsyBitsy_M4-if00");
  EXPECT_EQ(devices[1].vendorId, 0x239a);
  EXPECT_EQ(devices[1].productId, 0x802b);
  EXPECT_EQ(devices[1].manufacturer, "");
  EXPECT_EQ(devices[1].serial, "");

  // The adapter's USB device is two levels above its port, not the host controller further up.
  EXPECT_EQ(devices[2].ttyName, "ttyUSB0");
  EXPECT_EQ(devices[2].vendorId, 0x0403);
  EXPECT_EQ(devices[2].productId, 0x6001);
  EXPECT_EQ(devices[2].product, "FT232R USB UART");
  EXPECT_EQ(devices[2].byIdPath, "");
}

TEST(UsbSerial, NoTreeGivesNoDevices) {
  TempDir dir;
  EXPECT_TRUE(ListUsbSerialDevices(dir.File("sys"), dir.File("dev")).empty());
}

TEST(UsbSerial, LooksLikeRodeostatByItsBoardsIds) {
  struct Case {
    std::uint16_t vendor, product;
    bool rodeostat;
  };
  const Case cases[] = {
      {0x16c0, 0x0483, true},   // Teensy, USB serial
      {0x239a, 0x802b, true},   // ItsyBitsy M4, Arduino
      {0x16c0, 0x0486, false},  // Teensy as a HID device
      {0x239a, 0x002b, false},  // ItsyBitsy M4 in its bootloader
      {0x0403, 0x6001, false},
  };
  for (const Case& c : cases) {
    UsbSerialDevice device;
    device.vendorId = c.vendor;
    device.productId = c.product;
    EXPECT_EQ(LooksLikeRodeostat(device), c.rodeostat) << std::hex << c.vendor << ":" << c.product;
  }
}

}  // namespace
}  // namespace quellaris
