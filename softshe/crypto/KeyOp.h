// The raw private-key operation of the token's key.
//   RSA: an input of exactly k bytes (k = modulus size) is exponentiated as
//        it is (it must be below the modulus); a shorter input of at most
//        k - 11 bytes is padded with PKCS#1 v1.5 block type 1 first (what
//        an RSA signer hands over: the DigestInfo). The result has k bytes.
//   SM2: the 32-byte digest e is signed; the result is the DER SM2
//        signature (SEQUENCE of r and s).
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

#include "softshe/common/Secure.h"

namespace softshe {

// False when the input is not acceptable for the key or the operation fails.
bool privateKeyOperation(EVP_PKEY* key, const uint8_t* in, size_t length, SecureBuf& out);

} // namespace softshe
