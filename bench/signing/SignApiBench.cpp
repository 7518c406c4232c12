// Signing and verification through the exported functions against OpenSSL
// doing the same work with a software key, in one run. The token is the
// software token, whose own SM2/RSA work is OpenSSL's.
//
//   zir_bench_signing [--benchmark_filter=...]   Google Benchmark, one figure
//                                               per function (for profiling)
//   zir_bench_signing --ratios                  the tracked ratios as rows of
//                                               the table scripts/bench.sh prints
//   zir_bench_signing --profile=BM_NAME:COUNT[:THREADS]
//                                               COUNT calls of one figure in
//                                               ProfileLoop (on each of THREADS
//                                               threads), for callgrind's
//                                               --toggle-collect or perf
//
// Figures: seal signature vs raw SM2 sign; SM2 message verification vs
// OpenSSL's SM2 verify of the same signature; PKCS#7 verification (RSA 2048,
// 4 KiB attached) vs PKCS7_verify with PKCS7_NOVERIFY; verification in two
// threads vs one; PKCS#7 signing (no time-stamp) vs PKCS7_sign; Base64 vs
// EVP_EncodeBlock / EVP_DecodeBlock; RSS growth over 10,000 seal signatures
// vs 10,000 OpenSSL signatures.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include "api/StrictBase64.h"
#include "api/zir_sign.h"
#include "bench/ratio/RatioHarness.h"
#include "core/CBase64.h"
#include "core/OsslPtr.h"
#include "core/utils.h"
#include "crypto/CertCache.h"
#include "crypto/CryptoPtr.h"
#include "crypto/SM2m.h"
#include "signing/SoftTokens.h"

namespace {

signingtest::SoftTokens* g_tokens = nullptr;
const std::string kData(1024, 'd');

EvpPkeyPtr genKey(const char* type, int bits = 0)
{
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* k = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0)
        return nullptr;
    if (bits)
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits);
    EVP_PKEY_keygen(ctx.get(), &k);
    return EvpPkeyPtr(k);
}

X509Ptr selfSigned(EVP_PKEY* key, const EVP_MD* md)
{
    X509Ptr x(X509_new());
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    X509_set_issuer_name(x.get(), X509_get_subject_name(x.get()));
    X509_set_pubkey(x.get(), key);
    X509_sign(x.get(), key, md);
    return x;
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Takes over the output of an i2d call: der(&p, i2d_X(x, &p)).
std::string der(unsigned char** pp, int n)
{
    unsigned char* p = *pp;
    *pp = nullptr;
    std::string s;
    if (p && n > 0)
        s.assign(reinterpret_cast<char*>(p), static_cast<size_t>(n));
    OPENSSL_free(p);
    return s;
}

// OpenSSL's own Base64, for the references.
std::string evpEncode(const std::string& in)
{
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), bytes(in), static_cast<int>(in.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string evpDecode(const std::string& text)
{
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]), bytes(text), static_cast<int>(text.size()));
    if (n < 0)
        return std::string();
    size_t len = static_cast<size_t>(n);
    for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && len > 0; --i)
        --len; // EVP_DecodeBlock counts padding as zero bytes
    out.resize(len);
    return out;
}

bool sm2Sign(EVP_PKEY* key, const std::string& data, std::string& sig)
{
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    EvpPkeyCtxPtr pctx(EVP_PKEY_CTX_new(key, nullptr));
    EVP_PKEY_CTX_set1_id(pctx.get(), kSm2DefaultId, kSm2DefaultIdLen);
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    size_t n = 80;
    sig.resize(n);
    if (EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, key) != 1 ||
        EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(&sig[0]), &n, bytes(data), data.size()) != 1)
        return false;
    sig.resize(n);
    return true;
}

bool sm2Verify(EVP_PKEY* key, const std::string& data, const std::string& sig)
{
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    EvpPkeyCtxPtr pctx(EVP_PKEY_CTX_new(key, nullptr));
    EVP_PKEY_CTX_set1_id(pctx.get(), kSm2DefaultId, kSm2DefaultIdLen);
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key) == 1 &&
           EVP_DigestVerify(md.get(), bytes(sig), sig.size(), bytes(data), data.size()) == 1;
}

// An SM2 signed message over an SM3 digest, made with a software key, with
// the signed attributes and the signature value for the reference.
struct Sm2Message {
    std::string digestB64, msgB64, attrs, sig;
    EvpPkeyPtr key;
    X509Ptr cert;
};

Sm2Message makeSm2Message()
{
    Sm2Message m;
    m.key = genKey("SM2");
    m.cert = selfSigned(m.key.get(), EVP_sm3());
    std::string digest(32, '\x42');
    OsslPtr<SM2M, SM2M_free> msg(SM2M_new());
    SM2M_set_type(msg.get(), zir_sm2m_nid(1204));
    SM2M_content_new(msg.get(), zir_sm2m_nid(1203));
    SM2M_ctrl(msg.get(), SM2M_OP_SET_DETACHED_SIGNATURE, 1, nullptr);
    SM2M_SIGNER_INFO* si = SM2M_add_signature(msg.get(), m.cert.get(), m.key.get(), EVP_sm3());
    SM2M_add_certificate(msg.get(), m.cert.get());
    SM2M_add_attrib_content_type(si, OBJ_dup(OBJ_nid2obj(zir_sm2m_nid(1203))));
    SM2M_add1_attrib_digest(si, bytes(digest), 32);
    SM2M_add0_attrib_signing_time(si, nullptr);
    SM2M_SIGNER_INFO_sign(si);
    unsigned char* p = nullptr;
    m.msgB64 = CBase64::Encode(der(&p, i2d_SM2M(msg.get(), &p)));
    m.attrs = der(&p, ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &p, ASN1_ITEM_rptr(SM2M_ATTR_SIGN)));
    m.sig.assign(reinterpret_cast<char*>(si->enc_digest->data), static_cast<size_t>(si->enc_digest->length));
    m.digestB64 = CBase64::Encode(digest);
    return m;
}

// A PKCS#7 signed message (RSA 2048, SHA-256, signed attributes) carrying
// 4 KiB of content.
struct Pkcs7Message {
    std::string der, b64;
};

Pkcs7Message makePkcs7Message(EVP_PKEY* key, long serial)
{
    Pkcs7Message m;
    X509Ptr cert = selfSigned(key, EVP_sha256());
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_sign(cert.get(), key, EVP_sha256());
    const std::string content(4096, 'c');
    BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    Pkcs7Ptr p7(PKCS7_sign(cert.get(), key, nullptr, in.get(), PKCS7_BINARY));
    unsigned char* p = nullptr;
    m.der = der(&p, i2d_PKCS7(p7.get(), &p));
    m.b64 = CBase64::Encode(m.der);
    return m;
}

const std::string& mib()
{
    static const std::string s = [] {
        std::string d(1 << 20, '\0');
        for (size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<char>(i * 131 + 7);
        return d;
    }();
    return s;
}

// The operations: ours and the reference of each figure. Each returns false
// when the call failed. Signing ones expect the right token to be current.
struct Ops {
    const std::string in = CBase64::Encode(kData);
    EvpPkeyPtr sm2Key = genKey("SM2");
    EvpPkeyPtr rsaKey = genKey("RSA", 2048);
    X509Ptr rsaCert = selfSigned(rsaKey.get(), EVP_sha256());
    Sm2Message sm2 = makeSm2Message();
    Pkcs7Message p7 = makePkcs7Message(rsaKey.get(), 1);
    // More distinct signer certificates than a thread's certificate cache
    // holds, taken in turn: every call meets a certificate it has not kept.
    static constexpr size_t kMany = CertCache::kEntries + 8;
    std::vector<Sm2Message> sm2Many = [] {
        std::vector<Sm2Message> v;
        for (size_t i = 0; i < kMany; ++i)
            v.push_back(makeSm2Message());
        return v;
    }();
    std::vector<Pkcs7Message> p7Many = [this] {
        std::vector<Pkcs7Message> v;
        for (size_t i = 0; i < kMany; ++i)
            v.push_back(makePkcs7Message(rsaKey.get(), static_cast<long>(i + 2)));
        return v;
    }();
    mutable size_t oursNext = 0, refNext = 0;
    const std::string mibB64 = CBase64::Encode(mib());

    bool oursSeal() const
    {
        std::string sig;
        return ZIRSignSeal(in, sig) && !sig.empty();
    }
    // Base64 in, SM2 sign with the default signer id, Base64 out.
    bool refSeal() const
    {
        std::string sig;
        if (!sm2Sign(sm2Key.get(), evpDecode(in), sig))
            return false;
        benchmark::DoNotOptimize(evpEncode(sig));
        return true;
    }
    bool oursVerifySm2() const
    {
        std::string cert;
        return ZIRVerifySM2Digest(sm2.digestB64, sm2.msgB64, cert) && !cert.empty();
    }
    bool refVerifySm2() const { return sm2Verify(sm2.key.get(), sm2.attrs, sm2.sig); }
    bool oursVerifySm2Miss() const
    {
        const Sm2Message& m = sm2Many[oursNext++ % kMany];
        std::string cert;
        return ZIRVerifySM2Digest(m.digestB64, m.msgB64, cert) && !cert.empty();
    }
    bool refVerifySm2Miss() const
    {
        const Sm2Message& m = sm2Many[refNext++ % kMany];
        return sm2Verify(m.key.get(), m.attrs, m.sig);
    }
    bool oursVerifyP7() const { return ZIRVerifySignData("", p7.b64, ""); }
    bool oursVerifyP7Miss() const { return ZIRVerifySignData("", p7Many[oursNext++ % kMany].b64, ""); }
    bool refVerifyP7Miss() const { return refVerifyP7Of(p7Many[refNext++ % kMany]); }
    bool refVerifyP7() const { return refVerifyP7Of(p7); }
    static bool refVerifyP7Of(const Pkcs7Message& m)
    {
        const unsigned char* p = bytes(m.der);
        Pkcs7Ptr msg(d2i_PKCS7(nullptr, &p, static_cast<long>(m.der.size())));
        return msg && PKCS7_verify(msg.get(), nullptr, nullptr, nullptr, nullptr, PKCS7_NOVERIFY) == 1;
    }
    // PKCS7_verify alone, on a message each thread decoded once.
    bool refVerifyP7Decoded() const
    {
        thread_local Pkcs7Ptr msg = [this] {
            const unsigned char* p = bytes(p7.der);
            return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(p7.der.size())));
        }();
        return msg && PKCS7_verify(msg.get(), nullptr, nullptr, nullptr, nullptr, PKCS7_NOVERIFY) == 1;
    }
    bool oursSignP7() const
    {
        std::string sig;
        return ZIRSignP7(in, sig, 1) && !sig.empty();
    }
    bool refSignP7() const
    {
        BioPtr data(BIO_new_mem_buf(kData.data(), static_cast<int>(kData.size())));
        Pkcs7Ptr msg(PKCS7_sign(rsaCert.get(), rsaKey.get(), nullptr, data.get(), PKCS7_BINARY | PKCS7_DETACHED));
        unsigned char* p = nullptr;
        return msg && !der(&p, i2d_PKCS7(msg.get(), &p)).empty();
    }
    bool oursEncode() const { return CBase64::Encode(mib()).size() == mibB64.size(); }
    bool refEncode() const { return evpEncode(mib()).size() == mibB64.size(); }
    bool oursStrictDecode() const
    {
        ByteArray out;
        return zir_api::DecodeStrictBase64(mibB64, out) && out.length() == (1 << 20);
    }
    bool oursDecode() const { return CBase64::Decode(mibB64).length() == (1 << 20); }
    bool refDecode() const { return evpDecode(mibB64).size() == (1 << 20); }
};

Ops* g_ops = nullptr;

using Member = bool (Ops::*)() const;

void Run(benchmark::State& st, Member op, const std::shared_ptr<SkfUKey>* token)
{
    if (token)
        signingtest::SoftTokens::use(*token);
    for (auto _ : st)
        if (!(g_ops->*op)())
            st.SkipWithError("call failed");
}

struct Entry {
    const char* name;
    Member op;
    const std::shared_ptr<SkfUKey>* token;
};

std::vector<Entry> Entries()
{
    return {
        {"BM_ZIRSignSeal", &Ops::oursSeal, &g_tokens->sm2},
        {"BM_OpensslSm2Sign", &Ops::refSeal, nullptr},
        {"BM_ZIRVerifySM2Digest", &Ops::oursVerifySm2, nullptr},
        {"BM_OpensslSm2Verify", &Ops::refVerifySm2, nullptr},
        {"BM_ZIRVerifySignData", &Ops::oursVerifyP7, nullptr},
        {"BM_OpensslPkcs7Verify", &Ops::refVerifyP7, nullptr},
        {"BM_ZIRVerifySM2DigestNewCert", &Ops::oursVerifySm2Miss, nullptr},
        {"BM_ZIRVerifySignDataNewCert", &Ops::oursVerifyP7Miss, nullptr},
        {"BM_OpensslPkcs7VerifyDecoded", &Ops::refVerifyP7Decoded, nullptr},
        {"BM_ZIRSignP7", &Ops::oursSignP7, &g_tokens->rsa},
        {"BM_OpensslPkcs7Sign", &Ops::refSignP7, nullptr},
        {"BM_Base64Encode", &Ops::oursEncode, nullptr},
        {"BM_OpensslEncodeBlock", &Ops::refEncode, nullptr},
        {"BM_Base64DecodeStrict", &Ops::oursStrictDecode, nullptr},
        {"BM_Base64Decode", &Ops::oursDecode, nullptr},
        {"BM_OpensslDecodeBlock", &Ops::refDecode, nullptr},
    };
}

void RegisterBenchmarks()
{
    for (const Entry& e : Entries())
        benchmark::RegisterBenchmark(e.name, Run, e.op, e.token);
}

// The calls of one figure and nothing else, for a profiler: under callgrind,
// --toggle-collect='*ProfileLoop*' collects exactly these n calls.
__attribute__((noinline)) bool ProfileLoop(Member op, long n)
{
    for (long i = 0; i < n; ++i)
        if (!(g_ops->*op)())
            return false;
    return true;
}

// "--profile=BM_NAME:COUNT[:THREADS]": three warm-up calls, then COUNT calls
// on each of THREADS threads (default 1).
int Profile(const std::string& target)
{
    const auto colon = target.find(':');
    const std::string name = target.substr(0, colon);
    const long n = colon == std::string::npos ? 100 : std::atol(target.c_str() + colon + 1);
    const auto colon2 = colon == std::string::npos ? colon : target.find(':', colon + 1);
    const int threads = colon2 == std::string::npos ? 1 : std::max(1, std::atoi(target.c_str() + colon2 + 1));
    for (const Entry& e : Entries()) {
        if (name != e.name)
            continue;
        if (e.token)
            signingtest::SoftTokens::use(*e.token);
        std::atomic<bool> ok{true};
        std::vector<std::thread> pool;
        timespec c0{}, c1{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
        const double w0 = zirbench::WallSeconds();
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                // Warm-up on the thread itself: caches are per thread.
                for (int i = 0; i < 3; ++i)
                    (g_ops->*e.op)();
                ok = ProfileLoop(e.op, n) && ok;
            });
        for (auto& t : pool)
            t.join();
        const double wall = zirbench::WallSeconds() - w0;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
        const double cpu = (c1.tv_sec - c0.tv_sec) + (c1.tv_nsec - c0.tv_nsec) * 1e-9;
        std::fprintf(stderr, "%s: %ld calls on %d threads: %.3f s wall, %.3f s CPU, %.0f calls/s\n", name.c_str(),
                     n * threads, threads, wall, cpu, static_cast<double>(n * threads) / wall);
        return ok ? 0 : 1;
    }
    std::fprintf(stderr, "no figure named %s\n", name.c_str());
    return 2;
}

long rssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// RSS growth (KiB) from after 100 calls to after 10,000.
long rssGrowth(const std::function<bool()>& op)
{
    for (int i = 0; i < 100; ++i)
        op();
    const long before = rssKiB();
    for (int i = 100; i < 10000; ++i)
        op();
    return rssKiB() - before;
}

// The elliptic-curve arithmetic of an SM2 verification (u1·G + u2·Q on the
// SM2 curve) with a group, point and scalars of the calling thread's own:
// the same kind of work as a verification, sharing nothing between threads.
// Its scaling is what the machine gives two threads of such work right now.
bool EcMulAlone()
{
    struct Own {
        EcGroupPtr group{EC_GROUP_new_by_curve_name(NID_sm2)};
        BnCtxPtr ctx{BN_CTX_new()};
        BignumPtr k{BN_new()}, m{BN_new()};
        EcPointPtr q, out;
        Own()
        {
            q.reset(EC_POINT_new(group.get()));
            out.reset(EC_POINT_new(group.get()));
            BN_rand(k.get(), 256, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
            BN_rand(m.get(), 256, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
            EC_POINT_mul(group.get(), q.get(), m.get(), nullptr, nullptr, ctx.get());
        }
    };
    thread_local Own own;
    return EC_POINT_mul(own.group.get(), own.out.get(), own.k.get(), own.q.get(), own.m.get(), own.ctx.get()) == 1;
}

// Only the rows whose text holds ZIR_BENCH_ONLY (all when it is unset), e.g.
// ZIR_BENCH_ONLY=threads for the scaling rows alone.
bool Want(const std::string& what)
{
    const char* only = std::getenv("ZIR_BENCH_ONLY");
    return !only || !*only || what.find(only) != std::string::npos;
}

void Ratios()
{
    using namespace zirbench;
    const Ops& o = *g_ops;
    auto op = [&o](Member m) { return [&o, m] { return (o.*m)(); }; };
    auto cost = [&](const std::string& what, Member ours, Member ref, Goal g = {}) {
        if (Want(what))
            CostRow(what, CompareCost(op(ours), op(ref)), g);
    };
    auto scaling = [&](const std::string& what, const Op& f, Goal g = {}) {
        if (Want(what))
            ScalingRow(what, CompareScaling(f, 2, EcMulAlone), g);
    };
    auto rate = [&](const std::string& what, Member ours, Member ref) {
        if (Want(what))
            RateRow(what, CompareCost(op(ours), op(ref)), 1 << 20, {"<=", 1.0});
    };

    signingtest::SoftTokens::use(g_tokens->sm2);
    cost("`ZIRSignSeal` vs SM2 sign (EVP_DigestSign, signer id), 1 KiB, Base64 in and out", &Ops::oursSeal,
         &Ops::refSeal, {"<=", 1.05});
    cost("`ZIRVerifySM2Digest` vs SM2 verify of the same signature (EVP_DigestVerify)", &Ops::oursVerifySm2,
         &Ops::refVerifySm2, {"<=", 1.05});
    cost("`ZIRVerifySignData` vs `d2i_PKCS7` + `PKCS7_verify` (NOVERIFY), RSA 2048, 4 KiB attached",
         &Ops::oursVerifyP7, &Ops::refVerifyP7, {"<=", 1.10});
    cost("`ZIRVerifySM2Digest`, a signer certificate not kept (cache miss every call) vs SM2 verify",
         &Ops::oursVerifySm2Miss, &Ops::refVerifySm2Miss);
    cost("`ZIRVerifySignData`, a signer certificate not kept (cache miss every call) vs `d2i_PKCS7` + "
         "`PKCS7_verify`",
         &Ops::oursVerifyP7Miss, &Ops::refVerifyP7Miss);
    scaling("`ZIRVerifySM2Digest` throughput, 2 threads vs 1 thread", op(&Ops::oursVerifySm2), {">=", 1.8});
    scaling("`ZIRVerifySignData` throughput, 2 threads vs 1 thread", op(&Ops::oursVerifyP7), {">=", 1.8});
    // OpenSSL's own verification of a message each thread decoded once: the
    // scaling its per-call algorithm fetches and shared objects allow.
    scaling("(reference) `PKCS7_verify` (NOVERIFY) of a decoded message, 2 threads vs 1 thread",
            op(&Ops::refVerifyP7Decoded));

    signingtest::SoftTokens::use(g_tokens->rsa);
    cost("`ZIRSignP7` (detached, no time-stamp) vs `PKCS7_sign`, RSA 2048, 1 KiB", &Ops::oursSignP7,
         &Ops::refSignP7, {"<=", 1.15});

    rate("Base64 encode 1 MiB (`CBase64::Encode`) vs `EVP_EncodeBlock`", &Ops::oursEncode, &Ops::refEncode);
    rate("Base64 decode 1 MiB, strict (API arguments) vs `EVP_DecodeBlock`", &Ops::oursStrictDecode,
         &Ops::refDecode);
    rate("Base64 decode 1 MiB (`CBase64::Decode`) vs `EVP_DecodeBlock`", &Ops::oursDecode, &Ops::refDecode);

    const std::string rss = "RSS growth from 100 to 10,000 signatures (`ZIRSignSeal` vs OpenSSL SM2 sign)";
    if (Want(rss)) {
        signingtest::SoftTokens::use(g_tokens->sm2);
        const long ours = rssGrowth(op(&Ops::oursSeal));
        const long ref = rssGrowth(op(&Ops::refSeal));
        char a[48], b[48];
        std::snprintf(a, sizeof a, "%+ld KiB (RSS %ld KiB)", ours, rssKiB());
        std::snprintf(b, sizeof b, "%+ld KiB", ref);
        Row(rss, a, b, "", ours <= 1024 ? "≤ +1 MiB met" : "≤ +1 MiB NOT MET");
    }
}

} // namespace

int main(int argc, char** argv)
{
    setenv("ZIR_TIMESTAMP", "0", 1);
    setenv("ZIR_USB_LISTENER", "0", 1);
    setenv("ZIR_LOG_LEVEL", "ERROR", 1);
    if (!std::getenv("ZIR_LOG_FILE"))
        setenv("ZIR_LOG_FILE", "/tmp/zir_bench_signing.log", 1);
    bool ratios = false;
    std::string profile;
    for (int i = 1; i < argc; ++i) {
        ratios = ratios || std::strcmp(argv[i], "--ratios") == 0;
        if (std::strncmp(argv[i], "--profile=", 10) == 0)
            profile = argv[i] + 10;
    }
    signingtest::SoftTokens tokens;
    if (!tokens.make()) {
        std::fprintf(stderr, "token setup failed: %s\n", tokens.error.c_str());
        return 1;
    }
    g_tokens = &tokens;
    Ops ops;
    g_ops = &ops;
    int rc = 0;
    if (!profile.empty()) {
        rc = Profile(profile);
    } else if (ratios) {
        Ratios();
    } else {
        RegisterBenchmarks();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    UKeyManager::getInstance()->RemoveAll();
    return rc;
}
