// One thread adds and removes tokens (as the USB listener does) while another
// calls the exported API. Run under TSan: -DZIR_SANITIZE=thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/zir_device.h"
#include "device/UKeyManager.h"
#include "support/FakeToken.h"

TEST(RegistryConcurrency, ListenerChangesWhileApiCallsRun)
{
    auto* mgr = UKeyManager::getInstance();
    mgr->RemoveAll();
    std::atomic<bool> stop{false};
    std::atomic<int> events{0};
    std::atomic<int> cycles{0};
    std::function<void(int, const std::string&)> handler = [&](int, const std::string&) { ++events; };
    ZIRRegister(handler);

    std::atomic<int> calls{0};
    std::thread listener([&] {
        // Keep changing the registry until the API side has really overlapped
        // with it, however the two threads get scheduled.
        int i = 0;
        for (; i < 2000 || (calls < 200 && i < 200000); ++i) {
            std::string id = "tok" + std::to_string(i % 3);
            mgr->AddUKey(std::make_shared<FakeToken>(id));
            mgr->HandleDevStatusChange(1, id);
            if (i % 2) {
                mgr->RemoveUKey(id);
                mgr->HandleDevStatusChange(0, id);
            }
        }
        cycles = i;
        stop = true;
    });
    while (!stop) {
        ZIRGetDeviceIds();
        ZIRVerifyPin(calls % 2 ? "123456" : "bad", "");
        std::string id;
        ZIRGetCurrentDeviceId(id);
        ZIRChangeCurrentDeviceId(id);
        ZIRGetLastError();
        ++calls;
    }
    listener.join();
    EXPECT_GE(calls, 200);
    EXPECT_EQ(events, cycles + cycles / 2) << "one insert per cycle, one removal every second cycle";
    // Consistent end state: every id the registry lists is a live token's id.
    for (auto& entry : mgr->Snapshot())
        EXPECT_EQ(entry.first, entry.second->GetDeviceId());
    std::function<void(int, const std::string&)> none;
    ZIRRegister(none);
    mgr->RemoveAll();
}
