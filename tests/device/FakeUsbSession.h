// One fake-USB session per test binary: the umockdev testbed (created before
// the library's first libusb_init), a software token store the library is
// pointed at, and the recorder of the status events. main() builds it, the
// tests use it through Session(), and it stops the library's listener before
// the testbed goes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/zir_device.h"
#include "device/UkeyListenerNonWindow.h"
#include "tests/support/FakeUsb.h"
#include "tests/support/SoftToken.h"
#include "tests/support/StatusEvents.h"

struct FakeUsbSession {
    testsupport::FakeUsb usb;
    testsupport::SoftTokenStore store;
    testsupport::StatusEvents events;
    std::function<void(int, const std::string&)> handler;
};

inline FakeUsbSession*& SessionPtr()
{
    static FakeUsbSession* session = nullptr;
    return session;
}
inline FakeUsbSession& Session() { return *SessionPtr(); }

inline std::vector<std::string> SortedIds()
{
    auto ids = ZIRGetDeviceIds();
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Runs the tests in one session. `prepare` runs after the testbed and store
// exist and before the library is first used (to plug devices present at
// start); settleMs is the library's settle delay.
template <typename Prepare>
int RunFakeUsbSession(int argc, char** argv, int settleMs, Prepare prepare)
{
    ::testing::InitGoogleTest(&argc, argv);
    int rc = 1;
    try {
        auto session = std::make_unique<FakeUsbSession>();
        SessionPtr() = session.get();
        session->store.UseForLibrary(settleMs);
        prepare(*session);
        session->handler = session->events.Handler();
        ZIRRegister(session->handler);  // first use: the listener starts here
        rc = RUN_ALL_TESTS();
        std::function<void(int, const std::string&)> none;
        ZIRRegister(none);
        UkeyListenerNonWindow::StopGlobal();
        SessionPtr() = nullptr;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake USB session failed: %s\n", e.what());
        return 1;
    }
    return rc;
}
