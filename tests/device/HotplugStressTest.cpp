// Stress: two tokens plugged and unplugged 200 times while another thread
// lists devices and verifies the PIN through the exported API. Nothing may
// crash, every arrival must be matched by the departure of the same token,
// and the registry must end empty. Run it under TSan and ASan as well.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "api/zir_device.h"
#include "tests/device/FakeUsbSession.h"

using testsupport::SoftTokenStore;

TEST(HotplugStress, TwoTokensPluggedAndUnpluggedWhileTheApiIsBusy)
{
    auto& s = Session();
    ASSERT_TRUE(s.store.Init("STRESS0A"));
    ASSERT_TRUE(s.store.Init("STRESS0B"));
    const std::set<std::string> both{"STRESS0A", "STRESS0B"};

    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::thread client([&] {
        while (!stop) {
            for (const auto& id : ZIRGetDeviceIds())
                EXPECT_TRUE(both.count(id)) << id;
            ZIRVerifyPin(SoftTokenStore::kUserPin, "");
            ++calls;
        }
    });

    const int cycles = 200;
    for (int i = 0; i < cycles && !HasFatalFailure(); ++i) {
        ASSERT_TRUE(s.usb.Add(2));
        ASSERT_TRUE(s.usb.Add(3));
        std::set<std::string> arrived;
        for (int k = 0; k < 2; ++k) {
            auto e = s.events.Next();
            ASSERT_EQ(e.first, 1) << "cycle " << i;
            arrived.insert(e.second);
        }
        ASSERT_EQ(arrived, both) << "cycle " << i;
        ASSERT_TRUE(s.usb.Remove(3));
        ASSERT_TRUE(s.usb.Remove(2));
        std::set<std::string> departed;
        for (int k = 0; k < 2; ++k) {
            auto e = s.events.Next();
            ASSERT_EQ(e.first, 0) << "cycle " << i;
            departed.insert(e.second);
        }
        ASSERT_EQ(departed, both) << "cycle " << i;
    }
    stop = true;
    client.join();
    EXPECT_GT(calls.load(), 0);
    EXPECT_TRUE(ZIRGetDeviceIds().empty());
    std::string current;
    EXPECT_FALSE(ZIRGetCurrentDeviceId(current));
    EXPECT_EQ(s.events.Pending(), 0u);
}

int main(int argc, char** argv)
{
    return RunFakeUsbSession(argc, argv, 2, [](FakeUsbSession&) {});
}
