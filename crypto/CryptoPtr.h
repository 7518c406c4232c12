// unique_ptr aliases for the OpenSSL objects only the crypto layer uses.
#pragma once

#include "core/OsslPtr.h"

#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/rsa.h>

// EC_KEY, RSA and ENGINE are deprecated in OpenSSL 3 but are what per-key
// methods hang on; the aliases below are the only place they are named here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
namespace zir_crypto_detail {
inline void freeEngine(ENGINE* e) { ENGINE_free(e); }
} // namespace zir_crypto_detail

using EcKeyPtr = OsslPtr<EC_KEY, EC_KEY_free>;
using EcGroupPtr = OsslPtr<EC_GROUP, EC_GROUP_free>;
using EcPointPtr = OsslPtr<EC_POINT, EC_POINT_free>;
using RsaPtr = OsslPtr<RSA, RSA_free>;
using EnginePtr = OsslPtr<ENGINE, zir_crypto_detail::freeEngine>;
#pragma GCC diagnostic pop
