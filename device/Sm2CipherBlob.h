// SM2 ciphertexts from the client, turned into the ECCCIPHERBLOB the SKF
// library decrypts. Two forms come in: the raw x || y || C3 || C2 (32 + 32 +
// 32 bytes and the rest), and the DER SM2Ciphertext SEQUENCE { x INTEGER,
// y INTEGER, hash OCTET STRING, cipher OCTET STRING }. Both are outside
// input: the decoders read strictly and never past the input.
//
// The blob bytes are the fixed part of ECCCIPHERBLOB (x and y right-aligned
// in their 64-byte fields, the hash, CipherLen) followed by all CipherLen
// bytes of C2, so `Cipher` may be read for CipherLen bytes.
#pragma once

#include <vector>

#include "core/ByteArray.h"

namespace sm2cipher {

enum class Outcome { kOk, kBadLength, kBadEncoding };

// Raw form: kBadLength when there is no C2 byte after the 96-byte head.
Outcome BlobFromRaw(const ByteArray& raw, std::vector<unsigned char>& blob);

// DER form: lengths in their shortest form, nothing before or after the
// SEQUENCE, canonical non-negative INTEGERs of at most 32 bytes, a 32-byte
// hash and a non-empty C2.
// kBadLength when the input is too short to hold one.
Outcome BlobFromDer(const ByteArray& der, std::vector<unsigned char>& blob);

} // namespace sm2cipher
