/*
 * Reports why a token command cannot go on and reads token state, working mostly through the
 * library's exported ZIR functions. OpenToken selects the device and reads its certificate, then
 * Login verifies the PIN; each returns -1 to let the command continue, or the exit status from a
 * failure reported through the Context. NoToken loads the SKF library, and any second middleware,
 * with dlopen only to explain a missing token. SkfPinStates skips the exported functions, resolves
 * SKF_ symbols itself and reads the user PIN of the first application on each device. DlHandle and
 * OnExit release handles at scope end.
 */
#include "Token.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <dlfcn.h>

#include "Command.h"
#include "Explain.h"
#include "api/zir.h"
#include "device/skf/SkfTypes.h"

namespace zirtool {
namespace {

// The library's default when ZIR_SKF_LIBRARY is not set.
const char kDefaultSkfLibrary[] = "/usr/local/lib/libEsZIRMidware.dylib";

// Appended to every no-token message that NoToken builds.
const char kNoTokenHint[] =
    "plug one in; without hardware run zirtool under umockdev-run with a device description from "
    "'softskf usb-device' (README: First run without hardware)";

// unique_ptr calls the deleter only on a non-null handle, so a failed dlopen is never passed to
// dlclose.
struct DlClose {
    void operator()(void* h) const { dlclose(h); }
};
using DlHandle = std::unique_ptr<void, DlClose>;

// Runs its function when the scope ends, including on continue; copying is deleted so it runs
// once.
class OnExit {
public:
    explicit OnExit(std::function<void()> f) : m_f(std::move(f)) {}
    ~OnExit() { m_f(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    std::function<void()> m_f;
};

DlHandle openLibrary(const std::string& path, std::string& why)
{
    // Clears any earlier loader error so the dlerror read after a failed dlopen belongs to this
    // call.
    dlerror();
    DlHandle h(dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL));
    if (!h) {
        const char* e = dlerror();
        why = e ? e : "unknown loader error";
        if (why.find(path) == std::string::npos)
            why = path + ": " + why;
    }
    return h;
}

// A NUL-separated name list ending in two NULs.
std::vector<std::string> nameList(const std::vector<char>& buffer)
{
    std::vector<std::string> names;
    // Stops at the empty name of the closing double NUL or at the buffer's end: "a\0bc\0\0" gives
    // {"a", "bc"}.
    for (size_t i = 0; i < buffer.size() && buffer[i];) {
        size_t n = strnlen(&buffer[i], buffer.size() - i);
        names.emplace_back(&buffer[i], n);
        i += n + 1;
    }
    return names;
}

std::string presentIds()
{
    std::string list;
    for (const std::string& id : ZIRGetDeviceIds())
        list += (list.empty() ? "" : ", ") + id;
    return list.empty() ? "none" : list;
}

} // namespace

std::string SkfLibraryPath()
{
    const char* v = std::getenv("ZIR_SKF_LIBRARY");
    return v ? v : kDefaultSkfLibrary;
}

bool SkfLibraryLoads(std::string& why)
{
    return openLibrary(SkfLibraryPath(), why) != nullptr;
}

int NoToken(Context& ctx, const std::string& step)
{
    std::string why;
    // The SKF library is checked first, then the optional second middleware; only when both load
    // is the library's own error text used.
    if (!SkfLibraryLoads(why))
        return ctx.Own(kCodeSkfLibrary, step,
                       "no token: the SKF library cannot be loaded: " + why +
                           " (set ZIR_SKF_LIBRARY to the SKF library's path)");
    if (const char* she = std::getenv("ZIR_SHE_LIBRARY")) {
        // An empty ZIR_SHE_LIBRARY is ignored.
        if (*she && !openLibrary(she, why))
            return ctx.Own(kCodeSkfLibrary, step,
                           "no token: the second kind's middleware cannot be loaded: " + why +
                               " (ZIR_SHE_LIBRARY)");
    }
    Failure f = ctx.LibraryFailure(step);
    const Explained said = ExplainLibraryText(f.libraryText);
    f.code = kCodeNoToken;
    // The library's explanation is added in parentheses unless it already means no token or is
    // customised.
    f.english = "no token present" +
                (said.code == kCodeNoToken || said.code == kCodeCustomised ? std::string() : " (" + said.english + ")") +
                ": " + kNoTokenHint;
    return ctx.Fail(f);
}

int OpenToken(Context& ctx, const std::string& step, TokenView& token, bool needCertificate)
{
    if (!ctx.args().device.empty()) {
        std::string id = ctx.args().device;
        // If the switch fails with a no-token error, NoToken explains why; otherwise the report
        // lists the ids that are present.
        if (!ZIRChangeCurrentDeviceId(id)) {
            if (ExplainLibraryText(ZIRGetLastError()).code == kCodeNoToken)
                return NoToken(ctx, step);
            Failure f = ctx.LibraryFailure("select --device");
            f.english = "no token with device id " + ctx.args().device + " is present (present: " + presentIds() + ")";
            return ctx.Fail(f);
        }
    }
    if (!ZIRGetCurrentDeviceId(token.id))
        return NoToken(ctx, step);
    // The result is not checked; type keeps whatever the call left in it.
    ZIRGetUkeyType(token.type);
    // A client reads the certificate before it signs or decrypts: that tells
    // the library whether the key is RSA or SM2 and opens its container.
    std::string cert;
    token.hasCertificate = ZIRGetCertData(cert);
    if (!token.hasCertificate && needCertificate)
        return ctx.Library("read the certificate", "the token holds no signing certificate to work with");
    // The key type is asked only when a certificate was read.
    token.sm2 = token.hasCertificate && ZIRCurrentCertIsSM2();
    return -1;
}

int Login(Context& ctx, const TokenView& token, const std::string& pin)
{
    // -1 means verified; a positive r is the tries left.
    const int r = ZIRVerifyPin(pin, token.id);
    if (r == -1)
        return -1;
    Failure f = ctx.LibraryFailure("verify PIN");
    f.headline = "PIN not verified";
    // A missing token takes precedence over any PIN wording.
    if (f.code == kCodeNoToken)
        return NoToken(ctx, "verify PIN");
    if (r > 0) {
        f.english = "wrong PIN, " + std::to_string(r) + (r == 1 ? " try" : " tries") + " left";
        f.extra.num("triesLeft", r).boolean("locked", false);
    } else if (f.code == 20 || f.code == static_cast<int>(SAR_PIN_LOCKED) ||
               f.code == static_cast<int>(SAR_PIN_INCORRECT)) {
        f.english = "the PIN is locked (no tries left); unblock it with 'zirtool unblock-pin'";
        f.extra.num("triesLeft", 0).boolean("locked", true);
    }
    return ctx.Fail(f);
}

std::map<std::string, PinState> SkfPinStates()
{
    std::map<std::string, PinState> states;
    std::string why;
    DlHandle lib = openLibrary(SkfLibraryPath(), why);
    // An empty map means either that no PIN state was read or that the library or a symbol is
    // missing; callers cannot tell which.
    if (!lib)
        return states;
    using EnumDevFn = ULONG (*)(BOOL, LPSTR, ULONG*);
    using ConnectDevFn = ULONG (*)(LPSTR, DEVHANDLE*);
    using HandleFn = ULONG (*)(HANDLE);
    using GetDevInfoFn = ULONG (*)(DEVHANDLE, DEVINFO*);
    using EnumAppFn = ULONG (*)(DEVHANDLE, LPSTR, ULONG*);
    using OpenAppFn = ULONG (*)(DEVHANDLE, LPSTR, HAPPLICATION*);
    using PinInfoFn = ULONG (*)(HAPPLICATION, ULONG, ULONG*, ULONG*, BOOL*);
    auto sym = [&](const char* name) { return dlsym(lib.get(), name); };
    auto enumDev = reinterpret_cast<EnumDevFn>(sym("SKF_EnumDev"));
    auto connect = reinterpret_cast<ConnectDevFn>(sym("SKF_ConnectDev"));
    auto disconnect = reinterpret_cast<HandleFn>(sym("SKF_DisConnectDev"));
    auto devInfo = reinterpret_cast<GetDevInfoFn>(sym("SKF_GetDevInfo"));
    auto enumApp = reinterpret_cast<EnumAppFn>(sym("SKF_EnumApplication"));
    auto openApp = reinterpret_cast<OpenAppFn>(sym("SKF_OpenApplication"));
    auto closeApp = reinterpret_cast<HandleFn>(sym("SKF_CloseApplication"));
    auto pinInfo = reinterpret_cast<PinInfoFn>(sym("SKF_GetPINInfo"));
    if (!enumDev || !connect || !disconnect || !devInfo || !enumApp || !openApp || !closeApp || !pinInfo)
        return states;

    // Asks for the size, then fills; a size of 0 or over 65536 gives no names. Two extra zeroed
    // bytes make sure nameList finds a terminator.
    auto names = [](auto enumerate) {
        ULONG size = 0;
        if (enumerate(nullptr, &size) != SAR_OK || size == 0 || size > 65536)
            return std::vector<std::string>();
        std::vector<char> buffer(size + 2, 0);
        if (enumerate(buffer.data(), &size) != SAR_OK)
            return std::vector<std::string>();
        return nameList(buffer);
    };
    // dev is a copy because SKF_ConnectDev takes a non-const LPSTR.
    for (std::string dev : names([&](LPSTR b, ULONG* s) { return enumDev(TRUE, b, s); })) {
        DEVHANDLE hDev = nullptr;
        if (connect(&dev[0], &hDev) != SAR_OK || !hDev)
            continue;
        OnExit closeDev([&] { disconnect(hDev); });
        DEVINFO info{};
        if (devInfo(hDev, &info) != SAR_OK)
            continue;
        // strnlen bounds the serial when it fills the field without a NUL.
        const std::string serial(info.SerialNumber, strnlen(info.SerialNumber, sizeof info.SerialNumber));
        // The application the library works in: the first one listed.
        std::vector<std::string> apps = names([&](LPSTR b, ULONG* s) { return enumApp(hDev, b, s); });
        HAPPLICATION hApp = nullptr;
        if (apps.empty() || openApp(hDev, &apps.front()[0], &hApp) != SAR_OK || !hApp)
            continue;
        // Declared after closeDev, so it is destroyed first: the application closes before the
        // device disconnects.
        OnExit close([&] { closeApp(hApp); });
        ULONG maxTries = 0, left = 0;
        BOOL isDefault = FALSE;
        // Only devices whose PIN info call succeeds get an entry; a repeated serial overwrites the
        // earlier one.
        if (pinInfo(hApp, USER_TYPE, &maxTries, &left, &isDefault) == SAR_OK)
            states[serial] = PinState{maxTries, left, isDefault != FALSE};
    }
    return states;
}

} // namespace zirtool
