// The token engine "ZIV" and the start-up of the token-key machinery.
//
// InitRsaEngine registers the GM objects and, where the ENGINE API exists
// (crypto/EngineApi.h), the engine "ZIV" in OpenSSL's engine list: an RSA
// method and an SM2 public-key method for keys bound with
// EngineKeyBinding.h, whose private-key operations go through the same
// token-key path as the token-key provider's (provider/TokenKeyPath.h). The
// engine is created when the library is loaded and stays in the list for the
// life of the process; it is never made a default for anything. Without the
// ENGINE API there is no engine and the library uses the provider alone.
//
// Threads: initialisation is guarded by a mutex and idempotent; any thread
// may call Acquire, which puts the engine back into the list if something
// removed it. The engine object itself is never freed while the process runs.
#pragma once

#include "core/CResult.h"
#include "crypto/CryptoPtr.h"
#include "crypto/EngineApi.h"

class Engine {
public:
    Engine();
    // Registers the GM objects and creates the engine (first call), or makes
    // sure the engine is in OpenSSL's list again (later calls). Success
    // unless OpenSSL could not allocate the engine.
    static CResult InitRsaEngine();
    // True when signing with token keys can work: initialised as above, and
    // the token-key provider is loaded in the library's own context.
    static bool Ready();
#if ZIR_HAVE_ENGINE
    // A structural reference to "ZIV", initialising first when needed. Null
    // only when initialisation failed.
    static EnginePtr Acquire();
    // The RSA method that engine key bindings use (owned by this module).
    static const RSA_METHOD* TokenRsaMethod();
#endif
    // Removes nothing: the engine stays registered (a removal could pull it
    // from under another thread's operation); OpenSSL's own cleanup at exit
    // releases it.
    static void finish() {}

    static constexpr const char* kId = "ZIV";
    static constexpr const char* kName = "ZIV Engine";
};
