// The SM2 signer digest Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA)
// of GM/T 0003.2 for an uncompressed public point (04 || x || y), computed in
// software: what a token hashes before the message when it signs with SM2.
#pragma once

#include <openssl/types.h>

#include <cstddef>

namespace zir_provider {

// The signer id every party uses unless another is agreed: "1234567812345678".
extern const unsigned char kDefaultSm2Id[16];

// Writes the 32 bytes of Z into z; false for an id longer than 8191 bytes,
// a point that is not 65 bytes, or when SM3 is not available in libctx.
bool Sm2ZDigest(OSSL_LIB_CTX* libctx, const unsigned char* point, size_t pointLen, const unsigned char* id,
                size_t idLen, unsigned char z[32]);

} // namespace zir_provider
