// Shared frame of the exported functions: the three guards in their fixed
// order and texts, and the boundary that turns anything unexpected into a
// failure with a last-error text instead of an exception in the client.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "core/LastError.h"
#include "core/QLogger.h"
#include "device/UsbKey.h"

namespace zir_api {

extern const char kNoToken[];      // "无法识别到UKey"
extern const char kPinNotVerified[]; // "未验证Pin码"
extern const char kNotSupported[]; // "UKey不支持此功能"

// Which checks a function makes, in the fixed order: token present, PIN
// verified, SKF token.
enum Check : unsigned { kToken = 1, kPin = 2, kSkf = 4 };

// Runs the checks; on the first failure writes its text to the last-error
// text and returns null. On success returns the current token, held for the
// duration of the call.
std::shared_ptr<UsbKey> Guard(unsigned checks);

// Runs body; an exception becomes `onError` with its text in the last-error text.
template <typename R, typename F>
R Boundary(const char* function, R onError, F&& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        g_USBLastError = e.what();
        ZLOG_ERROR(function << ": " << e.what());
    } catch (...) {
        g_USBLastError = "出现可导致程序崩溃的异常，且已经捕获";
        ZLOG_ERROR(function << ": unknown exception");
    }
    return onError;
}

template <typename F>
void BoundaryVoid(const char* function, F&& body)
{
    Boundary(function, 0, [&] { body(); return 0; });
}

} // namespace zir_api
