// Fake USB devices for hot-plug tests, on umockdev's testbed. The test binary
// runs under umockdev-wrapper (the preload library); the testbed must exist
// before the library under test calls libusb_init, so create a FakeUsb before
// the first exported call. Adding a device raises libusb's ARRIVED event,
// removing it raises LEFT.
//
// Threads: use one FakeUsb from one thread at a time (the test's main thread);
// the events reach the library's listener thread through the emulated udev
// socket.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "softskf/usb/UsbDescription.h"

namespace testsupport {

class FakeUsb {
public:
    // Fails loudly when not run under umockdev-wrapper. The check must come
    // after the testbed exists: umockdev answers it (once, then cached) by
    // looking whether /sys is redirected, which only happens with a testbed.
    FakeUsb()
    {
        m_testbed = umockdev_testbed_new();
        if (!umockdev_in_mock_environment()) {
            g_object_unref(m_testbed);
            throw std::runtime_error("not in a umockdev environment: run the test under umockdev-wrapper");
        }
    }
    ~FakeUsb()
    {
        while (!m_devices.empty())
            Remove(m_devices.begin()->first);
        g_object_unref(m_testbed);
    }
    FakeUsb(const FakeUsb&) = delete;
    FakeUsb& operator=(const FakeUsb&) = delete;

    static constexpr uint16_t kSkfVendor = softskf::kTokenVendor;
    static constexpr uint16_t kSkfProduct = softskf::kSkfProduct;

    // Plugs a device into root port `port` (1..15) of bus 1; returns false if
    // that port is taken or umockdev refuses the description.
    bool Add(int port, uint16_t vendor = kSkfVendor, uint16_t product = kSkfProduct)
    {
        if (m_devices.count(port))
            return false;
        // A fresh address per plug, as a real bus hands out: libusb keys its
        // devices by bus and address.
        m_nextAddress = m_nextAddress >= 120 ? 2 : m_nextAddress + 1;
        const int address = m_nextAddress;
        const std::string text = softskf::UsbDescription(unsigned(port), unsigned(address), product, vendor);
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(m_testbed, text.c_str(), &error)) {
            if (error)
                g_error_free(error);
            return false;
        }
        m_devices[port] = SysfsPath(port);
        return true;
    }

    // Unplugs the device in `port`; false if there is none.
    bool Remove(int port)
    {
        auto it = m_devices.find(port);
        if (it == m_devices.end())
            return false;
        // The "remove" uevent is what libusb turns into LEFT.
        umockdev_testbed_uevent(m_testbed, it->second.c_str(), "remove");
        umockdev_testbed_remove_device(m_testbed, it->second.c_str());
        m_devices.erase(it);
        return true;
    }

    // Where the listener sees the device: bus 1, root port `port`.
    static std::string Position(int port) { return "1-" + std::to_string(port); }

private:
    static std::string SysfsPath(int port) { return "/sys" + softskf::UsbDevicePath(unsigned(port)); }

    UMockdevTestbed* m_testbed = nullptr;
    std::map<int, std::string> m_devices;
    int m_nextAddress = 1;
};

} // namespace testsupport
