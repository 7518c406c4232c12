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
    std::function<void(int, const std::string&)> handler = [&](int, const std::string&) { ++events; };
    ZIRRegister(handler);

    std::thread listener([&] {
        for (int i = 0; i < 2000; ++i) {
            std::string id = "tok" + std::to_string(i % 3);
            mgr->AddUKey(std::make_shared<FakeToken>(id));
            mgr->HandleDevStatusChange(1, id);
            if (i % 2) {
                mgr->RemoveUKey(id);
                mgr->HandleDevStatusChange(0, id);
            }
        }
        stop = true;
    });
    int calls = 0;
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
    EXPECT_GT(calls, 0);
    EXPECT_EQ(events, 3000);
    // Consistent end state: every id the registry lists is a live token's id.
    for (auto& entry : mgr->Snapshot())
        EXPECT_EQ(entry.first, entry.second->GetDeviceId());
    std::function<void(int, const std::string&)> none;
    ZIRRegister(none);
    mgr->RemoveAll();
}
