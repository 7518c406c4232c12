// Exported functions: token selection, errors, PIN verification, logging.
#include "api/zir_device.h"

#include "api/ApiSupport.h"
#include "device/TokenRegistry.h"
#include "device/UKeyManager.h"
#include "core/SecureString.h"
#include "net/UrlSuffix.h"

using namespace zir_api;

// Returns true only when a token is current. When none is, Guard's no-token text stays for
// ZIRGetLastError.
ZIR_API bool checknull()
{
    return Boundary("checknull", false, [] { return Guard(kToken) != nullptr; });
}

ZIR_API bool checkPin()
{
    return Boundary("checkPin", false, [] { return Guard(kToken | kPin) != nullptr; });
}

// Passes for a token of type 0 whether or not its PIN is verified.
ZIR_API bool checkZIR()
{
    return Boundary("checkZIR", false, [] { return Guard(kToken | kSkf) != nullptr; });
}

ZIR_API void ZIRSetURL(std::string suffix)
{
    BoundaryVoid("ZIRSetURL", [&] { SetCloudUrlSuffix(suffix); });
}

ZIR_API std::vector<std::string> ZIRGetDeviceIds()
{
    return Boundary("ZIRGetDeviceIds", std::vector<std::string>(),
                    [] { return TokenRegistry().GetDeviceIds(); });
}

ZIR_API std::string ZIRLibName()
{
    return Boundary("ZIRLibName", std::string(), [] {
        auto token = Guard(kToken);
        return token ? token->GetLibName() : std::string();
    });
}

ZIR_API std::string ZIRGetLastError()
{
    return Boundary("ZIRGetLastError", std::string(), [] { return g_USBLastError.get(); });
}

ZIR_API bool ZIRChangeCurrentDeviceId(std::string& deviceId)
{
    return Boundary("ZIRChangeCurrentDeviceId", false, [&] {
        // The current-token check comes first. With no token, the no-token text is set and
        // deviceId is never looked at.
        if (!Guard(kToken))
            return false;
        return TokenRegistry().ChangeCurrentUKey(deviceId).ok();
    });
}

ZIR_API void ZIRRegister(std::function<void(int, const std::string&)>& handler)
{
    BoundaryVoid("ZIRRegister", [&] { TokenRegistry().RegisterHandler(handler); });
}

ZIR_API bool ZIRGetCurrentDeviceId(std::string& deviceId)
{
    return Boundary("ZIRGetCurrentDeviceId", false, [&] {
        auto token = Guard(kToken);
        if (!token)
            return false;
        std::string id = token->GetDeviceId();
        // An empty id counts as failure, and the caller's deviceId is left untouched.
        if (id.empty())
            return false;
        deviceId = id;
        return true;
    });
}

ZIR_API int ZIRVerifyPin(std::string pin, std::string deviceId)
{
    int result = Boundary("ZIRVerifyPin", 0, [&] {
        auto token = Guard(kToken);
        if (!token)
            return 0;
        // An empty id means the current token's own id.
        if (deviceId.empty())
            deviceId = token->GetDeviceId();
        int retries = -1;
        CResult r = TokenRegistry().VerifyPin(pin, deviceId, retries);
        if (r.ok())
            return -1;
        // -1 means success to the caller: a failure that left no retry count
        // (unknown device id, unreachable token) must not read as one.
        return retries == -1 ? 0 : retries;
    });
    // Runs after Boundary returns, so the PIN copy is wiped on success, failure and exception
    // alike.
    WipeString(pin);
    return result;
}

ZIR_API bool ZIRIsPinVerified()
{
    // Makes the same checks as checkPin: token present, then PIN verified.
    return Boundary("ZIRIsPinVerified", false, [] { return Guard(kToken | kPin) != nullptr; });
}

ZIR_API bool ZIRGetUkeyType(std::string& type)
{
    return Boundary("ZIRGetUkeyType", false, [&] {
        auto token = Guard(kToken);
        if (!token)
            return false;
        // The numeric kind as text, so kind 2 becomes "2".
        type = std::to_string(token->getType());
        return true;
    });
}

ZIR_API void ZIRWriteLog(std::string text)
{
    BoundaryVoid("ZIRWriteLog", [&] { ZLOG_DEBUG(text); });
}
