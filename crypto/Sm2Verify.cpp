// Software SM2 verification and Z digest. The verification mirrors the
// standard's steps; each step's formula sits beside the code.
#include "crypto/Sm2Verify.h"

#if ZIR_HAVE_ENGINE
// Only the engine's legacy keys need the deprecated EC_KEY accessors.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>

#include <vector>

// Gets r and s from sig and the order n from the group, then runs the standard's checks in
// sequence. Any failure, whether a range check or an allocation or arithmetic error, gives 0, so
// the result alone cannot tell malformed from invalid. For example, with n = 11, r = 4 and s = 9,
// t = 13 mod 11 = 2. With r = 4 and s = 7, t = 0, which is rejected.
int sm2_sig_verify(const Sm2Key* key, const ECDSA_SIG* sig, const BIGNUM* e)
{
    if (!key || !sig || !e)
        return 0;
    const EC_GROUP* group = key->group.get();
    const EC_POINT* pub = key->point.get();
    if (!group || !pub)
        return 0;
    const BIGNUM* order = EC_GROUP_get0_order(group);
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig, &r, &s);
    if (!order || !r || !s)
        return 0;
    // Both are freed on every return by their owning pointers.
    BnCtxPtr ctx(BN_CTX_new());
    EcPointPtr pt(EC_POINT_new(group));
    if (!ctx || !pt)
        return 0;
    // Every exit after BN_CTX_start has to reach BN_CTX_end. That is why the steps below break out
    // of the loop instead of returning.
    BN_CTX_start(ctx.get());
    BIGNUM* t = BN_CTX_get(ctx.get());
    BIGNUM* x1 = BN_CTX_get(ctx.get());
    int ok = 0;
    // The do/while(false) lets each failing step break to the single BN_CTX_end.
    do {
        // Once BN_CTX_get fails, all later calls return null too, so a non-null x1 means t was
        // also obtained.
        if (!x1)
            break;
        // 1 <= r < n and 1 <= s < n
        if (BN_cmp(r, BN_value_one()) < 0 || BN_cmp(s, BN_value_one()) < 0 ||
            BN_cmp(r, order) >= 0 || BN_cmp(s, order) >= 0)
            break;
        // t = (r + s) mod n, t != 0
        if (!BN_mod_add(t, r, s, order, ctx.get()) || BN_is_zero(t))
            break;
        // (x1, y1) = s*G + t*PA
        if (!EC_POINT_mul(group, pt.get(), s, pub, t, ctx.get()) ||
            !EC_POINT_get_affine_coordinates(group, pt.get(), x1, nullptr, ctx.get()))
            break;
        // R = (e + x1) mod n; valid when R == r
        if (!BN_mod_add(t, e, x1, order, ctx.get()))
            break;
        // t is reused to hold R. The result is 1 only on an exact match with r.
        ok = BN_cmp(t, r) == 0 ? 1 : 0;
    } while (false);
    BN_CTX_end(ctx.get());
    return ok;
}

// p is read only to get its byte length, plen. Each of a, b, xG, yG, xA and yA is left-padded to
// plen bytes. For a 256-bit p, plen is 32, so a 16-byte id hashes 2 + 16 + 6*32 = 210 bytes. out
// must hold the digest's full size.
int sm2_compute_z_digest(uint8_t* out, const EVP_MD* digest, const uint8_t* id, size_t id_len,
                         const Sm2Key* key)
{
    // ENTL is two bytes of bit length: 8190 bytes is the largest id.
    if (!out || !digest || !key || id_len > 8190 || (id_len > 0 && !id))
        return 0;
    const EC_GROUP* group = key->group.get();
    const EC_POINT* pub = key->point.get();
    if (!group || !pub)
        return 0;
    BnCtxPtr ctx(BN_CTX_new());
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    if (!ctx || !md)
        return 0;
    BN_CTX_start(ctx.get());
    BIGNUM* p = BN_CTX_get(ctx.get());
    BIGNUM* a = BN_CTX_get(ctx.get());
    BIGNUM* b = BN_CTX_get(ctx.get());
    BIGNUM* xG = BN_CTX_get(ctx.get());
    BIGNUM* yG = BN_CTX_get(ctx.get());
    BIGNUM* xA = BN_CTX_get(ctx.get());
    BIGNUM* yA = BN_CTX_get(ctx.get());
    int ok = 0;
    do {
        // Checking yA covers the six earlier BN_CTX_get results, by the same rule as in
        // sm2_sig_verify.
        if (!yA || !EC_GROUP_get_curve(group, p, a, b, ctx.get()) ||
            !EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), xG, yG,
                                             ctx.get()) ||
            !EC_POINT_get_affine_coordinates(group, pub, xA, yA, ctx.get()))
            break;
        const int plen = BN_num_bytes(p);
        std::vector<uint8_t> buf(static_cast<size_t>(plen));
        // ENTL counts bits, not bytes. For id_len 16 it is 128, fed as the bytes 0x00 0x80. The
        // 8190 bound keeps id_len * 8 within 16 bits.
        const uint16_t entl = static_cast<uint16_t>(id_len * 8);
        const uint8_t entlBytes[2] = {static_cast<uint8_t>(entl >> 8),
                                      static_cast<uint8_t>(entl & 0xff)};
        if (!EVP_DigestInit_ex(md.get(), digest, nullptr) ||
            !EVP_DigestUpdate(md.get(), entlBytes, 2) ||
            (id_len > 0 && !EVP_DigestUpdate(md.get(), id, id_len)))
            break;
        bool fed = true;
        // The order here is the order of the Z formula. Changing it changes Z and breaks every
        // verification.
        for (const BIGNUM* v : {a, b, xG, yG, xA, yA}) {
            // BN_bn2binpad gives -1 when a value needs more than plen bytes. Otherwise it
            // zero-pads on the left to exactly plen.
            if (BN_bn2binpad(v, buf.data(), plen) != plen ||
                !EVP_DigestUpdate(md.get(), buf.data(), buf.size())) {
                fed = false;
                break;
            }
        }
        if (!fed || !EVP_DigestFinal_ex(md.get(), out, nullptr))
            break;
        ok = 1;
    } while (false);
    BN_CTX_end(ctx.get());
    return ok;
}

// The caller owns the returned signature.
ECDSA_SIG* sm2_sig_from_der(const uint8_t* der, size_t len)
{
    // 2 * (33-byte INTEGER + 2 header) + 3-byte SEQUENCE header covers every
    // valid 256-bit signature; anything far larger is refused before parsing.
    if (!der || len == 0 || len > 1024)
        return nullptr;
    const unsigned char* p = der;
    // d2i_ECDSA_SIG moves p past the bytes it consumed. If p does not land on der + len, there
    // were trailing bytes.
    EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
    if (!sig || p != der + len)
        return nullptr;
    unsigned char* re = nullptr;
    int relen = i2d_ECDSA_SIG(sig.get(), &re);
    OsslBytesPtr hold(re);
    // The decoded value is re-encoded and compared byte for byte. For example, an INTEGER with a
    // superfluous leading zero decodes to the same r, but it re-encodes one byte shorter, so relen
    // != len.
    if (relen <= 0 || static_cast<size_t>(relen) != len || CRYPTO_memcmp(re, der, len) != 0)
        return nullptr;
    return sig.release();
}

// A signature that does not decode, or a missing or over-long e, gives -1. Otherwise the result is
// sm2_sig_verify's 1 or 0.
int sm2_verify_der(const Sm2Key* key, const uint8_t* e, size_t e_len, const uint8_t* der,
                   size_t der_len)
{
    EcdsaSigPtr sig(sm2_sig_from_der(der, der_len));
    if (!sig)
        return -1;
    if (!e || e_len == 0 || e_len > 64)
        return -1;
    // e is read as an unsigned big-endian integer, so leading zero bytes do not change it: {0x00,
    // 0x01} is 1.
    BignumPtr eb(BN_bin2bn(e, static_cast<int>(e_len), nullptr));
    if (!eb)
        return -1;
    return sm2_sig_verify(key, sig.get(), eb.get());
}

Sm2KeyPtr Sm2EcKeyFromPkey(const EVP_PKEY* pkey)
{
    if (!pkey)
        return nullptr;
    unsigned char pub[133];
    size_t publen = 0;
    if (!EVP_PKEY_is_a(pkey, "SM2")) {
        // An id-ecPublicKey key counts only when its curve is SM2.
        char group[64] = {0};
        size_t glen = 0;
        if (!EVP_PKEY_is_a(pkey, "EC") ||
            !EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                            &glen) ||
            OBJ_txt2nid(group) != NID_sm2) {
            // Failed parameter queries leave nothing on the error queue for callers to trip over.
            ERR_clear_error();
            return nullptr;
        }
    }
    // The group is always built fresh from NID_sm2, not copied from pkey. Any early null return
    // frees the partly built key.
    auto key = std::make_unique<Sm2Key>();
    key->group.reset(EC_GROUP_new_by_curve_name(NID_sm2));
    if (!key->group)
        return nullptr;
    // When the key yields no public-key octet string, the only other source is a legacy EC_KEY,
    // and only when that key's group is SM2.
    if (!EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &publen)) {
        ERR_clear_error();
#if ZIR_HAVE_ENGINE
        // Keys bound to the engine are legacy keys and still carry an EC_KEY.
        const EC_KEY* legacy = EVP_PKEY_get0_EC_KEY(const_cast<EVP_PKEY*>(pkey));
        ERR_clear_error();
        if (!legacy || !EC_KEY_get0_public_key(legacy) ||
            EC_GROUP_get_curve_name(EC_KEY_get0_group(legacy)) != NID_sm2)
            return nullptr;
        // The legacy point is copied onto the new group, so key does not depend on pkey's
        // lifetime.
        key->point.reset(EC_POINT_dup(EC_KEY_get0_public_key(legacy), key->group.get()));
        return key->point ? std::move(key) : nullptr;
#else
        return nullptr;
#endif
    }
    key->point.reset(EC_POINT_new(key->group.get()));
    // EC_POINT_oct2point decodes the octet string onto the SM2 group. Bytes that do not decode
    // there give null.
    if (!key->point || !EC_POINT_oct2point(key->group.get(), key->point.get(), pub, publen, nullptr)) {
        ERR_clear_error();
        return nullptr;
    }
    return key;
}
