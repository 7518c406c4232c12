// Certificates of signed messages, decoded once per distinct encoding.
//
// Decoding a certificate decodes its public key through OpenSSL 3's provider
// decoders, which costs about a third of an SM2 verification and takes locks
// that every thread contends for. Verifiers meet the same few signer
// certificates again and again, so the decoded certificate is kept, keyed by
// the exact bytes it was decoded from: a hit hands out the very object
// d2i_X509 made of those bytes, so what verification accepts and refuses does
// not change.
//
// Bounded: at most kEntries certificates of at most kMaxCachedBytes each
// (larger ones are decoded every time), least recently used out first.
//
// Threads: each thread has its own cache (Instance), freed when the thread
// ends, so nothing in it is shared: threads that verify side by side never
// touch the same certificate, key or lock, and the bound holds per thread.
#pragma once

#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "crypto/CryptoPtr.h"
#include "crypto/Sm2Verify.h"

struct CachedCert {
    std::string der;     // the bytes it was decoded from
    X509Ptr x509;        // d2i_X509 of exactly `der`, in the cache's library context
    std::string encoded; // i2d_X509 of x509: the certificate handed to callers
    // Software SM2 verification: the public key when it is an SM2 key (as
    // the message verifiers treat it), with Z for the default signer id.
    Sm2KeyPtr sm2;
    unsigned char z[32] = {0};
};

class CertCache {
public:
    static constexpr size_t kEntries = 16;
    static constexpr size_t kMaxCachedBytes = 64 * 1024;

    // The calling thread's cache.
    static CertCache& Instance();

    // The certificate encoded by exactly these bytes (nothing before or after
    // it); null when they are not one.
    std::shared_ptr<const CachedCert> Get(const unsigned char* der, size_t len);

    size_t Size() const { return m_order.size(); }
    void Clear();

    // The library context the cached certificates were decoded in: one per
    // thread with the default provider, so that the algorithm lookups of a
    // verification (digests, key and signature methods) touch no object that
    // another thread is counting references on. Null (OpenSSL's default
    // context) when it could not be made.
    OSSL_LIB_CTX* LibCtx() const { return m_ctx.get(); }

private:
    struct ThreadContext {
        ThreadContext();
        ~ThreadContext();
        OSSL_LIB_CTX* get() const { return ctx; }
        OSSL_LIB_CTX* ctx = nullptr;
        OSSL_PROVIDER* provider = nullptr;
    };
    using Entry = std::shared_ptr<const CachedCert>;
    // Declared first: the certificates decoded in it go before it does.
    ThreadContext m_ctx;
    std::list<Entry> m_order; // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> m_index; // views into the entries' der
};
