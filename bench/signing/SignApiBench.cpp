// Signing API against OpenSSL doing the same work with a software key, in one
// run: seal signature vs raw SM2 sign, SM2 message verification vs OpenSSL's
// SM2 verify, PKCS#7 (no time-stamp) vs PKCS7_sign, Base64 vs EVP_EncodeBlock
// / EVP_DecodeBlock; then the RSS after 100 and after 10,000 seal signatures.
// The token is the software token, whose own SM2/RSA work is OpenSSL's.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "api/zir_sign.h"
#include "core/CBase64.h"
#include "core/OsslPtr.h"
#include "core/utils.h"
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

bool sm2Sign(EVP_PKEY* key, const std::string& data, std::string& sig)
{
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    EvpPkeyCtxPtr pctx(EVP_PKEY_CTX_new(key, nullptr));
    EVP_PKEY_CTX_set1_id(pctx.get(), kSm2DefaultId, kSm2DefaultIdLen);
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    size_t n = 80;
    sig.resize(n);
    if (EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, key) != 1 ||
        EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(&sig[0]), &n,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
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
           EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

void BM_ZIRSignSeal(benchmark::State& st)
{
    signingtest::SoftTokens::use(g_tokens->sm2);
    const std::string in = CBase64::Encode(kData);
    for (auto _ : st) {
        std::string sig;
        if (!ZIRSignSeal(in, sig))
            st.SkipWithError("ZIRSignSeal failed");
        benchmark::DoNotOptimize(sig);
    }
}

void BM_OpensslSm2Sign(benchmark::State& st)
{
    EvpPkeyPtr key = genKey("SM2");
    for (auto _ : st) {
        // The same shape of work as the API: Base64 in, sign, Base64 out.
        ByteArray data = CBase64::Decode(CBase64::Encode(kData));
        std::string sig;
        if (!sm2Sign(key.get(), data.toString(), sig))
            st.SkipWithError("sign failed");
        benchmark::DoNotOptimize(CBase64::Encode(sig));
    }
}

// An SM2 signed message over an SM3 digest, made with a software key, and
// its verification through the API vs OpenSSL's verify of the same signed
// attributes.
struct Sm2Message {
    std::string digestB64, msgB64, attrs, sig;
    EvpPkeyPtr key;
    X509Ptr cert;
};
Sm2Message makeMessage()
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
    SM2M_add1_attrib_digest(si, reinterpret_cast<const unsigned char*>(digest.data()), 32);
    SM2M_add0_attrib_signing_time(si, nullptr);
    SM2M_SIGNER_INFO_sign(si);
    unsigned char* der = nullptr;
    int n = i2d_SM2M(msg.get(), &der);
    m.msgB64 = CBase64::Encode(ByteArray(der, static_cast<unsigned long>(n)));
    OPENSSL_free(der);
    unsigned char* a = nullptr;
    n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &a, ASN1_ITEM_rptr(SM2M_ATTR_SIGN));
    m.attrs.assign(reinterpret_cast<char*>(a), static_cast<size_t>(n));
    OPENSSL_free(a);
    m.sig.assign(reinterpret_cast<char*>(si->enc_digest->data), static_cast<size_t>(si->enc_digest->length));
    m.digestB64 = CBase64::Encode(digest);
    return m;
}

void BM_ZIRVerifySM2Digest(benchmark::State& st)
{
    Sm2Message m = makeMessage();
    for (auto _ : st) {
        std::string cert;
        if (!ZIRVerifySM2Digest(m.digestB64, m.msgB64, cert))
            st.SkipWithError("verify failed");
    }
}

void BM_OpensslSm2Verify(benchmark::State& st)
{
    Sm2Message m = makeMessage();
    for (auto _ : st) {
        if (!sm2Verify(m.key.get(), m.attrs, m.sig))
            st.SkipWithError("verify failed");
    }
}

void BM_ZIRSignP7(benchmark::State& st)
{
    signingtest::SoftTokens::use(g_tokens->rsa);
    const std::string in = CBase64::Encode(kData);
    for (auto _ : st) {
        std::string sig;
        if (!ZIRSignP7(in, sig, 1))
            st.SkipWithError("ZIRSignP7 failed");
    }
}

void BM_OpensslPkcs7Sign(benchmark::State& st)
{
    EvpPkeyPtr key = genKey("RSA", 2048);
    X509Ptr cert = selfSigned(key.get(), EVP_sha256());
    for (auto _ : st) {
        BioPtr in(BIO_new_mem_buf(kData.data(), static_cast<int>(kData.size())));
        Pkcs7Ptr p7(PKCS7_sign(cert.get(), key.get(), nullptr, in.get(), PKCS7_BINARY | PKCS7_DETACHED));
        unsigned char* der = nullptr;
        int n = i2d_PKCS7(p7.get(), &der);
        OPENSSL_free(der);
        benchmark::DoNotOptimize(n);
    }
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

void BM_Base64Encode(benchmark::State& st)
{
    for (auto _ : st)
        benchmark::DoNotOptimize(CBase64::Encode(mib()));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * (1 << 20));
}

void BM_OpensslEncodeBlock(benchmark::State& st)
{
    std::string out(((1 << 20) + 2) / 3 * 4 + 1, '\0');
    for (auto _ : st)
        benchmark::DoNotOptimize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                                 reinterpret_cast<const unsigned char*>(mib().data()), 1 << 20));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * (1 << 20));
}

void BM_Base64Decode(benchmark::State& st)
{
    const std::string text = CBase64::Encode(mib());
    for (auto _ : st)
        benchmark::DoNotOptimize(CBase64::Decode(text));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * (1 << 20));
}

void BM_OpensslDecodeBlock(benchmark::State& st)
{
    const std::string text = CBase64::Encode(mib());
    std::string out(text.size(), '\0');
    for (auto _ : st)
        benchmark::DoNotOptimize(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                                 reinterpret_cast<const unsigned char*>(text.data()),
                                                 static_cast<int>(text.size())));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * (1 << 20));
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

void rssCheck()
{
    signingtest::SoftTokens::use(g_tokens->sm2);
    const std::string in = CBase64::Encode(std::string("rss"));
    auto run = [&](int n) {
        for (int i = 0; i < n; ++i) {
            std::string sig;
            ZIRSignSeal(in, sig);
        }
    };
    run(100);
    long after100 = rssKiB();
    run(10000 - 100);
    long after10000 = rssKiB();
    std::printf("RSS after 100 ZIRSignSeal: %ld KiB; after 10000: %ld KiB; growth %ld KiB (limit 1024)\n", after100,
                after10000, after10000 - after100);
}

} // namespace

BENCHMARK(BM_ZIRSignSeal);
BENCHMARK(BM_OpensslSm2Sign);
BENCHMARK(BM_ZIRVerifySM2Digest);
BENCHMARK(BM_OpensslSm2Verify);
BENCHMARK(BM_ZIRSignP7);
BENCHMARK(BM_OpensslPkcs7Sign);
BENCHMARK(BM_Base64Encode);
BENCHMARK(BM_OpensslEncodeBlock);
BENCHMARK(BM_Base64Decode);
BENCHMARK(BM_OpensslDecodeBlock);

int main(int argc, char** argv)
{
    setenv("ZIR_TIMESTAMP", "0", 1);
    setenv("ZIR_USB_LISTENER", "0", 1);
    setenv("ZIR_LOG_LEVEL", "ERROR", 1);
    if (!std::getenv("ZIR_LOG_FILE"))
        setenv("ZIR_LOG_FILE", "/tmp/zir_bench_signing.log", 1);
    signingtest::SoftTokens tokens;
    if (!tokens.make()) {
        std::fprintf(stderr, "token setup failed: %s\n", tokens.error.c_str());
        return 1;
    }
    g_tokens = &tokens;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    rssCheck();
    UKeyManager::getInstance()->RemoveAll();
    return 0;
}
