// Binding of one OpenSSL key to a token's private-key operations.
//
// BindTokenRsaKey: an RSA key with the certificate's public values whose
// RSA_METHOD sends private-key operations to the token; PKCS7_sign,
// PKCS7_final, X509_REQ_sign and EVP_DigestSign* on it use the token.
// BindTokenSm2Key: a legacy SM2 key with the certificate's point, carrying the
// "ZIV" engine so that EVP_PKEY_CTX_new on it gets the token SM2 method;
// signing passes e = SM3(Z || M) to the token. Set the signer id
// (EVP_PKEY_CTX_set1_id) before the first update, as with any SM2 key.
//
// Only the returned key is affected; no method is registered process-wide.
// The key holds the shared_ptr until the key is freed.
#pragma once

#include <openssl/x509.h>

#include <memory>

#include "core/OsslPtr.h"
#include "crypto/TokenKeyOps.h"

EvpPkeyPtr BindTokenRsaKey(X509* cert, std::shared_ptr<TokenKeyOps> ops);
EvpPkeyPtr BindTokenSm2Key(X509* cert, std::shared_ptr<TokenKeyOps> ops);

// The same from a bare public key (an RSA or SM2 key from a certificate or a
// request).
EvpPkeyPtr BindTokenRsaPublicKey(const EVP_PKEY* pub, std::shared_ptr<TokenKeyOps> ops);
EvpPkeyPtr BindTokenSm2PublicKey(const EVP_PKEY* pub, std::shared_ptr<TokenKeyOps> ops);

// The token operations bound to a key, null when it carries none. Used by the
// engine's callbacks.
std::shared_ptr<TokenKeyOps> TokenOpsOfRsa(const struct rsa_st* rsa);
std::shared_ptr<TokenKeyOps> TokenOpsOfSm2(const EVP_PKEY* pkey);
