#include "instrument/usb_serial.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace quellaris {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute without its line end; empty when there is no such file.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::optional<std::uint16_t> ParseHexId(const std::string& text) {
  std::uint16_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 16);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// The USB device a tty's device belongs to: its device directory is a USB interface (or a port
// below one, as usb-serial adapters have), and the first directory above that has idVendor is the
// USB device. Nothing for ttys elsewhere (the board's UARTs, PCI cards, virtual terminals).
std::optional<fs::path> UsbDeviceOf(const fs::path& ttyDevice, const fs::path& sysTop) {
  std::error_code ec;
  fs::path dir = fs::canonical(ttyDevice, ec);
  if (ec) return std::nullopt;
  bool throughInterface = false;
  // A tty sits a few levels below its USB device; the limit keeps a strange tree from walking far.
  for (int level = 0; level < 6; ++level) {
    if (Exists(dir / "idVendor") && Exists(dir / "idProduct")) {
      if (throughInterface) return dir;
      return std::nullopt;
    }
    if (Exists(dir / "bInterfaceNumber")) throughInterface = true;
    if (dir == sysTop || dir == dir.root_path() || !dir.has_parent_path()) return std::nullopt;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

// The device's name in /dev: the kernel's DEVNAME (which may hold a folder), else the tty's name.
std::string DevName(const fs::path& ttyDir, const std::string& ttyName) {
  std::ifstream uevent(ttyDir / "uevent");
  std::string line;
  constexpr std::string_view kKey = "DEVNAME=";
  while (std::getline(uevent, line)) {
    if (line.compare(0, kKey.size(), kKey) == 0 && line.size() > kKey.size()) return line.substr(kKey.size());
  }
  return ttyName;
}

// The links under by-id, each with where it finally leads, in the order of their names.
std::vector<std::pair<fs::path, fs::path>> ByIdLinks(const std::string& devRoot) {
  std::vector<std::pair<fs::path, fs::path>> links;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(devRoot) / "serial" / "by-id", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkEc;
    if (!it->is_symlink(linkEc)) continue;
    const fs::path target = fs::weakly_canonical(it->path(), linkEc);
    if (!linkEc) links.emplace_back(it->path(), target);
  }
  std::sort(links.begin(), links.end());
  return links;
}

// Orders names as people count: "ttyACM2" before "ttyACM10".
bool NaturalLess(const std::string& a, const std::string& b) {
  const auto split = [](const std::string& s) {
    std::size_t digits = s.size();
    while (digits > 0 && s[digits - 1] >= '0' && s[digits - 1] <= '9') --digits;
    return std::pair<std::string_view, std::string_view>(std::string_view(s).substr(0, digits),
                                                         std::string_view(s).substr(digits));
  };
  const auto [stemA, numA] = split(a);
  const auto [stemB, numB] = split(b);
  if (stemA != stemB) return stemA < stemB;
  if (numA.size() != numB.size()) return numA.size() < numB.size();
  return numA < numB;
}

}  // namespace

std::vector<UsbSerialDevice> ListUsbSerialDevices(const std::string& sysRoot, const std::string& devRoot) {
  std::vector<UsbSerialDevice> devices;
  std::error_code ec;
  const fs::path classDir = fs::path(sysRoot) / "class" / "tty";
  const fs::path sysTop = fs::weakly_canonical(fs::path(sysRoot), ec);
  const auto byId = ByIdLinks(devRoot);
  for (fs::directory_iterator it(classDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto usb = UsbDeviceOf(it->path() / "device", sysTop);
    if (!usb) continue;
    const auto vendor = ParseHexId(ReadAttribute(*usb / "idVendor"));
    const auto product = ParseHexId(ReadAttribute(*usb / "idProduct"));
    if (!vendor || !product) continue;
    UsbSerialDevice device;
    device.ttyName = name;
    device.devPath = (fs::path(devRoot) / DevName(it->path(), name)).string();
    device.vendorId = *vendor;
    device.productId = *product;
    device.manufacturer = ReadAttribute(*usb / "manufacturer");
    device.product = ReadAttribute(*usb / "product");
    device.serial = ReadAttribute(*usb / "serial");
    std::error_code devEc;
    const fs::path devTarget = fs::weakly_canonical(device.devPath, devEc);
    for (const auto& [link, target] : byId) {
      if (!devEc && target == devTarget) {
        device.byIdPath = link.string();
        break;
      }
    }
    devices.push_back(std::move(device));
  }
  std::sort(devices.begin(), devices.end(),
            [](const UsbSerialDevice& a, const UsbSerialDevice& b) { return NaturalLess(a.ttyName, b.ttyName); });
  return devices;
}

bool LooksLikeRodeostat(const UsbSerialDevice& device) {
  return (device.vendorId == kTeensyVendorId && device.productId == kTeensySerialProductId) ||
         (device.vendorId == kAdafruitVendorId && device.productId == kItsyBitsyM4ProductId);
}

}  // namespace quellaris
