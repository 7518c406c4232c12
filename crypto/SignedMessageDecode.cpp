#include "crypto/SignedMessageDecode.h"

#include <openssl/err.h>
#include <openssl/pkcs7.h>

#include "crypto/CCrypto.h"
#include "crypto/SignedMessageTemplates.h"

namespace {

// Lists longer than any genuine message carries are refused before their
// certificates are looked at (the strict checks refuse them anyway).
constexpr int kMaxCertificates = 64;

// Decodes with a twin item; the result has its certificates as raw elements
// and is freed with that item until they are swapped in.
struct RawMessage {
    const ASN1_ITEM* item;
    ASN1_VALUE* value = nullptr;
    explicit RawMessage(const ASN1_ITEM* it) : item(it) {}
    ~RawMessage() { ASN1_item_free(value, item); }
    RawMessage(const RawMessage&) = delete;
    RawMessage& operator=(const RawMessage&) = delete;

    bool Decode(const unsigned char* der, long len)
    {
        if (!der || len <= 0)
            return false;
        const unsigned char* p = der;
        value = ASN1_item_d2i(nullptr, &p, len, item);
        return value && p == der + len;
    }
};

// Replaces a list of raw certificate elements by the cached certificates of
// their bytes. On failure the list is left as it was.
bool SwapInCertificates(STACK_OF(X509) * *list, std::vector<std::shared_ptr<const CachedCert>>* records)
{
    auto* raw = reinterpret_cast<STACK_OF(ASN1_TYPE)*>(*list);
    if (!raw)
        return true; // no certificates: the list stays absent, as decoded
    const int n = sk_ASN1_TYPE_num(raw);
    if (n > kMaxCertificates)
        return false;
    X509StackPtr certs(sk_X509_new_reserve(nullptr, n));
    if (!certs)
        return false;
    std::vector<std::shared_ptr<const CachedCert>> found;
    for (int i = 0; i < n; ++i) {
        const ASN1_TYPE* t = sk_ASN1_TYPE_value(raw, i);
        // A certificate is a SEQUENCE; the element holds its whole encoding.
        if (!t || t->type != V_ASN1_SEQUENCE || !t->value.sequence)
            return false;
        auto rec = CertCache::Instance().Get(t->value.sequence->data,
                                             static_cast<size_t>(t->value.sequence->length));
        if (!rec || !X509_up_ref(rec->x509.get()))
            return false;
        sk_X509_push(certs.get(), rec->x509.get()); // reserved: cannot fail
        found.push_back(std::move(rec));
    }
    sk_ASN1_TYPE_pop_free(raw, ASN1_TYPE_free);
    *list = certs.release();
    if (records)
        *records = std::move(found);
    return true;
}

} // namespace

const CachedCert* SignedSm2Message::Record(const X509* cert) const
{
    for (const auto& r : certs)
        if (r->x509.get() == cert)
            return r.get();
    return nullptr;
}

bool DecodeSignedSm2Message(const unsigned char* der, long len, SignedSm2Message& out)
{
    // The same bound on the whole message as d2i_SM2M_strict.
    if (len > 64L * 1024 * 1024)
        return false;
    RawMessage raw(ASN1_ITEM_rptr(ZIR_SM2M_RAWCERTS));
    if (!raw.Decode(der, len))
        return false;
    auto* m = reinterpret_cast<SM2M*>(raw.value);
    if (SM2M_type_id(m) != zir_gm::kMsgSigned || !m->d.sign)
        return false;
    std::vector<std::shared_ptr<const CachedCert>> records;
    if (!SwapInCertificates(&m->d.sign->cert, &records))
        return false;
    Sm2mPtr msg(m); // an ordinary SM2M from here on
    raw.value = nullptr;
    if (!Sm2mWithinStrictLimits(msg.get()))
        return false;
    out.msg = std::move(msg);
    out.certs = std::move(records);
    return true;
}

Pkcs7Ptr DecodeSignedPkcs7(const unsigned char* der, long len)
{
    RawMessage raw(ASN1_ITEM_rptr(ZIR_PKCS7_RAWCERTS));
    if (!raw.Decode(der, len))
        return nullptr;
    auto* p7 = reinterpret_cast<PKCS7*>(raw.value);
    if (!PKCS7_type_is_signed(p7) || !p7->d.sign)
        return nullptr;
    if (!SwapInCertificates(&p7->d.sign->cert, nullptr))
        return nullptr;
    Pkcs7Ptr out(p7); // an ordinary PKCS7 from here on
    raw.value = nullptr;
    // Algorithms are looked up in the context its certificates were decoded
    // in (the calling thread's); signer infos point at their message's
    // context, as d2i_PKCS7 leaves them.
    out->ctx.libctx = CertCache::Instance().LibCtx();
    STACK_OF(PKCS7_SIGNER_INFO)* signers = out->d.sign->signer_info;
    for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(signers); ++i)
        sk_PKCS7_SIGNER_INFO_value(signers, i)->ctx = &out->ctx;
    return out;
}
