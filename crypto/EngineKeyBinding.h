// Keys for the "ZIV" engine (only where the ENGINE API exists): legacy RSA
// and SM2 keys with a certificate's public values that carry a token's
// operations in their ex_data, for code that drives the engine's RSA method
// or SM2 public-key method itself. The library makes its own token keys with
// the token-key provider (TokenKeyBinding.h); both end in the same token-key
// path (provider/TokenKeyPath.h).
//
// BindEngineRsaKey: an RSA key whose RSA_METHOD is the engine's;
// BindEngineSm2Key: an SM2 key carrying the engine, so EVP_PKEY_CTX_new on it
// gets the token SM2 method (set the signer id before the first update).
// Only the returned key is affected; no method is registered process-wide.
#pragma once

#include "crypto/EngineApi.h"

#if ZIR_HAVE_ENGINE

#include <openssl/x509.h>

#include <memory>

#include "core/OsslPtr.h"
#include "crypto/TokenKeyOps.h"

EvpPkeyPtr BindEngineRsaKey(X509* cert, std::shared_ptr<TokenKeyOps> ops);
EvpPkeyPtr BindEngineSm2Key(X509* cert, std::shared_ptr<TokenKeyOps> ops);

// The token operations bound to a key, null when it carries none. Used by the
// engine's callbacks.
std::shared_ptr<TokenKeyOps> TokenOpsOfRsa(const struct rsa_st* rsa);
std::shared_ptr<TokenKeyOps> TokenOpsOfSm2(const EVP_PKEY* pkey);

#endif
