// Device commands: list tokens, show the current one, verify the PIN.
#include <iostream>
#include <map>

#include "Command.h"
#include "api/zir.h"

namespace zirtool {
namespace {

// "SKF" for type 0, "second kind" for type 2.
std::string kindName(const std::string& type)
{
    return type == "0" ? "SKF" : type == "2" ? "second kind" : "unknown kind";
}

int list(const Args& a)
{
    auto ids = ZIRGetDeviceIds();
    std::string current;
    bool hasCurrent = !ids.empty() && ZIRGetCurrentDeviceId(current);
    std::string type;
    if (hasCurrent)
        ZIRGetUkeyType(type);
    // The library reports the kind of the current token only: each token is
    // made current in turn, then the current one is restored.
    std::map<std::string, std::string> types;
    for (const auto& id : ids) {
        std::string selected = id, t;
        if (ZIRChangeCurrentDeviceId(selected) && ZIRGetUkeyType(t))
            types[id] = t;
    }
    if (hasCurrent)
        ZIRChangeCurrentDeviceId(current);
    if (a.json) {
        std::cout << "{\"ok\":true,\"devices\":[";
        for (size_t i = 0; i < ids.size(); ++i)
            std::cout << (i ? "," : "") << "\"" << JsonEscape(ids[i]) << "\"";
        std::cout << "],\"current\":\"" << JsonEscape(current) << "\",\"type\":\"" << type << "\",\"types\":{";
        for (size_t i = 0; i < ids.size(); ++i)
            std::cout << (i ? "," : "") << "\"" << JsonEscape(ids[i]) << "\":\"" << types[ids[i]] << "\"";
        std::cout << "}}\n";
        return kOk;
    }
    if (ids.empty()) {
        std::cout << "no token present\n";
        return kOk;
    }
    for (const auto& id : ids) {
        const std::string& t = types[id];
        std::cout << (id == current ? "* " : "  ") << id << "  type " << t << " (" << kindName(t) << ")"
                  << (id == current ? "  current, " + ZIRLibName() : "") << "\n";
    }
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

const bool registered = Register({"list", "", "list the tokens present and their kind; * marks the current one", list}) &&
                        Register({"verify-pin", "--pin PIN [--device ID]",
                                  "verify the user PIN of the current (or given) token", verifyPin});

} // namespace
} // namespace zirtool
