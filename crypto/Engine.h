// The token engine "ZIV": an OpenSSL ENGINE in the process-wide engine list
// whose RSA method sends private-key operations to the token bound to the key
// (TokenKeyBinding.h) and whose pkey-methods callback gives bound SM2 keys the
// token SM2 method. It is created when the library is loaded and stays in the
// list for the life of the process; it is never made a default for anything.
//
// Threads: initialisation is guarded by a mutex and idempotent; any thread may
// call Acquire, which puts the engine back into the list if something removed
// it. The engine object itself is never freed while the process runs.
#pragma once

#include <openssl/engine.h>
#include <openssl/rsa.h>

#include "core/CResult.h"
#include "crypto/CryptoPtr.h"

class Engine {
public:
    Engine();
    // Creates the engine and registers the GM objects (first call), or makes
    // sure the engine is in OpenSSL's list again (later calls). Success unless
    // OpenSSL could not allocate the engine.
    static CResult InitRsaEngine();
    // A functional-free (structural) reference to "ZIV", initialising first
    // when needed. Null only when initialisation failed.
    static EnginePtr Acquire();
    // The RSA method that per-key bindings use (owned by this module).
    static const RSA_METHOD* TokenRsaMethod();
    // Removes nothing: the engine stays registered (a removal could pull it
    // from under another thread's operation); OpenSSL's own cleanup at exit
    // releases it.
    static void finish() {}

    static constexpr const char* kId = "ZIV";
    static constexpr const char* kName = "ZIV Engine";
};
