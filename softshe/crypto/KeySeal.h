// The private key sealed under the user PIN.
//
// PBKDF2-HMAC-SHA256(PIN, salt, iterations) gives 64 bytes: the first 32 are
// the verifier kept in the store and compared in constant time, the last 32
// the key-encryption key, never stored. The private key (PKCS#8 DER) is
// sealed with AES-256-GCM under that key; the associated data binds it to the
// key type and to the SHA-256 of the certificate, so a certificate swapped in
// the store makes the key refuse to open. An opened key is also checked
// against the certificate's public key.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "softshe/common/Ossl.h"
#include "softshe/store/TokenStore.h"

namespace softshe {

constexpr uint32_t kPinIterations = 20000;

// Fills the PIN and key fields of t (t.type and t.cert must be set).
bool sealKey(const std::string& pin, EVP_PKEY* key, TokenRecord& t);

enum class OpenResult { Ok, WrongPin, Tampered };
OpenResult openKey(const std::string& pin, const TokenRecord& t, SharedPkey& key);

// "rsa" or "sm2" for the key types the token holds; empty for any other.
std::string keyType(EVP_PKEY* key);

} // namespace softshe
