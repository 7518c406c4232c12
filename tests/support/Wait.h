// Polling helpers for tests that wait on the USB listener's thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "api/zir.h"

namespace testsupport {

// True as soon as condition holds; false when it still fails after timeout.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// True when the library lists a token with this device id.
inline bool DeviceListed(const std::string& deviceId)
{
    for (const auto& id : ZIRGetDeviceIds())
        if (id == deviceId)
            return true;
    return false;
}

} // namespace testsupport
