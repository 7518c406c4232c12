// The start-up walk: tokens plugged in before the library is first used are
// all registered (no events for them), and later departures remove the token
// of the device that left.
#include <gtest/gtest.h>

#include "api/zir_device.h"
#include "tests/device/FakeUsbSession.h"

using Event = testsupport::StatusEvents::Event;
using namespace std::chrono_literals;

TEST(StartupWalk, RegistersEveryTokenPresent)
{
    auto& s = Session();
    EXPECT_EQ(SortedIds(), (std::vector<std::string>{"WALK000A", "WALK000B"}));
    EXPECT_TRUE(s.events.None(200ms));  // found at start: no events

    // Port 2 leaves: exactly one token goes, the other stays.
    ASSERT_TRUE(s.usb.Remove(2));
    Event gone = s.events.Next();
    ASSERT_EQ(gone.first, 0);
    auto left = SortedIds();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0], gone.second);

    // It comes back as the same token.
    ASSERT_TRUE(s.usb.Add(2));
    EXPECT_EQ(s.events.Next(), Event(1, gone.second));
    EXPECT_EQ(SortedIds(), (std::vector<std::string>{"WALK000A", "WALK000B"}));

    ASSERT_TRUE(s.usb.Remove(1));
    EXPECT_EQ(s.events.Next(), Event(0, left[0]));
    ASSERT_TRUE(s.usb.Remove(2));
    EXPECT_EQ(s.events.Next(), Event(0, gone.second));
    EXPECT_TRUE(ZIRGetDeviceIds().empty());
}

int main(int argc, char** argv)
{
    return RunFakeUsbSession(argc, argv, 20, [](FakeUsbSession& s) {
        if (!s.store.Init("WALK000A") || !s.store.Init("WALK000B"))
            throw std::runtime_error("softskf init failed");
        // An unrelated device first, then the two tokens.
        s.usb.Add(3, 0x046d, 0xc077);
        s.usb.Add(1);
        s.usb.Add(2);
    });
}
