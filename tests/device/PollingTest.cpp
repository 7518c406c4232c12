// The fallback for platforms without libusb hot-plug: periodic
// re-enumeration finds arrivals and departures (forced here on a platform
// that has hot-plug, with the library's own listener switched off).
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/zir_device.h"
#include "device/UKeyManager.h"
#include "tests/device/FakeUsbSession.h"

using Event = testsupport::StatusEvents::Event;
using namespace std::chrono_literals;

TEST(Polling, FindsArrivalsAndDeparturesByReEnumerating)
{
    auto& s = Session();
    setenv("ZIR_USB_POLL_MS", "50", 1);
    Settings::Reload();
    UkeyListenerNonWindow listener(*UKeyManager::getInstance(), false);
    ASSERT_TRUE(listener.Start());
    EXPECT_FALSE(listener.UsesHotplug());
    EXPECT_EQ(SortedIds(), std::vector<std::string>{"POLL000A"});  // present at start

    ASSERT_TRUE(s.store.Init("POLL000B"));
    ASSERT_TRUE(s.usb.Add(3));
    EXPECT_EQ(s.events.Next(), Event(1, "POLL000B"));
    ASSERT_TRUE(s.usb.Add(4, 0x046d, 0xc077));  // not a token
    ASSERT_TRUE(s.usb.Remove(2));
    EXPECT_EQ(s.events.Next(), Event(0, "POLL000A"));
    EXPECT_EQ(SortedIds(), std::vector<std::string>{"POLL000B"});
    ASSERT_TRUE(s.usb.Remove(3));
    EXPECT_EQ(s.events.Next(), Event(0, "POLL000B"));
    ASSERT_TRUE(s.usb.Remove(4));
    EXPECT_TRUE(s.events.None(200ms));
    listener.Stop();
    EXPECT_TRUE(ZIRGetDeviceIds().empty());
}

int main(int argc, char** argv)
{
    setenv("ZIR_USB_LISTENER", "0", 1);
    return RunFakeUsbSession(argc, argv, 10, [](FakeUsbSession& s) {
        if (!s.store.Init("POLL000A"))
            throw std::runtime_error("softskf init failed");
        s.usb.Add(2);
    });
}
