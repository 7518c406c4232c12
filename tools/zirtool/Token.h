// The token side of a command, in a client's order: select the token (the
// current one, or --device), read its certificate (which tells RSA from SM2
// and opens its container), verify the PIN, act. Every step that fails
// reports through the Context and gives the exit status.
#pragma once

#include <map>
#include <string>

#include "Report.h"

namespace zirtool {

struct TokenView {
    std::string id;
    bool hasCertificate = false;
    bool sm2 = false;         // the signing certificate's key
    std::string type;         // "0" SKF token, "2" second kind
};

// Selects the token and reads its certificate. With `needCertificate` a
// token without one is a failure; otherwise it is allowed (enrolment).
// Returns -1 when the token is ready, else the exit status (reported).
int OpenToken(Context& ctx, const std::string& step, TokenView& token, bool needCertificate);

// Verifies the PIN on the open token. Returns -1 when verified, else the exit
// status (reported with the tries left, or the lock, in words).
int Login(Context& ctx, const TokenView& token, const std::string& pin);

// The failure when the library sees no token: says why when it can (the SKF
// library cannot be loaded, it lists no device) instead of only "no token".
int NoToken(Context& ctx, const std::string& step);

// The SKF library path the library loads (ZIR_SKF_LIBRARY or its default),
// and whether it loads; `why` has the loader's error.
std::string SkfLibraryPath();
bool SkfLibraryLoads(std::string& why);

// User PIN state of the SKF tokens, by serial, read with SKF_GetPINInfo
// (which uses no try). The library's exported functions do not report it, so
// this asks the SKF library itself, as an administrator's tool does.
struct PinState {
    unsigned maxTries = 0;
    unsigned triesLeft = 0;
    bool isDefault = false;
};
std::map<std::string, PinState> SkfPinStates();

} // namespace zirtool
