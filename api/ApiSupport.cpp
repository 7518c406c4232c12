/*
 * Implements Guard. It takes the current token from the registry and applies the requested checks
 * in a fixed order. The first check that fails sets its text and returns null.
 */
#include "api/ApiSupport.h"

#include "device/TokenRegistry.h"
#include "device/UKeyManager.h"

namespace zir_api {

const char kNoToken[] = "无法识别到UKey";
const char kPinNotVerified[] = "未验证Pin码";
const char kNotSupported[] = "UKey不支持此功能";

std::shared_ptr<UsbKey> Guard(unsigned checks)
{
    auto token = TokenRegistry().GetCurrentUKey();
    if (!token) {
        g_USBLastError = kNoToken;
        return nullptr;
    }
    if ((checks & kPin) && !token->IsVerifyPin()) {
        g_USBLastError = kPinNotVerified;
        return nullptr;
    }
    // Only type 0 passes the SKF check. A call without kPin never tests the PIN state.
    if ((checks & kSkf) && token->getType() != 0) {
        g_USBLastError = kNotSupported;
        return nullptr;
    }
    return token;
}

} // namespace zir_api
