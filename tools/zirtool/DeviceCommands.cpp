// Device commands: list tokens, show the current one, verify the PIN.
#include <iostream>

#include "Command.h"
#include "api/zir.h"

namespace zirtool {
namespace {

int list(const Args& a)
{
    auto ids = ZIRGetDeviceIds();
    std::string current;
    bool hasCurrent = !ids.empty() && ZIRGetCurrentDeviceId(current);
    std::string type;
    if (hasCurrent)
        ZIRGetUkeyType(type);
    if (a.json) {
        std::cout << "{\"ok\":true,\"devices\":[";
        for (size_t i = 0; i < ids.size(); ++i)
            std::cout << (i ? "," : "") << "\"" << JsonEscape(ids[i]) << "\"";
        std::cout << "],\"current\":\"" << JsonEscape(current) << "\",\"type\":\"" << type << "\"}\n";
        return kOk;
    }
    if (ids.empty()) {
        std::cout << "no token present\n";
        return kOk;
    }
    for (const auto& id : ids)
        std::cout << (id == current ? "* " : "  ") << id << (id == current ? "  (current, type " + type + ", " + ZIRLibName() + ")" : "") << "\n";
    return kOk;
}

int verifyPin(const Args& a)
{
    if (!a.has("pin"))
        return std::cerr << "zirtool: verify-pin needs --pin PIN\n", kUsage;
    int r = ZIRVerifyPin(a.get("pin"), a.get("device"));
    if (r != -1) {
        if (a.json) {
            std::cout << "{\"ok\":false,\"retries\":" << r << ",\"error\":\"" << JsonEscape(ZIRGetLastError()) << "\"}\n";
        } else {
            std::cerr << "zirtool: PIN not verified: " << ZIRGetLastError() << " (retries left: " << r << ")\n";
        }
        return kFailed;
    }
    std::cout << (a.json ? "{\"ok\":true}\n" : "PIN verified\n");
    return kOk;
}

const bool registered = Register({"list", "", "list the tokens present; * marks the current one", list}) &&
                        Register({"verify-pin", "--pin PIN [--device ID]",
                                  "verify the user PIN of the current (or given) token", verifyPin});

} // namespace
} // namespace zirtool
