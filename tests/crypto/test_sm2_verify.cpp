// Software SM2 verification and Z digest against OpenSSL's own SM2 code.

#include <gtest/gtest.h>
#include <openssl/ec.h>

#include <vector>

#include "core/utils.h"
#include "crypto/Sm2Verify.h"
#include "tests/crypto/TestKeys.h"

using namespace zir_test;

namespace {

// Computes e = SM3(Z || msg), with Z taken over the id and the public key. EXPECT rather than
// ASSERT is used because gtest's ASSERT cannot be used in a function that returns a value.
ByteArray Digest(const Sm2Key* ec, const ByteArray& msg, const char* id, size_t idLen)
{
    uint8_t z[32];
    EXPECT_EQ(sm2_compute_z_digest(z, EVP_sm3(), reinterpret_cast<const uint8_t*>(id), idLen, ec),
              1);
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    unsigned char e[32];
    EVP_DigestInit_ex(md.get(), EVP_sm3(), nullptr);
    EVP_DigestUpdate(md.get(), z, 32);
    EVP_DigestUpdate(md.get(), msg.data(), msg.length());
    EVP_DigestFinal_ex(md.get(), e, nullptr);
    return ByteArray(e, 32);
}

// In the cases below, a result of 1 means the signature is valid, 0 means it is well formed but
// wrong, and -1 means the encoding itself was refused.
int Ours(const Sm2Key* ec, const ByteArray& e, const ByteArray& sig)
{
    return sm2_verify_der(ec, e.data(), e.length(), sig.data(), sig.length());
}

ByteArray Der(const std::vector<uint8_t>& v) { return ByteArray(v.data(), v.size()); }

// DER INTEGER of a BIGNUM (canonical).
std::vector<uint8_t> DerInt(const BIGNUM* v)
{
    // BN_to_ASN1_INTEGER followed by i2d gives the minimal encoding. A 00 byte is added in front
    // only when the top bit of the first byte is set.
    Asn1IntegerPtr i(BN_to_ASN1_INTEGER(v, nullptr));
    unsigned char* p = nullptr;
    int n = i2d_ASN1_INTEGER(i.get(), &p);
    std::vector<uint8_t> out(p, p + n);
    OPENSSL_free(p);
    return out;
}

std::vector<uint8_t> Seq(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Only a short-form length byte is written, which is correct while both parts together stay
    // under 128 bytes. Two integers of at most 35 bytes each stay well within that.
    std::vector<uint8_t> out = {0x30, static_cast<uint8_t>(a.size() + b.size())};
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST(Sm2Verify, AgreesWithOpensslOnRandomKeysAndMessages)
{
    // Twelve rounds with message lengths 1, 38, 75 and so on, up to 408.
    for (int i = 0; i < 12; ++i) {
        EvpPkeyPtr key = GenSm2();
        Sm2KeyPtr ec = Sm2EcKeyFromPkey(key.get());
        ASSERT_TRUE(ec);
        ByteArray msg = RandomBytes(1 + i * 37);
        ByteArray sig = OsslSm2Sign(key.get(), msg, kSm2DefaultId);
        ASSERT_FALSE(sig.IsEmpty());
        ByteArray e = Digest(ec.get(), msg, kSm2DefaultId, 16);
        EXPECT_EQ(Ours(ec.get(), e, sig), 1);
        EXPECT_TRUE(OsslSm2Verify(key.get(), msg, sig, kSm2DefaultId));

        // One changed byte of the message or of the signature value.
        ByteArray msg2 = msg;
        // For the 1-byte message the position is 0; longer messages change a byte further in.
        msg2.data()[i % msg2.length()] ^= 0x01;
        EXPECT_EQ(Ours(ec.get(), Digest(ec.get(), msg2, kSm2DefaultId, 16), sig), 0);
        EXPECT_FALSE(OsslSm2Verify(key.get(), msg2, sig, kSm2DefaultId));
        ByteArray sig2 = sig;
        sig2.data()[sig2.length() - 1] ^= 0x01;
        // Only acceptance counts as a failure here, so both a plain mismatch (0) and a refused
        // encoding (-1) pass.
        EXPECT_NE(Ours(ec.get(), e, sig2), 1);
        EXPECT_FALSE(OsslSm2Verify(key.get(), msg, sig2, kSm2DefaultId));
    }
}

TEST(Sm2Verify, ZDigestMatchesOpensslForDefaultAndEmptyId)
{
    EvpPkeyPtr key = GenSm2();
    Sm2KeyPtr ec = Sm2EcKeyFromPkey(key.get());
    ByteArray msg = RandomBytes(100);
    // OpenSSL 3 without an id uses the empty id.
    ByteArray sigDefault = OsslSm2Sign(key.get(), msg, kSm2DefaultId);
    ByteArray sigEmpty = OsslSm2Sign(key.get(), msg, nullptr);
    EXPECT_EQ(Ours(ec.get(), Digest(ec.get(), msg, kSm2DefaultId, 16), sigDefault), 1);
    EXPECT_EQ(Ours(ec.get(), Digest(ec.get(), msg, "", 0), sigEmpty), 1);
    // The default-id signature fails under the empty id, which shows the id really goes into Z.
    EXPECT_EQ(Ours(ec.get(), Digest(ec.get(), msg, "", 0), sigDefault), 0);

    // ENTL for the default id is 16 * 8 = 0x0080: Z over a buffer built by hand.
    const EC_GROUP* g = ec->group.get();
    BignumPtr p(BN_new()), a(BN_new()), b(BN_new()), xg(BN_new()), yg(BN_new()), xa(BN_new()),
        ya(BN_new());
    EC_GROUP_get_curve(g, p.get(), a.get(), b.get(), nullptr);
    EC_POINT_get_affine_coordinates(g, EC_GROUP_get0_generator(g), xg.get(), yg.get(), nullptr);
    EC_POINT_get_affine_coordinates(g, ec->point.get(), xa.get(), ya.get(),
                                    nullptr);
    std::vector<uint8_t> in(2 + 16 + 6 * 32);
    in[0] = 0x00;
    in[1] = 0x80;
    memcpy(in.data() + 2, kSm2DefaultId, 16);
    // The coordinates start at offset 18, right after ENTL (2 bytes) and the id (16 bytes).
    size_t at = 18;
    for (BIGNUM* v : {a.get(), b.get(), xg.get(), yg.get(), xa.get(), ya.get()}) {
        uint8_t buf[32];
        // BN_bn2binpad pads on the left to 32 bytes, so a value with leading zero bytes still
        // fills its whole fixed slot.
        BN_bn2binpad(v, buf, 32);
        memcpy(in.data() + at, buf, 32);
        at += 32;
    }
    uint8_t want[32], got[32];
    EVP_Digest(in.data(), in.size(), want, nullptr, EVP_sm3(), nullptr);
    ASSERT_EQ(sm2_compute_z_digest(got, EVP_sm3(), reinterpret_cast<const uint8_t*>(kSm2DefaultId),
                                   16, ec.get()),
              1);
    EXPECT_EQ(0, memcmp(want, got, 32));
    std::vector<uint8_t> longId(8191, 'a');
    EXPECT_EQ(sm2_compute_z_digest(got, EVP_sm3(), longId.data(), longId.size(), ec.get()), 0);
}

TEST(Sm2Verify, OutOfRangeAndNonCanonicalSignaturesAreRejected)
{
    EvpPkeyPtr key = GenSm2();
    Sm2KeyPtr ec = Sm2EcKeyFromPkey(key.get());
    ByteArray msg = RandomBytes(64);
    ByteArray good = OsslSm2Sign(key.get(), msg, kSm2DefaultId);
    ByteArray e = Digest(ec.get(), msg, kSm2DefaultId, 16);
    // The good signature is split into r and s, and each invalid case below is built from these
    // values.
    EcdsaSigPtr sig(sm2_sig_from_der(good.data(), good.length()));
    ASSERT_TRUE(sig);
    const BIGNUM *r = nullptr, *s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    const BIGNUM* n = EC_GROUP_get0_order(ec->group.get());
    BignumPtr zero(BN_new());
    BN_zero(zero.get());
    BignumPtr negR(BN_new()); // n - r: r + s == 0 (mod n) with s = n - r
    BN_sub(negR.get(), n, r);
    BignumPtr highR(BN_dup(n)); // n - 1: in range, top bit set, not r
    BN_sub_word(highR.get(), 1);

    std::vector<uint8_t> rInt = DerInt(r), sInt = DerInt(s);
    std::vector<uint8_t> rPadded = rInt; // superfluous leading zero
    // A 00 is inserted after the tag and length bytes, and the length byte goes up by one. This
    // makes a non-minimal INTEGER encoding whatever r's first byte was.
    rPadded.insert(rPadded.begin() + 2, 0x00);
    rPadded[1] += 1;
    std::vector<uint8_t> highRaw = DerInt(highR.get()); // 02 21 00 XX...: drop the 00
    // n - 1 has its top bit set, so its DER is 02 21 00 followed by 32 bytes. Keeping only those
    // 32 bytes under length 0x20 makes them read as a negative INTEGER.
    std::vector<uint8_t> highNeg = {0x02, 0x20};
    highNeg.insert(highNeg.end(), highRaw.begin() + 3, highRaw.end());
    // The 0x81 long-form length is used for a value under 128. DER requires the short form there.
    std::vector<uint8_t> longForm = {0x30, 0x81, static_cast<uint8_t>(rInt.size() + sInt.size())};
    longForm.insert(longForm.end(), rInt.begin(), rInt.end());
    longForm.insert(longForm.end(), sInt.begin(), sInt.end());
    std::vector<uint8_t> trailing = Seq(rInt, sInt);
    trailing.push_back(0x00);

    // want is the expected result of sm2_verify_der. OpenSSL's verification is expected to succeed
    // only where want is 1. "r + s = n" gives (r + s) mod n = 0, which SM2 verification rejects.
    // "high-bit r" is well formed and in range but is not the real r.
    struct Case {
        const char* what;
        std::vector<uint8_t> der;
        int want;
    } cases[] = {
        {"r = 0", Seq(DerInt(zero.get()), sInt), 0},
        {"s = 0", Seq(rInt, DerInt(zero.get())), 0},
        {"r = n", Seq(DerInt(n), sInt), 0},
        {"s = n", Seq(rInt, DerInt(n)), 0},
        {"r + s = n", Seq(rInt, DerInt(negR.get())), 0},
        {"high-bit r", Seq(DerInt(highR.get()), sInt), 0},
        {"negative r", Seq(highNeg, sInt), -1},
        {"leading zero in r", Seq(rPadded, sInt), -1},
        {"long-form length", longForm, -1},
        {"trailing byte", trailing, -1},
        {"empty", {}, -1},
        {"truncated", std::vector<uint8_t>(good.data(), good.data() + good.length() - 1), -1},
        {"canonical", Seq(rInt, sInt), 1},
    };
    for (const Case& c : cases) {
        ByteArray der = Der(c.der);
        EXPECT_EQ(Ours(ec.get(), e, der), c.want) << c.what;
        EXPECT_EQ(OsslSm2Verify(key.get(), msg, der, kSm2DefaultId), c.want == 1) << c.what;
    }
}

} // namespace
