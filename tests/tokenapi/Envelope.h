// Builds what a CA delivers with an encryption certificate: the encryption
// key pair in an ENVELOPEDKEYBLOB, under a fresh SM4 session key that is
// SM2-encrypted to the token's signing public key. Written with OpenSSL only,
// independently of the library under test.
#pragma once

#include <openssl/evp.h>

#include <string>

// Empty on failure.
std::string MakeEnvelopedKeyBlob(EVP_PKEY* tokenSignPublicKey, EVP_PKEY* encryptionKey);
