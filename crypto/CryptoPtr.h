// unique_ptr aliases for the OpenSSL objects only the crypto layer uses.
#pragma once

#include "core/OsslPtr.h"
#include "crypto/EngineApi.h"

#include <openssl/ec.h>

using EcGroupPtr = OsslPtr<EC_GROUP, EC_GROUP_free>;
using EcPointPtr = OsslPtr<EC_POINT, EC_POINT_free>;

#if ZIR_HAVE_ENGINE
#include <openssl/engine.h>
#include <openssl/rsa.h>

// EC_KEY, RSA and ENGINE are deprecated in OpenSSL 3 but are what the engine's
// per-key methods hang on. The deleters wrap the deprecated calls here, so
// files that only hold such pointers stay free of deprecation warnings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
namespace zir_crypto_detail {
inline void freeEngine(ENGINE* e) { ENGINE_free(e); }
inline void freeEcKey(EC_KEY* k) { EC_KEY_free(k); }
inline void freeRsa(RSA* r) { RSA_free(r); }
} // namespace zir_crypto_detail
#pragma GCC diagnostic pop

using EcKeyPtr = OsslPtr<EC_KEY, zir_crypto_detail::freeEcKey>;
using RsaPtr = OsslPtr<RSA, zir_crypto_detail::freeRsa>;
using EnginePtr = OsslPtr<ENGINE, zir_crypto_detail::freeEngine>;
#endif
