// umockdev description of a token's USB device, shared by the softskf CLI,
// the demo and the tests so that every fake token looks alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace softskf {

constexpr uint16_t kTokenVendor = 0x1ea8;
constexpr uint16_t kSkfProduct = 0xc109;
constexpr uint16_t kSecondKindProduct = 0xc102;

// sysfs folder of the device at root port `port` of bus 1, without "/sys".
inline std::string UsbDevicePath(unsigned port)
{
    return "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port);
}

// A full-speed device `vendor`:`product` at root port `port` of bus 1 with
// bus address `address` (1..127); the device node follows the address.
inline std::string UsbDescription(unsigned port, unsigned address, uint16_t product,
                                  uint16_t vendor = kTokenVendor)
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "P: %s\n"
                  "N: bus/usb/001/%03u\n"
                  "E: DEVNAME=/dev/bus/usb/001/%03u\n"
                  "E: DEVTYPE=usb_device\n"
                  "E: SUBSYSTEM=usb\n"
                  "E: BUSNUM=001\n"
                  "E: DEVNUM=%03u\n"
                  "A: busnum=1\n"
                  "A: devnum=%u\n"
                  "A: bConfigurationValue=1\n"
                  // Device descriptor (vendor and product little-endian),
                  // then one configuration with one vendor-class interface.
                  "H: descriptors=1201000200000040%02x%02x%02x%02x"
                  "0001000000010902120001010080320904000000ff000000\n",
                  UsbDevicePath(port).c_str(), address, address, address, address, vendor & 0xffu,
                  unsigned(vendor >> 8), product & 0xffu, unsigned(product >> 8));
    return text;
}

} // namespace softskf
