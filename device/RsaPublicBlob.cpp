/*
 * Reads the modulus and public exponent out of a fixed-size RSA public-key blob. A modulus shorter
 * than the field may sit at either end of it, so the bit length decides which reading to keep.
 */
#include "device/RsaPublicBlob.h"

#include <openssl/bn.h>

namespace rsablob {

bool Read(const RSAPUBLICKEYBLOB& blob, BignumPtr& n, BignumPtr& e)
{
    const size_t bytes = blob.BitLen / 8;
    if (blob.BitLen % 8 != 0 || bytes < 64 || bytes > sizeof blob.Modulus)
        return false;
    // For BitLen 1024, bytes is 128. The last 128 bytes are read first. If they do not give
    // exactly 1024 bits, the first 128 bytes are read instead.
    BignumPtr modulus(BN_bin2bn(blob.Modulus + sizeof blob.Modulus - bytes, static_cast<int>(bytes), nullptr));
    if (modulus && BN_num_bits(modulus.get()) != static_cast<int>(blob.BitLen))
        modulus.reset(BN_bin2bn(blob.Modulus, static_cast<int>(bytes), nullptr));
    // The whole exponent field is read, and leading zero bytes do not change the value.
    BignumPtr exponent(BN_bin2bn(blob.PublicExponent, sizeof blob.PublicExponent, nullptr));
    if (!modulus || !exponent || BN_num_bits(modulus.get()) != static_cast<int>(blob.BitLen))
        return false;
    // n and e are written only on success.
    n = std::move(modulus);
    e = std::move(exponent);
    return true;
}

} // namespace rsablob
