// Binding a token's private-key operations to an OpenSSL key.
//
// BindTokenRsaKey / BindTokenSm2Key: a key of the token-key provider
// (provider/TokenKeys.h) with the certificate's public key whose private-key
// operations go to ops. PKCS7_sign, PKCS7_dataFinal, X509_REQ_sign, the SM2
// message signing and EVP_DigestSign* / EVP_PKEY_sign / EVP_PKEY_decrypt on it
// use the token; SM2 signing hashes e = SM3(Z || M) with the default signer
// id unless another is set (EVP_PKEY_CTX_set1_id).
//
// Only the returned key is affected; nothing is registered process-wide. The
// key holds the shared_ptr until the key is freed.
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

// A key that decrypts with the token's key (the certificate's public key is
// the encryption certificate's): SM2 envelopes and RSA key transport.
EvpPkeyPtr BindTokenDecryptionKey(X509* cert, std::shared_ptr<TokenKeyOps> ops);
