// TokenKeyData: one key on a token, immutable once made: its public parts
// and the operations that use its private half there.
//
// KeyObject is what OpenSSL holds as the key's provider data. It is either a
// token key (a shared reference to its TokenKeyData, so that duplicates and
// store references are cheap and the token operations live as long as the
// last key that uses them), or a key of the providers beside this one (a
// software key that OpenSSL handed to this provider's key management: it is
// kept and used there, never on a token).
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "core/OsslPtr.h"
#include "provider/ProviderContext.h"
#include "provider/TokenKeyOps.h"

namespace zir_provider {

enum class KeyKind { kRsa, kSm2 };

struct TokenKeyData {
    KeyKind kind = KeyKind::kRsa;
    BignumPtr n, e;                      // RSA
    std::vector<unsigned char> point;    // SM2: 04 || x || y
    int bits = 0;
    std::shared_ptr<TokenKeyOps> ops;    // null: the public half only (no login)
    bool signs = false;                  // ops may be asked to sign
    bool decrypts = false;               // ops may be asked to decrypt
    std::string label;                   // names the key in error texts

    bool isTokenKey() const { return ops != nullptr; }
    // Largest signature or RSA block, in bytes.
    int maxSize() const;
    bool samePublicKey(const TokenKeyData& other) const;
};

struct KeyObject {
    ProviderContext* prov = nullptr;
    KeyKind kind = KeyKind::kRsa;
    std::shared_ptr<const TokenKeyData> data;  // a key on a token
    std::shared_ptr<EVP_PKEY> software;        // or a key of the other providers
    bool softwarePrivate = false;              // the software key has its private half

    bool empty() const { return !data && !software; }
};

std::shared_ptr<EVP_PKEY> SharePkey(EVP_PKEY* pkey);

// Key data from public values; null (with an OpenSSL error) when they are not
// a usable public key. The SM2 point is checked to lie on the curve and kept
// uncompressed.
std::shared_ptr<TokenKeyData> RsaKeyData(const BIGNUM* n, const BIGNUM* e);
std::shared_ptr<TokenKeyData> Sm2KeyData(OSSL_LIB_CTX* libctx, const unsigned char* point, size_t len);

// The same public key as a software key of the providers beside this one
// (verification and encryption run there).
EvpPkeyPtr SoftwarePublicKey(const ProviderContext& prov, const TokenKeyData& key);

// The key operations without the token run on: the software key itself, or
// the token key's public half. Null (with an OpenSSL error) when neither.
std::shared_ptr<EVP_PKEY> DelegateKey(const KeyObject& key);

} // namespace zir_provider
