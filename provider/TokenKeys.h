// Token keys inside the library: OpenSSL keys whose private half is on a
// token, made by the token-key provider in a library context of the
// library's own. Every signature or decryption the library makes with a
// token key through OpenSSL (PKCS#7, certificate requests, SM2 messages and
// envelopes) uses such a key; the "ZIV" engine, where the ENGINE API exists,
// calls the same token-key path (TokenKeyPath.h).
//
// The library context holds OpenSSL's default provider and the token-key
// provider (built in, no store). Nothing is registered in the default library
// context and no process-wide default changes, so a caller's own keys and
// operations never meet the token-key provider. Objects made in the default
// context (certificates, PKCS#7 structures) work with these keys: OpenSSL
// runs an operation on a key with the implementation of the key's own
// provider.
//
// Threads: the context is created once (any thread, locked) and lives for
// the process; keys are independent objects.
#pragma once

#include <openssl/evp.h>

#include <memory>

#include "core/OsslPtr.h"
#include "provider/TokenKeyOps.h"

namespace token_keys {

// The library's own library context; null only when OpenSSL could not set it
// up (the reason is logged).
OSSL_LIB_CTX* LibraryContext();

enum class Use { kSign, kDecrypt, kSignAndDecrypt };

// A key with the public half of pub (an RSA key, or an SM2 key: SM2 type or
// id-ecPublicKey on the SM2 curve) whose private operations go to ops. Null
// when pub is neither, or ops is null.
EvpPkeyPtr MakeKey(const EVP_PKEY* pub, std::shared_ptr<TokenKeyOps> ops, Use use = Use::kSign);

// True for a key MakeKey made (one of the library's token-key provider).
bool IsTokenKey(const EVP_PKEY* key);

} // namespace token_keys
