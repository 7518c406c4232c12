/*
 * Keeps a per-thread LRU cache of decoded certificates. On a hit, Get moves the entry to the front
 * of m_order. On a miss, Decode parses the bytes in the thread's library context, re-encodes them
 * and, for SM2 keys, prepares the key and Z for the default signer id. The result is then
 * inserted, and the oldest entry is evicted once there are more than kEntries. The m_index keys
 * are views into each entry's own der string, so an entry must leave m_index before its list node
 * is destroyed.
 */
#include "crypto/CertCache.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>

#include "core/utils.h"
#include "crypto/Sm2Verify.h"

namespace {

// The same test the message verifiers make before they verify with the SM2
// signer id (SM2m_doit.cpp).
bool IsSm2Key(const EVP_PKEY* pkey)
{
    return pkey && (EVP_PKEY_get_id(pkey) == EVP_PKEY_SM2 || EVP_PKEY_is_a(pkey, "SM2"));
}

std::shared_ptr<const CachedCert> Decode(OSSL_LIB_CTX* ctx, const unsigned char* der, size_t len)
{
    // d2i_X509 takes a long length, so anything above LONG_MAX is rejected before the cast.
    if (!der || len == 0 || len > static_cast<size_t>(LONG_MAX))
        return nullptr;
    auto c = std::make_shared<CachedCert>();
    const unsigned char* p = der;
    // Decoded into an object of the context, so its key lives there too.
    // A failed d2i_X509 frees the object and clears the pointer.
    X509* x = X509_new_ex(ctx, nullptr);
    const bool decoded = x && d2i_X509(&x, &p, static_cast<long>(len));
    c->x509.reset(x);
    // Trailing bytes make the input fail, so a cache key always equals one complete encoding.
    if (!decoded || p != der + len)
        return nullptr;
    c->der.assign(reinterpret_cast<const char*>(der), len);
    unsigned char* enc = nullptr;
    const int n = i2d_X509(c->x509.get(), &enc);
    OsslBytesPtr hold(enc);
    if (n <= 0)
        return nullptr;
    c->encoded.assign(reinterpret_cast<const char*>(enc), static_cast<size_t>(n));
    // Looking at the key must leave no errors behind for the caller.
    ERR_set_mark();
    const EVP_PKEY* pkey = X509_get0_pubkey(c->x509.get());
    if (IsSm2Key(pkey)) {
        c->sm2 = Sm2EcKeyFromPkey(pkey);
        // If Z cannot be computed, the key is dropped and the certificate is still returned, just
        // without the precomputed SM2 data.
        if (c->sm2 && !sm2_compute_z_digest(c->z, EVP_sm3(), reinterpret_cast<const uint8_t*>(kSm2DefaultId),
                                            kSm2DefaultIdLen, c->sm2.get()))
            c->sm2.reset();
    }
    ERR_pop_to_mark();
    return c;
}

} // namespace

CertCache& CertCache::Instance()
{
    thread_local CertCache cache;
    return cache;
}

std::shared_ptr<const CachedCert> CertCache::Get(const unsigned char* der, size_t len)
{
    // A null der gives an empty view; the lookup then misses, and Decode returns null for it.
    const std::string_view key(reinterpret_cast<const char*>(der), der ? len : 0);
    auto it = m_index.find(key);
    if (it != m_index.end()) {
        m_order.splice(m_order.begin(), m_order, it->second);
        return *it->second;
    }
    Entry fresh = Decode(m_ctx.get(), der, len);
    // Oversized certificates are still decoded and returned, but never stored.
    if (!fresh || len > kMaxCachedBytes)
        return fresh;
    m_order.push_front(fresh);
    m_index.emplace(std::string_view(fresh->der), m_order.begin());
    if (m_order.size() > kEntries) {
        // Erased from the index first, while the view's string still exists in the back entry.
        m_index.erase(std::string_view(m_order.back()->der));
        m_order.pop_back();
    }
    return fresh;
}

CertCache::ThreadContext::ThreadContext()
{
    ctx = OSSL_LIB_CTX_new();
    provider = ctx ? OSSL_PROVIDER_load(ctx, "default") : nullptr;
    // On failure ctx stays null, so decoding falls back to OpenSSL's default context.
    if (!provider) {
        OSSL_LIB_CTX_free(ctx);
        ctx = nullptr;
        ERR_clear_error();
    }
}

CertCache::ThreadContext::~ThreadContext()
{
    if (provider)
        OSSL_PROVIDER_unload(provider);
    OSSL_LIB_CTX_free(ctx);
}

void CertCache::Clear()
{
    m_index.clear();
    m_order.clear();
}
