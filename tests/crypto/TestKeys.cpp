/*
 * Test helpers that make software SM2 and RSA keys and self-signed certificates, and a SoftSigner
 * that answers the token key operations with a software key. SoftSigner counts its calls, records
 * the last input under a mutex, and fails every operation while fail is set. Tests use this to see
 * what a token was asked and how callers react to failure. OsslSm2Sign and OsslSm2Verify give
 * OpenSSL's own SM2 results to compare against, and the rest write files, run shell commands and
 * make random bytes.
 */
#include <mutex>

#include "tests/crypto/TestKeys.h"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "crypto/Sm2Verify.h"

namespace zir_test {

// Both generators return an empty pointer when key generation fails.
EvpPkeyPtr GenSm2() { return EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")); }

EvpPkeyPtr GenRsa(int bits)
{
    return EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

X509Ptr SelfSignedCert(EVP_PKEY* key, const std::string& cn, long serial)
{
    X509Ptr x(X509_new());
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    // Valid from now for 365 days.
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(x.get(), name);
    X509_set_pubkey(x.get(), key);
    // SM2 keys sign with SM3 and every other key with SHA-256.
    const EVP_MD* md = EVP_PKEY_is_a(key, "SM2") ? EVP_sm3() : EVP_sha256();
    // A failed signature gives null, and x frees the certificate built so far.
    if (X509_sign(x.get(), key, md) <= 0)
        return nullptr;
    return x;
}

SoftSigner::SoftSigner(EVP_PKEY* key, bool needsPadding) : m_needsPadding(needsPadding)
{
    // The signer takes its own reference, so the caller keeps and frees its key independently.
    EVP_PKEY_up_ref(key);
    m_key.reset(key);
}

CResult SoftSigner::RsaPrivateEncrypt(const ByteArray& in, ByteArray& out)
{
    // The count and the recorded input include calls that then fail.
    ++calls;
    {
        // Tokens are called from several threads at once in the thread tests.
        std::lock_guard<std::mutex> lock(lastInputMutex);
        lastInput = in;
    }
    CResult r;
    if (fail) {
        r = 1;
        return r;
    }
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(m_key.get(), nullptr));
    size_t len = 0;
    // With m_needsPadding set, the input is signed raw with RSA_NO_PADDING and must already be the
    // key's size; otherwise OpenSSL adds PKCS#1 v1.5 padding. The first sign call, with no output
    // buffer, only reports the size.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(),
                                     m_needsPadding ? RSA_NO_PADDING : RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &len, in.data(), static_cast<size_t>(in.length())) <= 0) {
        r = 1;
        return r;
    }
    // The buffer is sized from the first call, then trimmed to what the second call wrote.
    out.resize(static_cast<int>(len));
    if (EVP_PKEY_sign(ctx.get(), out.data(), &len, in.data(), static_cast<size_t>(in.length())) <=
        0) {
        r = 1;
        return r;
    }
    out.resize(static_cast<int>(len));
    return r;
}

CResult SoftSigner::Sm2SignDigest(const ByteArray& e32, ByteArray& der)
{
    ++calls;
    {
        // Tokens are called from several threads at once in the thread tests.
        std::lock_guard<std::mutex> lock(lastInputMutex);
        lastInput = e32;
    }
    CResult r;
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(m_key.get(), nullptr));
    size_t len = 0;
    // Exactly 32 bytes of e32 are signed, so it must hold at least 32; the result is a DER
    // signature whose length varies.
    if (fail || !ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &len, e32.data(), 32) <= 0) {
        r = 1;
        return r;
    }
    der.resize(static_cast<int>(len));
    if (EVP_PKEY_sign(ctx.get(), der.data(), &len, e32.data(), 32) <= 0) {
        r = 1;
        return r;
    }
    der.resize(static_cast<int>(len));
    return r;
}

namespace {

CResult softDecrypt(EVP_PKEY* key, bool rsa, const ByteArray& cipher, ByteArray& plain)
{
    // r starts at 1 so each early return reports failure; only full success returns a default
    // CResult with code 0.
    CResult r;
    r = 1;
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t len = 0;
    // RSA decryption uses PKCS#1 v1.5 padding; SM2 keeps its defaults.
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        (rsa && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &len, cipher.data(), static_cast<size_t>(cipher.length())) <= 0)
        return r;
    plain.resize(static_cast<int>(len));
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, cipher.data(), static_cast<size_t>(cipher.length())) <= 0) {
        // A failed decryption queues OpenSSL errors, which are cleared here so they do not reach
        // later checks.
        ERR_clear_error();
        return r;
    }
    plain.resize(static_cast<int>(len));
    return CResult();
}

} // namespace

CResult SoftSigner::RsaDecrypt(const ByteArray& cipher, ByteArray& plain)
{
    // Decryptions have their own count, separate from calls.
    ++decryptions;
    return fail ? CResult::Fail(1, "SoftSigner", "RsaDecrypt", 0, false)
                : softDecrypt(m_key.get(), true, cipher, plain);
}

CResult SoftSigner::Sm2Decrypt(const ByteArray& cipher, ByteArray& plain)
{
    ++decryptions;
    return fail ? CResult::Fail(1, "SoftSigner", "Sm2Decrypt", 0, false)
                : softDecrypt(m_key.get(), false, cipher, plain);
}

ByteArray OsslSm2Sign(EVP_PKEY* key, const ByteArray& msg, const char* id)
{
    EvpPkeyCtxPtr pctx(EVP_PKEY_CTX_new(key, nullptr));
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    if (id)
        EVP_PKEY_CTX_set1_id(pctx.get(), id, std::string(id).size());
    // pctx is declared before md, so it is destroyed after md. The context handed over by
    // EVP_MD_CTX_set_pkey_ctx is freed by pctx, not by md.
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    size_t len = 0;
    ByteArray sig;
    if (EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, key) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &len, msg.data(), msg.length()) != 1)
        return sig;
    sig.resize(static_cast<int>(len));
    if (EVP_DigestSign(md.get(), sig.data(), &len, msg.data(), msg.length()) != 1)
        return ByteArray();
    sig.resize(static_cast<int>(len));
    return sig;
}

bool OsslSm2Verify(EVP_PKEY* key, const ByteArray& msg, const ByteArray& sig, const char* id)
{
    EvpPkeyCtxPtr pctx(EVP_PKEY_CTX_new(key, nullptr));
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    if (id)
        EVP_PKEY_CTX_set1_id(pctx.get(), id, std::string(id).size());
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    bool ok = EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key) == 1 &&
              EVP_DigestVerify(md.get(), sig.data(), sig.length(), msg.data(), msg.length()) == 1;
    // Clearing the queue means a failed verification leaves no error behind for later checks.
    ERR_clear_error();
    return ok;
}

std::string TempDir()
{
    // The static makes the folder once per process and every call returns the same path. If
    // mkdtemp fails, /tmp itself is used.
    static std::string dir = [] {
        char tmpl[] = "/tmp/zir-crypto-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

void WriteFile(const std::string& path, const ByteArray& data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), data.length());
}

void WritePem(const std::string& path, X509* cert)
{
    BioPtr b(BIO_new_file(path.c_str(), "w"));
    PEM_write_bio_X509(b.get(), cert);
}

void WritePubPem(const std::string& path, EVP_PKEY* key)
{
    BioPtr b(BIO_new_file(path.c_str(), "w"));
    PEM_write_bio_PUBKEY(b.get(), key);
}

int RunCommand(const std::string& cmd)
{
    // Output is discarded. The value is std::system's raw status, a wait status on POSIX, so only
    // 0 plainly means success.
    int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    return rc;
}

ByteArray RandomBytes(int n)
{
    ByteArray b;
    b.resize(n);
    RAND_bytes(b.data(), n);
    return b;
}

} // namespace zir_test
