/*
 * Computes the SM2 signer digest Z in software. It checks the uncompressed point and the id
 * length, then fetches the SM2 curve and SM3 from the given library context. SM3 is then fed the
 * id's bit length, the id, the curve coefficients a and b, the generator's x and y, and the
 * point's x and y, each field value as 32 big-endian bytes. The 32-byte result goes into the
 * caller's buffer, and any failed step makes the function return false.
 */
#include "provider/Sm2Z.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include "core/OsslPtr.h"
#include "provider/ProviderContext.h"

namespace zir_provider {

const unsigned char kDefaultSm2Id[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                         '1', '2', '3', '4', '5', '6', '7', '8'};

bool Sm2ZDigest(OSSL_LIB_CTX* libctx, const unsigned char* point, size_t pointLen, const unsigned char* id,
                size_t idLen, unsigned char z[32])
{
    // ENTL is the id's length in bits, two bytes.
    if (!point || pointLen != 65 || point[0] != 0x04 || idLen > 8191 || (idLen > 0 && !id))
        return false;
    using GroupPtr = OsslPtr<EC_GROUP, EC_GROUP_free>;
    using MdPtr = OsslPtr<EVP_MD, EVP_MD_free>;
    GroupPtr group(EC_GROUP_new_by_curve_name_ex(libctx, nullptr, NID_sm2));
    MdPtr sm3(EVP_MD_fetch(libctx, "SM3", kOthers));
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    BnCtxPtr bn(BN_CTX_new_ex(libctx));
    if (!group || !sm3 || !md || !bn)
        return false;
    BN_CTX_start(bn.get());
    BIGNUM* p = BN_CTX_get(bn.get());
    BIGNUM* a = BN_CTX_get(bn.get());
    BIGNUM* b = BN_CTX_get(bn.get());
    BIGNUM* xG = BN_CTX_get(bn.get());
    BIGNUM* yG = BN_CTX_get(bn.get());
    unsigned char field[32];
    // The 8191-byte cap keeps idLen * 8 within 16 bits; for the 16-byte default id, 128 bits gives
    // entl = {0x00, 0x80}.
    const unsigned char entl[2] = {static_cast<unsigned char>((idLen * 8) >> 8),
                                   static_cast<unsigned char>((idLen * 8) & 0xff)};
    unsigned int zlen = 0;
    // BN_CTX_get returns null for every call after one that fails, so checking yG alone covers all
    // five BIGNUMs.
    bool ok = yG && EC_GROUP_get_curve(group.get(), p, a, b, bn.get()) &&
              EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()), xG, yG, bn.get()) &&
              BN_num_bytes(p) == 32 && EVP_DigestInit_ex(md.get(), sm3.get(), nullptr) &&
              EVP_DigestUpdate(md.get(), entl, 2) && (idLen == 0 || EVP_DigestUpdate(md.get(), id, idLen));
    // BN_bn2binpad left-pads with zeros, so a value whose top byte is zero is still hashed as 32
    // bytes.
    for (const BIGNUM* v : {a, b, xG, yG}) {
        ok = ok && BN_bn2binpad(v, field, 32) == 32 && EVP_DigestUpdate(md.get(), field, 32);
    }
    // xA || yA: the point's coordinates, already 32 bytes each.
    ok = ok && EVP_DigestUpdate(md.get(), point + 1, 64) && EVP_DigestFinal_ex(md.get(), z, &zlen) && zlen == 32;
    // Matches the BN_CTX_start above; it is reached on success and on failure alike.
    BN_CTX_end(bn.get());
    return ok;
}

} // namespace zir_provider
