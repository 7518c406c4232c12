/*
 * Builds and compares the public halves of token keys and turns them into software keys.
 * RsaKeyData and Sm2KeyData check raw public values and copy them into a new TokenKeyData:
 * duplicated BIGNUMs for RSA, a 65-byte uncompressed point for SM2. SoftwarePublicKey imports
 * those values as an EVP_PKEY through fromData. DelegateKey returns a KeyObject's software key
 * when it has one, and otherwise builds one from its token data and shares it with EVP_PKEY_free
 * as deleter.
 */
#include "provider/TokenKeyData.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/proverr.h>

namespace zir_provider {

namespace {

using ParamBldPtr = OsslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamPtr = OsslPtr<OSSL_PARAM, OSSL_PARAM_free>;

// DER ECDSA-Sig-Value of two 256-bit integers: SEQUENCE of two INTEGERs of up
// to 33 bytes each.
constexpr int kSm2MaxSignature = 72;

// Imports public-key parameters as a key of the given type, fetched with the property query
// kOthers; it returns null if any step fails.
EvpPkeyPtr fromData(const ProviderContext& prov, const char* type, const OSSL_PARAM* params)
{
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(prov.libctx, type, kOthers));
    EVP_PKEY* pkey = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) <= 0)
        return nullptr;
    return EvpPkeyPtr(pkey);
}

} // namespace

int TokenKeyData::maxSize() const
{
    // The RSA size is rounded up to whole bytes: 2048 bits gives 256, and 2047 bits also gives
    // 256.
    return kind == KeyKind::kRsa ? (bits + 7) / 8 : kSm2MaxSignature;
}

bool TokenKeyData::samePublicKey(const TokenKeyData& other) const
{
    if (kind != other.kind)
        return false;
    // Sm2KeyData always stores points as 65-byte uncompressed encodings, so for keys made there,
    // byte equality is point equality.
    if (kind == KeyKind::kSm2)
        return point == other.point;
    // RSA keys match only when both sides have n and e and both values are equal.
    return n && e && other.n && other.e && BN_cmp(n.get(), other.n.get()) == 0 &&
           BN_cmp(e.get(), other.e.get()) == 0;
}

std::shared_ptr<TokenKeyData> RsaKeyData(const BIGNUM* n, const BIGNUM* e)
{
    // 512 to 16384 bits, an odd modulus and an odd exponent above 1.
    if (!n || !e || BN_num_bits(n) < 512 || BN_num_bits(n) > 16384 || !BN_is_odd(n) || !BN_is_odd(e) ||
        BN_is_one(e) || BN_num_bits(e) > BN_num_bits(n)) {
        ERR_raise_data(ERR_LIB_PROV, PROV_R_INVALID_KEY, "not a usable RSA public key");
        return nullptr;
    }
    auto key = std::make_shared<TokenKeyData>();
    key->kind = KeyKind::kRsa;
    key->n.reset(BN_dup(n));
    key->e.reset(BN_dup(e));
    if (!key->n || !key->e)
        return nullptr;
    // bits is taken from the modulus that passed the 512 to 16384 check.
    key->bits = BN_num_bits(n);
    return key;
}

std::shared_ptr<TokenKeyData> Sm2KeyData(OSSL_LIB_CTX* libctx, const unsigned char* point, size_t len)
{
    using GroupPtr = OsslPtr<EC_GROUP, EC_GROUP_free>;
    using PointPtr = OsslPtr<EC_POINT, EC_POINT_free>;
    GroupPtr group(EC_GROUP_new_by_curve_name_ex(libctx, nullptr, NID_sm2));
    PointPtr p(group ? EC_POINT_new(group.get()) : nullptr);
    unsigned char plain[65];
    // oct2point accepts any encoding of a point on the curve, and point2oct then re-encodes it; a
    // 33-byte compressed input becomes 65 bytes, 04 || x || y. The point at infinity is refused.
    if (!group || !p || !point || len == 0 ||
        EC_POINT_oct2point(group.get(), p.get(), point, len, nullptr) != 1 ||
        EC_POINT_is_at_infinity(group.get(), p.get()) ||
        EC_POINT_point2oct(group.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED, plain, sizeof plain, nullptr) !=
            sizeof plain) {
        ERR_raise_data(ERR_LIB_PROV, PROV_R_INVALID_KEY, "not a point of the SM2 curve");
        return nullptr;
    }
    auto key = std::make_shared<TokenKeyData>();
    key->kind = KeyKind::kSm2;
    key->point.assign(plain, plain + sizeof plain);
    key->bits = 256;
    return key;
}

EvpPkeyPtr SoftwarePublicKey(const ProviderContext& prov, const TokenKeyData& key)
{
    if (key.kind == KeyKind::kSm2) {
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("SM2"), 0),
            OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                              const_cast<unsigned char*>(key.point.data()), key.point.size()),
            OSSL_PARAM_construct_end()};
        return fromData(prov, "SM2", params);
    }
    // The BIGNUMs go through a param builder, while the SM2 point is passed directly as an octet
    // string.
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, key.n.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, key.e.get()))
        return nullptr;
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    return params ? fromData(prov, "RSA", params.get()) : nullptr;
}

std::shared_ptr<EVP_PKEY> SharePkey(EVP_PKEY* pkey)
{
    return pkey ? std::shared_ptr<EVP_PKEY>(pkey, EVP_PKEY_free) : nullptr;
}

std::shared_ptr<EVP_PKEY> DelegateKey(const KeyObject& key)
{
    if (key.software)
        return key.software;
    if (!key.data || !key.prov)
        return nullptr;
    // release moves ownership from the EvpPkeyPtr into the shared_ptr, and each call builds a new
    // software key.
    return SharePkey(SoftwarePublicKey(*key.prov, *key.data).release());
}

} // namespace zir_provider
