// Strict decoding of SM2 messages and SM2 ciphertexts from outside bytes.
// The generic template decoder accepts anything well-formed; here a message
// must also be exactly the given bytes, carry GM content types where the
// syntax needs them, and keep every list and field within sizes no genuine
// message comes near.
#include "crypto/SM2m.h"

#include <openssl/objects.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>

#include "core/OsslPtr.h"
#include "crypto/CCrypto.h"
#include "crypto/SignedMessageDecode.h"

namespace {

// Bound on the whole DER length, checked before any decoding is tried.
constexpr long kMaxMessage = 64L * 1024 * 1024;
constexpr int kMaxList = 64;       // signers, recipients, certificates, CRLs, digests
constexpr int kMaxAttributes = 32; // per signer
constexpr int kMaxSignature = 1024; // RSA-4096 is 512 bytes, SM2 DER at most 72
constexpr int kMaxEncKey = 1024;
constexpr int kMaxSerial = 64;
constexpr int kMaxCipherText = 1 << 20;

// The version must be present, encoded in at most two bytes, and lie between 0 and 5. For example,
// 1 passes, while 6 or a negative value fails the range test.
bool SmallVersion(const ASN1_INTEGER* v)
{
    if (!v)
        return false;
    const long n = ASN1_INTEGER_get(v);
    return v->length <= 2 && n >= 0 && n <= 5;
}

// An issuer-and-serial needs both its issuer and its serial, and a serial longer than 64 bytes is
// refused.
bool GoodIas(const SM2M_ISSUER_AND_SERIAL* ias)
{
    return ias && ias->issuer && ias->serial && ias->serial->length <= kMaxSerial;
}

bool GoodAlgs(const STACK_OF(X509_ALGOR) * algs)
{
    return sk_X509_ALGOR_num(algs) <= kMaxList;
}

// Every signer must carry a version, an issuer-and-serial, both algorithms and a signature of at
// most 1024 bytes. Either attribute list may be absent but may not hold more than 32 entries.
bool GoodSigners(const STACK_OF(SM2M_SIGNER_INFO) * sis)
{
    const int n = sk_SM2M_SIGNER_INFO_num(sis);
    if (n > kMaxList)
        return false;
    for (int i = 0; i < n; ++i) {
        const SM2M_SIGNER_INFO* si = sk_SM2M_SIGNER_INFO_value(sis, i);
        if (!SmallVersion(si->version) || !GoodIas(si->issuer_and_serial) || !si->digest_alg ||
            !si->digest_enc_alg || !si->enc_digest || si->enc_digest->length > kMaxSignature ||
            sk_X509_ATTRIBUTE_num(si->auth_attr) > kMaxAttributes ||
            sk_X509_ATTRIBUTE_num(si->unauth_attr) > kMaxAttributes)
            return false;
    }
    return true;
}

// Every recipient needs a version, an issuer-and-serial, a key-encryption algorithm and an
// encrypted key of at most 1024 bytes.
bool GoodRecipients(const STACK_OF(SM2M_RECIP_INFO) * ris)
{
    const int n = sk_SM2M_RECIP_INFO_num(ris);
    if (n > kMaxList)
        return false;
    for (int i = 0; i < n; ++i) {
        const SM2M_RECIP_INFO* ri = sk_SM2M_RECIP_INFO_value(ris, i);
        if (!SmallVersion(ri->version) || !GoodIas(ri->issuer_and_serial) ||
            !ri->key_enc_algor || !ri->enc_key || ri->enc_key->length > kMaxEncKey)
            return false;
    }
    return true;
}

// Compares GM ids obtained through CCrypto::IdOfNid, not raw NIDs, so the test does not depend on
// the NID this process assigned.
bool IsDataType(const ASN1_OBJECT* obj)
{
    return obj && CCrypto::IdOfNid(OBJ_obj2nid(obj)) == zir_gm::kMsgData;
}

// Encrypted content must be declared as message-data and must name its algorithm.
bool GoodEncContent(const SM2M_ENC_CONTENT* ec)
{
    return ec && IsDataType(ec->content_type) && ec->algorithm;
}

// Inner content of signed and key-exchange messages: data, possibly absent
// (detached).
bool GoodInner(const SM2M* inner)
{
    // The inner message itself must be present and typed as data; only its content may be absent.
    return inner && SM2M_type_id(inner) == zir_gm::kMsgData;
}

bool GoodMessage(const SM2M* m)
{
    // A null content pointer is refused first, so each branch below can dereference its union
    // member.
    if (!m || !m->d.ptr)
        return false;
    switch (SM2M_type_id(m)) {
    case zir_gm::kMsgData:
        return true;
    case zir_gm::kMsgSigned: {
        const SM2M_SIGNED* s = m->d.sign;
        return SmallVersion(s->version) && GoodAlgs(s->md_algs) && GoodInner(s->contents) &&
               sk_X509_num(s->cert) <= kMaxList && sk_X509_CRL_num(s->crl) <= kMaxList &&
               GoodSigners(s->signer_info);
    }
    case zir_gm::kMsgEnveloped: {
        const SM2M_ENVELOPE* e = m->d.enveloped;
        return SmallVersion(e->version) && GoodRecipients(e->recipientinfo) &&
               GoodEncContent(e->enc_data);
    }
    case zir_gm::kMsgSignedAndEnveloped: {
        const SM2M_SIGN_ENVELOPE* s = m->d.signed_and_enveloped;
        return SmallVersion(s->version) && GoodRecipients(s->recipientinfo) &&
               GoodAlgs(s->md_algs) && GoodEncContent(s->enc_data) &&
               sk_X509_num(s->cert) <= kMaxList && sk_X509_CRL_num(s->crl) <= kMaxList &&
               GoodSigners(s->signer_info);
    }
    case zir_gm::kMsgEncrypted:
        return SmallVersion(m->d.encrypted->version) &&
               GoodEncContent(m->d.encrypted->enc_data);
    // This type is laid out as SM2M_DIGEST. Its digest may not be longer than EVP_MAX_MD_SIZE.
    case zir_gm::kMsgKeyExchange: {
        const SM2M_DIGEST* d = m->d.digest;
        return SmallVersion(d->version) && d->md && GoodInner(d->contents) && d->digest &&
               d->digest->length <= EVP_MAX_MD_SIZE;
    }
    default:
        return false; // not a GM content type
    }
}

} // namespace

extern "C" {

// Returns a message the caller owns, or null. An out-of-range length returns before decoding and
// raises no error. A decoding failure, trailing bytes or a failed check raise one PKCS7-library
// error.
SM2M* d2i_SM2M_strict(const unsigned char* der, long len)
{
    if (!der || len <= 0 || len > kMaxMessage)
        return nullptr;
    const unsigned char* p = der;
    OsslPtr<SM2M, SM2M_free> m(d2i_SM2M(nullptr, &p, len));
    // Requiring p to reach der + len rejects trailing bytes. For example, a 100-byte message
    // followed by 2 more bytes leaves p at der + 100 while len is 102.
    if (!m || p != der + len || !GoodMessage(m.get())) {
        ERR_raise_data(ERR_LIB_PKCS7, ERR_R_UNSUPPORTED, "malformed or unsupported SM2 message");
        return nullptr;
    }
    return m.release();
}

SM2_Cipher* d2i_SM2_Cipher_strict(const unsigned char* der, long len)
{
    // The 256 bytes above the ciphertext limit leave room for x, y, the hash and the DER headers.
    if (!der || len <= 0 || len > kMaxCipherText + 256)
        return nullptr;
    const unsigned char* p = der;
    OsslPtr<SM2_Cipher, SM2_Cipher_free> c(d2i_SM2_Cipher(nullptr, &p, len));
    if (!c || p != der + len)
        return nullptr;
    // V_ASN1_INTEGER excludes negative coordinates. x and y may have at most 32 bytes each, the
    // hash must have exactly 32, and the ciphertext must be non-empty and at most 1 MiB.
    const bool ok = c->x->type == V_ASN1_INTEGER && c->y->type == V_ASN1_INTEGER &&
                    c->x->length <= 32 && c->y->length <= 32 && c->hash->length == 32 &&
                    c->cipher->length > 0 && c->cipher->length <= kMaxCipherText;
    // On failure c still owns the structure and frees it. Unlike d2i_SM2M_strict, this function
    // raises no error.
    return ok ? c.release() : nullptr;
}

} // extern "C"

// Gives the same checks to callers that decode with another item, such as DecodeSignedSm2Message.
bool Sm2mWithinStrictLimits(const SM2M* m) { return GoodMessage(m); }
