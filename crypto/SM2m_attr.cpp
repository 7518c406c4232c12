// Signed and unsigned attributes of an SM2 signer info.
#include "crypto/SM2m.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include "core/OsslPtr.h"
#include "crypto/CCrypto.h"

namespace {

// Frees each attribute and then the stack.
void FreeAttrs(STACK_OF(X509_ATTRIBUTE) * sk) { sk_X509_ATTRIBUTE_pop_free(sk, X509_ATTRIBUTE_free); }

// Replaces an attribute with the same NID in place, else appends. On success
// the attribute owns `value`; on failure `value` is still the caller's (the
// list is made room for first, so nothing can fail after the attribute took
// the value).
int AddAttribute(STACK_OF(X509_ATTRIBUTE) * *sk, int nid, int atrtype, void* value)
{
    if (!sk || !value)
        return 0;
    // The list is created on the first add.
    if (!*sk && !(*sk = sk_X509_ATTRIBUTE_new_null()))
        return 0;
    if (!sk_X509_ATTRIBUTE_reserve(*sk, sk_X509_ATTRIBUTE_num(*sk) + 1))
        return 0;
    X509_ATTRIBUTE* attr = X509_ATTRIBUTE_create(nid, atrtype, value);
    if (!attr)
        return 0;
    // Only the first attribute with a matching NID is replaced, so the count stays the same.
    // Adding signingTime to [contentType, signingTime] swaps index 1 and keeps two entries.
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(*sk); ++i) {
        X509_ATTRIBUTE* old = sk_X509_ATTRIBUTE_value(*sk, i);
        if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(old)) == nid) {
            X509_ATTRIBUTE_free(old);
            sk_X509_ATTRIBUTE_set(*sk, i, attr);
            return 1;
        }
    }
    sk_X509_ATTRIBUTE_push(*sk, attr); // cannot fail: room reserved above
    return 1;
}

ASN1_TYPE* GetAttribute(const STACK_OF(X509_ATTRIBUTE) * sk, int nid)
{
    // Searching from -1 finds the first attribute with this NID.
    int idx = X509at_get_attr_by_NID(sk, nid, -1);
    if (idx < 0)
        return nullptr;
    // Returns the attribute's first value, which the list still owns; it is not a copy.
    return X509_ATTRIBUTE_get0_type(X509at_get_attr(sk, idx), 0);
}

int SetAttributes(STACK_OF(X509_ATTRIBUTE) * *dst, STACK_OF(X509_ATTRIBUTE) * src)
{
    // A deep copy leaves src with the caller. A null src gives a null copy, which clears dst.
    STACK_OF(X509_ATTRIBUTE)* copy = sk_X509_ATTRIBUTE_deep_copy(src, X509_ATTRIBUTE_dup,
                                                                 X509_ATTRIBUTE_free);
    // When the copy fails, dst is left untouched.
    if (!copy && src)
        return 0;
    FreeAttrs(*dst);
    *dst = copy;
    return 1;
}

} // namespace

extern "C" {

int SM2M_add_signed_attribute(SM2M_SIGNER_INFO* si, int nid, int type, void* value)
{
    return si ? AddAttribute(&si->auth_attr, nid, type, value) : 0;
}

int SM2M_add_attribute(SM2M_SIGNER_INFO* si, int nid, int type, void* value)
{
    return si ? AddAttribute(&si->unauth_attr, nid, type, value) : 0;
}

ASN1_TYPE* SM2M_get_signed_attribute(const SM2M_SIGNER_INFO* si, int nid)
{
    return si ? GetAttribute(si->auth_attr, nid) : nullptr;
}

ASN1_TYPE* SM2M_get_attribute(const SM2M_SIGNER_INFO* si, int nid)
{
    return si ? GetAttribute(si->unauth_attr, nid) : nullptr;
}

int SM2M_set_signed_attributes(SM2M_SIGNER_INFO* si, STACK_OF(X509_ATTRIBUTE) * sk)
{
    return si ? SetAttributes(&si->auth_attr, sk) : 0;
}

int SM2M_set_attributes(SM2M_SIGNER_INFO* si, STACK_OF(X509_ATTRIBUTE) * sk)
{
    return si ? SetAttributes(&si->unauth_attr, sk) : 0;
}

int SM2M_add_attrib_content_type(SM2M_SIGNER_INFO* si, ASN1_OBJECT* coid)
{
    // Returns 0 when a content type is already present, where a plain add would replace it.
    if (!si || SM2M_get_signed_attribute(si, NID_pkcs9_contentType))
        return 0;
    // A null coid stands for the GM data object.
    if (!coid)
        coid = OBJ_nid2obj(CCrypto::GetNid(zir_gm::kMsgData));
    return SM2M_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, coid);
}

int SM2M_add0_attrib_signing_time(SM2M_SIGNER_INFO* si, ASN1_TIME* t)
{
    // A caller's t becomes the attribute's on success (add0); own holds only a time made here, for
    // the current moment.
    OsslPtr<ASN1_TIME, ASN1_TIME_free> own;
    if (!t) {
        own.reset(X509_gmtime_adj(nullptr, 0));
        if (!own)
            return 0;
        t = own.get();
    }
    if (!SM2M_add_signed_attribute(si, NID_pkcs9_signingTime, V_ASN1_UTCTIME, t))
        return 0;
    own.release(); // owned by the attribute
    return 1;
}

int SM2M_add1_attrib_digest(SM2M_SIGNER_INFO* si, const unsigned char* md, int mdlen)
{
    // The digest bytes are copied, so md stays the caller's.
    OsslPtr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> os(ASN1_OCTET_STRING_new());
    if (!os || !ASN1_STRING_set(os.get(), md, mdlen) ||
        !SM2M_add_signed_attribute(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, os.get()))
        return 0;
    os.release(); // owned by the attribute
    return 1;
}

int SM2M_add_attrib_smimecap(SM2M_SIGNER_INFO* si, STACK_OF(X509_ALGOR) * cap)
{
    unsigned char* der = nullptr;
    int len = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(cap), &der,
                            ASN1_ITEM_rptr(X509_ALGORS));
    // hold frees the DER buffer on every path; ASN1_STRING_set has copied it by then.
    OsslBytesPtr hold(der);
    if (len <= 0)
        return 0;
    OsslPtr<ASN1_STRING, ASN1_STRING_free> seq(ASN1_STRING_new());
    if (!seq || !ASN1_STRING_set(seq.get(), der, len) ||
        !SM2M_add_signed_attribute(si, NID_SMIMECapabilities, V_ASN1_SEQUENCE, seq.get()))
        return 0;
    seq.release();
    return 1;
}

STACK_OF(X509_ALGOR) * SM2M_get_smimecap(SM2M_SIGNER_INFO* si)
{
    ASN1_TYPE* cap = SM2M_get_signed_attribute(si, NID_SMIMECapabilities);
    if (!cap || cap->type != V_ASN1_SEQUENCE)
        return nullptr;
    // Decodes a new stack, which the caller must free; null when the attribute is missing or not a
    // SEQUENCE.
    const unsigned char* p = cap->value.sequence->data;
    return reinterpret_cast<STACK_OF(X509_ALGOR)*>(
        ASN1_item_d2i(nullptr, &p, cap->value.sequence->length, ASN1_ITEM_rptr(X509_ALGORS)));
}

int SM2M_simple_smimecap(STACK_OF(X509_ALGOR) * sk, int nid, int arg)
{
    OsslPtr<X509_ALGOR, X509_ALGOR_free> alg(X509_ALGOR_new());
    if (!sk || !alg)
        return 0;
    // A positive arg becomes an INTEGER parameter, such as 128; otherwise the algorithm carries no
    // parameter.
    if (arg > 0) {
        OsslPtr<ASN1_INTEGER, ASN1_INTEGER_free> n(ASN1_INTEGER_new());
        if (!n || !ASN1_INTEGER_set(n.get(), arg) ||
            !X509_ALGOR_set0(alg.get(), OBJ_nid2obj(nid), V_ASN1_INTEGER, n.get()))
            return 0;
        n.release();
    } else if (!X509_ALGOR_set0(alg.get(), OBJ_nid2obj(nid), V_ASN1_UNDEF, nullptr)) {
        return 0;
    }
    // If the push fails, alg is still owned here and freed.
    if (!sk_X509_ALGOR_push(sk, alg.get()))
        return 0;
    alg.release();
    return 1;
}

ASN1_OCTET_STRING* SM2M_digest_from_attributes(STACK_OF(X509_ATTRIBUTE) * sk)
{
    ASN1_TYPE* t = GetAttribute(sk, NID_pkcs9_messageDigest);
    if (!t || t->type != V_ASN1_OCTET_STRING)
        return nullptr;
    // Points into the attribute rather than copying, so it lives only as long as the list.
    return t->value.octet_string;
}

} // extern "C"
