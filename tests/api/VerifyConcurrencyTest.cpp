// Verification from several threads at once (no token involved): SM2
// messages of more distinct signers than a thread's certificate cache holds,
// PKCS#7 messages attached and detached, each genuine or tampered, in a
// different order on every thread. Every answer must be the one a single
// thread gets; run under TSan, nothing may race.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/zir_sign.h"
#include "core/CBase64.h"
#include "core/OsslPtr.h"
#include "crypto/CertCache.h"
#include "crypto/SM2m.h"

namespace {

// Builds a certificate valid for one hour from now, with serial 7 and a single CN, signed by its
// own key with md. The return values of the setters are not checked.
X509Ptr SelfSigned(EVP_PKEY* key, const std::string& cn, const EVP_MD* md)
{
    X509Ptr x(X509_new());
    // X509 versions count from zero, so 2 means v3.
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // Issuer equal to subject makes the certificate self-issued.
    X509_set_issuer_name(x.get(), X509_get_subject_name(x.get()));
    X509_set_pubkey(x.get(), key);
    X509_sign(x.get(), key, md);
    return x;
}

// With a null buffer pointer, i2d_X509 allocates the DER itself. The bytes are copied into the
// string before the buffer is freed.
std::string Der(X509* x)
{
    unsigned char* p = nullptr;
    const int n = i2d_X509(x, &p);
    std::string out(reinterpret_cast<char*>(p), static_cast<size_t>(n));
    OPENSSL_free(p);
    return out;
}

// A detached SM2 message over `digest` by a signer of its own.
struct Sm2Case {
    // digest is what was signed. message is the DER-encoded SM2 message. cert is the signer's DER
    // certificate that verification must hand back.
    std::string digest, message, cert;
};

// A fresh SM2 key on every call gives each case its own signer. The signed attributes carry the
// given digest, since no content is placed in the message.
Sm2Case MakeSm2(const std::string& cn, const std::string& digest)
{
    EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    X509Ptr cert = SelfSigned(key.get(), cn, EVP_sm3());
    OsslPtr<SM2M, SM2M_free> m(SM2M_new());
    SM2M_set_type(m.get(), zir_sm2m_nid(1204));
    SM2M_content_new(m.get(), zir_sm2m_nid(1203));
    // Detached: the verifier gets the digest separately, so changing only that digest must fail.
    SM2M_ctrl(m.get(), SM2M_OP_SET_DETACHED_SIGNATURE, 1, nullptr);
    SM2M_SIGNER_INFO* si = SM2M_add_signature(m.get(), cert.get(), key.get(), EVP_sm3());
    SM2M_add_certificate(m.get(), cert.get());
    SM2M_add_attrib_content_type(si, OBJ_dup(OBJ_nid2obj(zir_sm2m_nid(1203))));
    SM2M_add1_attrib_digest(si, reinterpret_cast<const unsigned char*>(digest.data()), static_cast<int>(digest.size()));
    SM2M_add0_attrib_signing_time(si, nullptr);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
    // void.
    EXPECT_EQ(SM2M_SIGNER_INFO_sign(si), 1);
    unsigned char* p = nullptr;
    const int n = i2d_SM2M(m.get(), &p);
    Sm2Case c{digest, std::string(reinterpret_cast<char*>(p), static_cast<size_t>(n)), Der(cert.get())};
    OPENSSL_free(p);
    return c;
}

// PKCS7_BINARY signs the bytes exactly as given, with no text-mode line-ending conversion. flags
// chooses attached or detached. If encoding fails, n is not positive and the result is empty.
std::string MakePkcs7(EVP_PKEY* key, X509* cert, const std::string& content, int flags)
{
    BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    Pkcs7Ptr p7(PKCS7_sign(cert, key, nullptr, in.get(), flags | PKCS7_BINARY));
    unsigned char* p = nullptr;
    const int n = i2d_PKCS7(p7.get(), &p);
    std::string out(reinterpret_cast<char*>(p), static_cast<size_t>(n > 0 ? n : 0));
    OPENSSL_free(p);
    return out;
}

// API arguments and the returned certificate are Base64 text, so every input and expected value
// passes through here.
std::string b64(const std::string& s) { return CBase64::Encode(s); }

// One call and the answer it must give.
struct Check {
    std::string name;
    std::function<bool()> run; // true when the answer was right
};

// All checks are built once, up front. Threads share the same inputs and differ only in call
// order.
std::vector<Check> MakeChecks()
{
    std::vector<Check> checks;
    // 32 bytes, the size of an SM3 digest.
    const std::string digest(32, '\x5a');
    std::string otherDigest = digest;
    // Flipping the low bit of the last byte gives a digest that no signature covers.
    otherDigest[31] ^= 1;
    // More signers than one thread's cache holds, so entries are evicted and
    // decoded again while other threads do the same.
    for (size_t i = 0; i < CertCache::kEntries + 4; ++i) {
        const Sm2Case c = MakeSm2("signer " + std::to_string(i), digest);
        std::string tampered = c.message;
        tampered[tampered.size() - 10] ^= 0x01; // inside the signature value
        checks.push_back({"sm2 " + std::to_string(i), [c] {
                              std::string cert;
                              return ZIRVerifySM2Digest(b64(c.digest), b64(c.message), cert) && cert == b64(c.cert);
                          }});
        // A digest mismatch must both fail and leave the output certificate untouched.
        checks.push_back({"sm2 other digest " + std::to_string(i), [c, otherDigest] {
                              std::string cert = "untouched";
                              return !ZIRVerifySM2Digest(b64(otherDigest), b64(c.message), cert) && cert == "untouched";
                          }});
        checks.push_back({"sm2 tampered " + std::to_string(i), [c, tampered] {
                              std::string cert;
                              return !ZIRVerifySM2Digest(b64(c.digest), b64(tampered), cert);
                          }});
    }
    // One RSA signer serves all PKCS#7 cases. Its 5000-byte content is signed once attached and
    // once detached.
    EvpPkeyPtr rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
    X509Ptr cert = SelfSigned(rsa.get(), "rsa signer", EVP_sha256());
    const std::string content(5000, 'p');
    const std::string attached = MakePkcs7(rsa.get(), cert.get(), content, 0);
    const std::string detached = MakePkcs7(rsa.get(), cert.get(), content, PKCS7_DETACHED);
    // An attached message carries its own content, so empty data suffices. Passing the same
    // content again must also verify.
    checks.push_back({"p7 attached", [=] { return ZIRVerifySignData("", b64(attached), ""); }});
    checks.push_back({"p7 attached, same data", [=] { return ZIRVerifySignData(b64(content), b64(attached), ""); }});
    checks.push_back({"p7 detached", [=] { return ZIRVerifySignData(b64(content), b64(detached), ""); }});
    // One extra byte of data must make the detached signature fail.
    checks.push_back({"p7 detached, other data", [=] {
                          return !ZIRVerifySignData(b64(content + "!"), b64(detached), "");
                      }});
    // A detached message with no data supplied has nothing to check against, so it must fail.
    checks.push_back({"p7 detached, no data", [=] { return !ZIRVerifySignData("", b64(detached), ""); }});
    return checks;
}

TEST(VerifyConcurrency, ThreadsVerifyingSideBySideGetTheAnswersOfOneThread)
{
    const std::vector<Check> checks = MakeChecks();
    // Every check is proven on one thread first. A later failure then points at concurrency, not
    // at the check itself.
    for (const Check& c : checks)
        ASSERT_TRUE(c.run()) << c.name << " (one thread)";

    constexpr int kThreads = 4;
    // Each thread writes only its own vector, so recording wrong answers needs no lock.
    std::vector<std::vector<std::string>> wrong(kThreads);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&checks, &wrong, t] {
            // Distinct seeds give each thread its own order, while keeping runs reproducible.
            std::mt19937 rng(static_cast<unsigned>(t + 1));
            std::vector<size_t> order(checks.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            // Two passes with fresh shuffles keep cache entries being evicted and decoded again
            // while the other threads do the same.
            for (int pass = 0; pass < 2; ++pass) {
                std::shuffle(order.begin(), order.end(), rng);
                for (size_t i : order)
                    if (!checks[i].run())
                        wrong[t].push_back(checks[i].name);
            }
        });
    for (auto& th : pool)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(wrong[t].empty()) << "thread " << t << " got a wrong answer for " << wrong[t].front();
}

} // namespace
