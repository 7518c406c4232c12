// The token-key provider: what one instance of it (built into the library, or
// loaded as the module zir.so) shares between its algorithms.
//
// Algorithms (property "provider=zir"):
//   keymgmt      RSA, SM2     token keys: public parts, private operations
//                             forwarded (TokenKeyOps); software keys that
//                             OpenSSL hands here (generated, imported) are
//                             kept as keys of the other providers
//   signature    RSA, SM2     token keys: sign / digest-sign on the token;
//                             verification and all of a software key's
//                             operations run in the other providers
//   asym-cipher  RSA, SM2     token keys: decrypt on the token; encryption
//                             and software keys in the other providers
//   store        zir          zir: URIs (only when the instance has a
//                             KeySource, i.e. the loadable module)
//
// Threads: built once in the provider's init, read-only afterwards.
#pragma once

#include <openssl/core.h>
#include <openssl/types.h>

#include <memory>

namespace zir_provider {

class KeySource;
struct OtherAlgorithms;

// Property of every algorithm, and the query that selects everything else.
constexpr const char* kProperty = "provider=zir";
constexpr const char* kOthers = "provider!=zir";

struct ProviderContext {
    const OSSL_CORE_HANDLE* handle = nullptr;
    // A child of the library context the provider was loaded into: the
    // digests and the software public-key algorithms of the providers beside
    // this one (fetched with kOthers).
    OSSL_LIB_CTX* libctx = nullptr;
    std::shared_ptr<KeySource> keys;  // null: no store loader
    OtherAlgorithms* others = nullptr; // owned (OtherProviders.h)
};

// The provider's init (OSSL_provider_init_fn) for a source of keys (null:
// keys only come from the library, through TokenKeys.h).
int Init(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in, const OSSL_DISPATCH** out, void** provctx,
         std::shared_ptr<KeySource> keys);

// The algorithm tables (KeyManagement.cpp, Signature.cpp, AsymCipher.cpp,
// Store.cpp).
extern const OSSL_DISPATCH kRsaKeyMgmt[];
extern const OSSL_DISPATCH kSm2KeyMgmt[];
extern const OSSL_DISPATCH kRsaSignature[];
extern const OSSL_DISPATCH kSm2Signature[];
extern const OSSL_DISPATCH kRsaAsymCipher[];
extern const OSSL_DISPATCH kSm2AsymCipher[];
extern const OSSL_DISPATCH kStore[];

} // namespace zir_provider
