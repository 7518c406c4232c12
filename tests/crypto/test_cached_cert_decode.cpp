// Signed messages decoded with their certificates from the certificate cache
// against the ordinary decoders and verifiers, on genuine messages and on
// many damaged copies of them: the same messages accepted, the same
// structures (byte for byte), the same signers verified. Then the cache's own
// rules: bounded, per thread, large certificates not kept.
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "crypto/CertCache.h"
#include "crypto/SignedMessageDecode.h"
#include "crypto/Sm2SignerVerify.h"
#include "tests/crypto/Sm2mTestUtil.h"
#include "tests/crypto/TestKeys.h"

using namespace zir_test;

namespace {

// Thirty-two bytes, the size of an SM3 digest; every message built here signs this value, and the
// tests verify against it.
const ByteArray kDigest = ByteArray(std::string(32, '\x42'));

// A key and the self-signed certificate for it, both owned.
struct Signer {
    EvpPkeyPtr key;
    X509Ptr cert;
};

Signer MakeSigner(bool sm2, const std::string& cn, long serial = 1)
{
    Signer s;
    // RSA signers use 2048-bit keys; the serial keeps certificates with the same name apart.
    s.key = sm2 ? GenSm2() : GenRsa(2048);
    s.cert = SelfSignedCert(s.key.get(), cn, serial);
    return s;
}

// A detached signed SM2 message over kDigest, the way tokens make them.
ByteArray Sm2Message(const std::vector<const Signer*>& signers, bool attributes = true)
{
    Sm2mPtr m(SM2M_new());
    // The outer type is signed data with an inner data content, marked detached, so the message
    // carries signatures but not the content.
    SM2M_set_type(m.get(), Nid(zir_gm::kMsgSigned));
    SM2M_content_new(m.get(), Nid(zir_gm::kMsgData));
    SM2M_ctrl(m.get(), SM2M_OP_SET_DETACHED_SIGNATURE, 1, nullptr);
    for (const Signer* s : signers) {
        SM2M_SIGNER_INFO* si = SM2M_add_signature(m.get(), s->cert.get(), s->key.get(), EVP_sm3());
        SM2M_add_certificate(m.get(), s->cert.get());
        if (attributes) {
            // The signed attributes hold the content type, kDigest and a signing time, and
            // SM2M_SIGNER_INFO_sign then signs those attributes.
            SM2M_add_attrib_content_type(si, OBJ_dup(OBJ_nid2obj(Nid(zir_gm::kMsgData))));
            SM2M_add1_attrib_digest(si, kDigest.data(), kDigest.length());
            SM2M_add0_attrib_signing_time(si, nullptr);
            EXPECT_EQ(SM2M_SIGNER_INFO_sign(si), 1);
        } else {
            // A plain signature over the digest itself.
            EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(s->key.get(), nullptr));
            // 80 bytes is room for a DER signature of two 256-bit integers, at most 2 + 2 × (2 +
            // 33) = 72 bytes.
            size_t len = 80;
            unsigned char sig[80];
            EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
            EXPECT_EQ(EVP_PKEY_sign(ctx.get(), sig, &len, kDigest.data(), kDigest.length()), 1);
            // The raw signature over kDigest replaces the signature bytes the signer info held.
            ASN1_OCTET_STRING_set(si->enc_digest, sig, static_cast<int>(len));
        }
    }
    return DerOf(m.get());
}

// Signs 3000 bytes of content with a, and also with b using SHA-256 when b is given; extra adds
// further certificates to the message.
ByteArray Pkcs7Message(const Signer& a, const Signer* b, int flags, STACK_OF(X509)* extra = nullptr)
{
    const std::string content(3000, 'c');
    BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    // PKCS7_PARTIAL leaves the structure unfinished so that a second signer can be added before
    // PKCS7_final.
    Pkcs7Ptr p7(PKCS7_sign(a.cert.get(), a.key.get(), extra, in.get(), flags | PKCS7_PARTIAL));
    EXPECT_TRUE(p7);
    if (b) {
        EXPECT_NE(PKCS7_sign_add_signer(p7.get(), b->cert.get(), b->key.get(), EVP_sha256(), 0), nullptr);
    }
    // PKCS7_final reads the content from this second memory BIO to compute each signer's digest.
    BioPtr again(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    EXPECT_EQ(PKCS7_final(p7.get(), again.get(), flags), 1);
    unsigned char* p = nullptr;
    const int n = i2d_PKCS7(p7.get(), &p);
    ByteArray der(p, static_cast<unsigned long>(n > 0 ? n : 0));
    OPENSSL_free(p);
    return der;
}

// One to three random changes: a byte changed, inserted or removed, or the
// end cut off.
ByteArray Damaged(const ByteArray& good, std::mt19937& rng)
{
    std::string b = good.toString();
    // One to three edits, stopping early if the bytes run out; when rng() % 3 is 2 there are
    // three.
    for (int e = 1 + static_cast<int>(rng() % 3); e > 0 && !b.empty(); --e) {
        const size_t at = rng() % b.size();
        // Five of the eight cases flip a single bit at the position, so small changes are the most
        // common.
        switch (rng() % 8) {
        case 0:
            b.insert(at, 1, static_cast<char>(rng()));
            break;
        case 1:
            b.erase(at, 1);
            break;
        case 2:
            b.resize(at);
            break;
        default:
            b[at] = static_cast<char>(b[at] ^ (1u << (rng() % 8)));
        }
    }
    return ByteArray(b);
}

// What the verification of every signer of a signed SM2 message answers: one
// value per signer, 1 for verified.
std::vector<int> OrdinaryVerdicts(SM2M* m, const ByteArray& digest)
{
    // Uses the message's own certificate lookup; a signer whose certificate is not found counts as
    // 0.
    std::vector<int> out;
    STACK_OF(SM2M_SIGNER_INFO)* sis = SM2M_get_signer_info(m);
    for (int i = 0; i < sk_SM2M_SIGNER_INFO_num(sis); ++i) {
        SM2M_SIGNER_INFO* si = sk_SM2M_SIGNER_INFO_value(sis, i);
        X509* cert = SM2M_cert_from_signer_info(m, si);
        out.push_back(cert && SM2M_signatureVerify_Digest(digest.data(), digest.length(), m, si, cert) == 1);
    }
    return out;
}

std::vector<int> CachedVerdicts(const SignedSm2Message& msg, const ByteArray& digest)
{
    std::vector<int> out;
    STACK_OF(SM2M_SIGNER_INFO)* sis = SM2M_get_signer_info(msg.msg.get());
    for (int i = 0; i < sk_SM2M_SIGNER_INFO_num(sis); ++i) {
        SM2M_SIGNER_INFO* si = sk_SM2M_SIGNER_INFO_value(sis, i);
        // Record maps the signer's certificate to its cached record; no record counts as 0, as in
        // OrdinaryVerdicts, so both lists keep one entry per signer.
        const CachedCert* rec = msg.Record(SM2M_cert_from_signer_info(msg.msg.get(), si));
        out.push_back(rec && Sm2VerifySignerDigest(digest.data(), digest.length(), msg.msg.get(), si, *rec) == 1);
    }
    return out;
}

// Decodes `der` both ways and compares what they make of it. Returns whether
// it was accepted, and counts verified signers.
bool SameSm2Outcome(const ByteArray& der, const ByteArray& digest, int& verified)
{
    // The strict decoder is the reference that the cached decoder must match.
    Sm2mPtr ordinary(d2i_SM2M_strict(der.data(), der.length()));
    if (ordinary && SM2M_type_id(ordinary.get()) != zir_gm::kMsgSigned)
        ordinary.reset(); // verifiers refuse every other type
    SignedSm2Message cached;
    const bool ok = DecodeSignedSm2Message(der.data(), der.length(), cached);
    // Errors from either decoder are cleared so they do not affect the next copy or the
    // error-queue checks of other tests.
    ERR_clear_error();
    // Both paths must accept or refuse the same bytes.
    EXPECT_EQ(ok, ordinary != nullptr);
    if (!ok || !ordinary)
        return false;
    // Accepted messages must re-encode byte for byte the same.
    EXPECT_EQ(DerOf(cached.msg.get()), DerOf(ordinary.get()));
    const std::vector<int> want = OrdinaryVerdicts(ordinary.get(), digest);
    // Verdicts must match signer by signer, in order, not only in total.
    EXPECT_EQ(CachedVerdicts(cached, digest), want);
    for (int v : want)
        verified += v;
    ERR_clear_error();
    return true;
}

ByteArray Pkcs7Der(PKCS7* p7)
{
    unsigned char* p = nullptr;
    const int n = i2d_PKCS7(p7, &p);
    ByteArray der(p, static_cast<unsigned long>(n > 0 ? n : 0));
    OPENSSL_free(p);
    return der;
}

bool SamePkcs7Outcome(const ByteArray& der)
{
    const unsigned char* p = der.data();
    Pkcs7Ptr ordinary(d2i_PKCS7(nullptr, &p, der.length()));
    // The reference accepts only when every byte was consumed, the type is signed and the signed
    // body is present, and DecodeSignedPkcs7 must agree.
    if (ordinary && (p != der.data() + der.length() || !PKCS7_type_is_signed(ordinary.get()) ||
                     !ordinary->d.sign))
        ordinary.reset();
    Pkcs7Ptr cached = DecodeSignedPkcs7(der.data(), der.length());
    ERR_clear_error();
    EXPECT_EQ(cached != nullptr, ordinary != nullptr);
    if (!cached || !ordinary)
        return false;
    EXPECT_EQ(Pkcs7Der(cached.get()), Pkcs7Der(ordinary.get()));
    return true;
}

TEST(CachedCertDecode, Sm2MessagesDecodeAndVerifyAsTheOrdinaryDecoderHasThem)
{
    // Two SM2 signers with distinct serials, so their certificates differ.
    const Signer a = MakeSigner(true, "signer a"), b = MakeSigner(true, "signer b", 2);
    // A certificate with signer a's issuer and serial but an EC key of
    // another curve: verifiers that take its key for SM2 would be wrong.
    const Signer ecdsa = [&a] {
        Signer s;
        // Both Signers free the key, so it gets one more reference before being shared.
        EVP_PKEY_up_ref(a.key.get());
        s.key.reset(a.key.get());
        EvpPkeyPtr ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        // The certificate carries a P-256 key under a's name and serial 1, while messages are
        // still signed with a's SM2 key, so no signer may verify.
        s.cert = SelfSignedCert(ec.get(), "signer a", 1);
        return s;
    }();
    // Each seed pairs a genuine message with the number of its signers that verify over kDigest.
    struct Seed {
        const char* what;
        ByteArray der;
        int verified; // signers that verify over kDigest
    } seeds[] = {
        {"one signer", Sm2Message({&a}), 1},
        {"two signers", Sm2Message({&a, &b}), 2},
        {"no signed attributes", Sm2Message({&a}, false), 1},
        {"an EC key of another curve", Sm2Message({&ecdsa}), 0},
    };
    // A fixed seed makes the damaged copies the same on every run, so a failing copy can be found
    // again by its index.
    std::mt19937 rng(1717);
    for (const Seed& s : seeds) {
        int verified = 0;
        ASSERT_TRUE(SameSm2Outcome(s.der, kDigest, verified)) << s.what;
        EXPECT_EQ(verified, s.verified) << s.what;
        ByteArray other = kDigest;
        // Flipping one bit of the digest must leave every signer unverified, while both decoders
        // still agree.
        other.data()[0] ^= 1;
        verified = 0;
        SameSm2Outcome(s.der, other, verified);
        EXPECT_EQ(verified, 0) << s.what << ": another digest";
        int accepted = 0, verifiedCopies = 0;
        for (int i = 0; i < 600; ++i) {
            verified = 0;
            accepted += SameSm2Outcome(Damaged(s.der, rng), kDigest, verified);
            verifiedCopies += verified > 0;
            // Stops at the first mismatching copy and names it, instead of reporting the same
            // mismatch for many copies.
            if (HasFailure())
                FAIL() << s.what << ", damaged copy " << i;
        }
        // A seed with a verifying signer must have at least one damaged copy that still verifies,
        // and the P-256 seed must have none.
        EXPECT_EQ(verifiedCopies > 0, s.verified > 0)
            << s.what << ": damage outside what is signed (the certificate's own signature, say) still verifies";
        EXPECT_GT(accepted, 0) << s.what << ": some damaged copies still decode";
    }
}

TEST(CachedCertDecode, NonCanonicalAndOutOfRangeSignaturesAreRefusedAsBefore)
{
    const Signer a = MakeSigner(true, "signer");
    const ByteArray good = Sm2Message({&a});
    Sm2mPtr m(d2i_SM2M_strict(good.data(), good.length()));
    ASSERT_TRUE(m);
    SM2M_SIGNER_INFO* si = sk_SM2M_SIGNER_INFO_value(SM2M_get_signer_info(m.get()), 0);
    const std::string sig(reinterpret_cast<char*>(si->enc_digest->data), si->enc_digest->length);
    // DER of r and s as given, each an INTEGER of the given content bytes.
    auto der = [](const std::string& r, const std::string& s, bool longForm = false) {
        // Single-byte lengths suffice because r and s take at most 33 bytes each, so the body is
        // at most 2 + 33 + 2 + 33 = 70, below 128.
        std::string body = std::string("\x02", 1) + static_cast<char>(r.size()) + r + "\x02" +
                           static_cast<char>(s.size()) + s;
        // 0x81 followed by a length under 128 is a non-minimal long form, which DER forbids.
        return longForm ? std::string("\x30\x81", 2) + static_cast<char>(body.size()) + body
                        : std::string("\x30", 1) + static_cast<char>(body.size()) + body;
    };
    // r and s of the genuine signature.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.data());
    EcdsaSigPtr parsed(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size())));
    ASSERT_TRUE(parsed);
    auto bytesOf = [](const BIGNUM* v) {
        std::string out(static_cast<size_t>(BN_num_bytes(v)), '\0');
        BN_bn2bin(v, reinterpret_cast<unsigned char*>(&out[0]));
        // A set top bit would make the INTEGER negative, so a zero byte is put in front, as DER
        // requires.
        if (static_cast<unsigned char>(out[0]) & 0x80)
            out.insert(0, 1, '\0');
        return out;
    };
    const std::string r = bytesOf(ECDSA_SIG_get0_r(parsed.get())), s = bytesOf(ECDSA_SIG_get0_s(parsed.get()));
    // The rebuilt encoding must equal the genuine one, so each variant differs from it only in the
    // stated way.
    ASSERT_EQ(der(r, s), sig);
    const std::string zero("\x00", 1), one("\x01", 1);
    // The order n of the SM2 group, as INTEGER content.
    BignumPtr n;
    BIGNUM* nv = nullptr;
    BN_hex2bn(&nv, "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123");
    n.reset(nv);
    const std::string order = bytesOf(n.get());
    const std::string variants[] = {
        der(std::string("\x00", 1) + r, s),  // a needless leading zero
        der(r, s, true),                     // long-form length
        sig + std::string("\x00", 1),        // trailing byte
        der(zero, s),                        // r = 0
        der(r, zero),                        // s = 0
        der(order, s),                       // r = n
        der(r, order),                       // s = n
        der(one, one),
    };
    // Each variant goes into a fresh copy of the message; the message still decodes on both paths,
    // but no signer may verify.
    int i = 0;
    for (const std::string& v : variants) {
        Sm2mPtr copy(SM2M_dup(m.get()));
        SM2M_SIGNER_INFO* csi = sk_SM2M_SIGNER_INFO_value(SM2M_get_signer_info(copy.get()), 0);
        ASN1_OCTET_STRING_set(csi->enc_digest, reinterpret_cast<const unsigned char*>(v.data()),
                              static_cast<int>(v.size()));
        int verified = 0;
        ASSERT_TRUE(SameSm2Outcome(DerOf(copy.get()), kDigest, verified)) << "variant " << i;
        EXPECT_EQ(verified, 0) << "variant " << i;
        ++i;
    }
}

TEST(CachedCertDecode, Pkcs7MessagesDecodeAsTheOrdinaryDecoderHasThem)
{
    const Signer a = MakeSigner(false, "rsa a"), b = MakeSigner(false, "rsa b", 2);
    const Signer ca = MakeSigner(false, "extra certificate", 3);
    X509StackPtr extra(sk_X509_new_null());
    sk_X509_push(extra.get(), ca.cert.get());
    X509_up_ref(ca.cert.get());
    // The seeds cover attached content, detached content, two signers with an extra certificate,
    // and a message with neither signed attributes nor certificates.
    const ByteArray seeds[] = {
        Pkcs7Message(a, nullptr, PKCS7_BINARY),
        Pkcs7Message(a, nullptr, PKCS7_BINARY | PKCS7_DETACHED),
        Pkcs7Message(a, &b, PKCS7_BINARY, extra.get()),
        Pkcs7Message(a, nullptr, PKCS7_BINARY | PKCS7_NOATTR | PKCS7_NOCERTS),
    };
    // A different fixed seed from the SM2 test; copies are compared only for acceptance and
    // re-encoding, since no PKCS7 verification is done here.
    std::mt19937 rng(4242);
    int n = 0;
    for (const ByteArray& seed : seeds) {
        ASSERT_TRUE(SamePkcs7Outcome(seed)) << "seed " << n;
        int accepted = 0;
        for (int i = 0; i < 800; ++i) {
            accepted += SamePkcs7Outcome(Damaged(seed, rng));
            if (HasFailure())
                FAIL() << "seed " << n << ", damaged copy " << i;
        }
        EXPECT_GT(accepted, 0) << "seed " << n;
        ++n;
    }
    // Other content types are refused.
    Pkcs7Ptr data(PKCS7_new());
    // An empty data-type message, which has no signed body to accept.
    PKCS7_set_type(data.get(), NID_pkcs7_data);
    const ByteArray dataDer = Pkcs7Der(data.get());
    EXPECT_FALSE(DecodeSignedPkcs7(dataDer.data(), dataDer.length()));
}

TEST(CachedCertDecode, TheCacheIsBoundedPerThreadAndKeepsNoLargeCertificates)
{
    // Instance is per thread, so Clear gives this thread an empty cache whatever earlier tests
    // left in it.
    CertCache& cache = CertCache::Instance();
    cache.Clear();
    const Signer a = MakeSigner(true, "cached");
    unsigned char* p = nullptr;
    const int n = i2d_X509(a.cert.get(), &p);
    const ByteArray der(p, static_cast<unsigned long>(n));
    OPENSSL_free(p);
    auto first = cache.Get(der.data(), der.length());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->sm2) << "an SM2 key is prepared for software verification";
    // Equal bytes are found in the cache, so the same record comes back.
    EXPECT_EQ(cache.Get(der.data(), der.length()), first) << "the same bytes: the same record";
    EXPECT_EQ(cache.Size(), 1u);
    // Not one certificate: refused, not kept.
    EXPECT_FALSE(cache.Get(der.data(), der.length() - 1));
    ByteArray longer = der;
    longer.append(der.data(), 1);
    EXPECT_FALSE(cache.Get(longer.data(), longer.length()));
    // Neither the short bytes nor the longer bytes were stored.
    EXPECT_EQ(cache.Size(), 1u);

    // Another thread has a cache of its own.
    std::thread([&] {
        // The new thread starts with an empty cache and decodes its own record for the same bytes.
        EXPECT_EQ(CertCache::Instance().Size(), 0u);
        EXPECT_NE(CertCache::Instance().Get(der.data(), der.length()), first);
    }).join();

    // More distinct certificates than it holds.
    const EvpPkeyPtr key = GenSm2();
    // Makes kEntries + 8 certificates with distinct serials; each one is accepted, yet the size
    // stops at kEntries.
    for (long serial = 1; serial <= static_cast<long>(CertCache::kEntries) + 8; ++serial) {
        X509Ptr x = SelfSignedCert(key.get(), "many", serial);
        unsigned char* q = nullptr;
        const int len = i2d_X509(x.get(), &q);
        EXPECT_TRUE(cache.Get(q, static_cast<size_t>(len)));
        OPENSSL_free(q);
    }
    EXPECT_EQ(cache.Size(), CertCache::kEntries);

    // A certificate larger than kMaxCachedBytes is decoded but not kept.
    X509Ptr big = SelfSignedCert(key.get(), "big", 99);
    ASN1_OCTET_STRING* blob = ASN1_OCTET_STRING_new();
    // An unregistered extension of kMaxCachedBytes + 100 bytes pushes the certificate past the
    // limit.
    const std::string filler(CertCache::kMaxCachedBytes + 100, 'x');
    ASN1_OCTET_STRING_set(blob, reinterpret_cast<const unsigned char*>(filler.data()), static_cast<int>(filler.size()));
    const OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free> oid(OBJ_txt2obj("1.2.3.4.5", 1));
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 0, blob);
    // X509_add_ext stores a copy, so ext and blob can be freed right after.
    X509_add_ext(big.get(), ext, -1);
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(blob);
    // Adding the extension changed the signed part, so the certificate is signed again.
    X509_sign(big.get(), key.get(), EVP_sm3());
    unsigned char* q = nullptr;
    const int len = i2d_X509(big.get(), &q);
    ASSERT_GT(len, static_cast<int>(CertCache::kMaxCachedBytes));
    // Cleared first, so a size of 0 afterwards shows that the large certificate was not kept.
    cache.Clear();
    auto rec = cache.Get(q, static_cast<size_t>(len));
    OPENSSL_free(q);
    EXPECT_TRUE(rec);
    EXPECT_EQ(cache.Size(), 0u);
    // Leaves the cache empty for later tests on this thread.
    cache.Clear();
}

} // namespace
