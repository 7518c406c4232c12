// SM2 signature verification (GM/T 0003.2) and the Z digest, computed in
// software on a public point of the SM2 curve. Return conventions follow
// OpenSSL: verifications give 1 valid, 0 invalid, -1 malformed input.
#pragma once

#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

#include <memory>

#include "crypto/CryptoPtr.h"

// The public half of an SM2 key as the arithmetic below uses it.
struct Sm2Key {
    EcGroupPtr group;  // the SM2 curve
    EcPointPtr point;  // the public point, on that curve
};
using Sm2KeyPtr = std::unique_ptr<Sm2Key>;

// Core check of (r, s) against the digest e. 1 valid, 0 invalid (also on
// allocation or arithmetic failure).
int sm2_sig_verify(const Sm2Key* key, const ECDSA_SIG* sig, const BIGNUM* e);

// Z = H(ENTL || ID || a || b || xG || yG || xA || yA). `out` receives
// EVP_MD_get_size(digest) bytes. 1 on success, 0 on failure.
int sm2_compute_z_digest(uint8_t* out, const EVP_MD* digest, const uint8_t* id, size_t id_len,
                         const Sm2Key* key);

// Strict decoding of a DER ECDSA-Sig-Value: the bytes must be exactly the
// canonical DER of the decoded value (no trailing data, no padding zeros, no
// long-form lengths). Null on any deviation.
ECDSA_SIG* sm2_sig_from_der(const uint8_t* der, size_t len);

// Verification of a DER signature over a digest e (at most 32 bytes is what
// SM2 uses; any length is read as a big-endian integer): 1 / 0 / -1.
int sm2_verify_der(const Sm2Key* key, const uint8_t* e, size_t e_len, const uint8_t* der,
                   size_t der_len);

// The public point of any SM2 public key (SM2 type, or id-ecPublicKey on the
// SM2 curve). Null when the key is not one.
Sm2KeyPtr Sm2EcKeyFromPkey(const EVP_PKEY* pkey);
