// Exported functions: change, unblock and log out the user PIN of the current
// SKF token. The PIN texts are wiped before the functions return.
#include "api/zir_pin.h"

#include "api/ApiSupport.h"
#include "core/SecureString.h"
#include "device/SkfUKey.h"

using namespace zir_api;

ZIR_API bool ZIRChangePIN(std::string oldPin, std::string newPin)
{
    bool ok = Boundary("ZIRChangePIN", false, [&] {
        auto token = Guard(kToken);
        // The second kind is refused without a text.
        if (!token || token->getType() == 2)
            return false;
        auto skf = std::dynamic_pointer_cast<SkfUKey>(token);
        return skf && skf->ChangePin(newPin, oldPin).ok();
    });
    WipeString(oldPin);
    WipeString(newPin);
    return ok;
}

ZIR_API bool ZIRUnblockPIN(std::string newPin)
{
    bool ok = Boundary("ZIRUnblockPIN", false, [&] {
        auto skf = std::dynamic_pointer_cast<SkfUKey>(Guard(kToken | kSkf));
        return skf && skf->UnBlockPin(newPin).ok();
    });
    WipeString(newPin);
    return ok;
}

ZIR_API void ZIRClearSecureState()
{
    BoundaryVoid("ZIRClearSecureState", [] {
        auto skf = std::dynamic_pointer_cast<SkfUKey>(Guard(kToken));
        if (skf)
            skf->ClearSecureState();  // its code is not reported
    });
}
