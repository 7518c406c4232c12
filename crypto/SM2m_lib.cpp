// Building and reading SM2 messages: content types, signers, recipients,
// certificates, the detached flag and the streaming hooks of the templates.
// Failures leave the message as it was before the failing step: new parts are
// built aside and only attached once complete.
#include "crypto/SM2m.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <utility>

#include "core/OsslPtr.h"
#include "crypto/CCrypto.h"

namespace {

// Maps the message's content-type object to a table id through its NID. A null message or a
// missing type gives 0, which SM2M_get_octet_string treats as a message of no known type.
int TypeId(const SM2M* m) { return m && m->type ? CCrypto::IdOfNid(OBJ_obj2nid(m->type)) : 0; }

// Turns a table id into its content-type object by way of its NID; SM2M_set_type uses it to mark
// the inner content of the encrypted forms as data.
ASN1_OBJECT* GmObject(int id) { return OBJ_nid2obj(CCrypto::GetNid(id)); }

using Sm2mPtr = OsslPtr<SM2M, SM2M_free>;
using SignerPtr = OsslPtr<SM2M_SIGNER_INFO, SM2M_SIGNER_INFO_free>;
using RecipPtr = OsslPtr<SM2M_RECIP_INFO, SM2M_RECIP_INFO_free>;
using AlgorPtr = OsslPtr<X509_ALGOR, X509_ALGOR_free>;

// Raises a PKCS7-library error with this file's name attached as extra data, so the error queue
// shows where it came from.
void RaiseP7(int reason) { ERR_raise_data(ERR_LIB_PKCS7, reason, "SM2m_lib"); }

// Copies the issuer name first, then the serial, and is true only if both succeed.
// ASN1_STRING_copy writes into an existing string, so ias->serial must already be allocated.
bool SetIssuerAndSerial(SM2M_ISSUER_AND_SERIAL* ias, X509* x509)
{
    return X509_NAME_set(&ias->issuer, X509_get_issuer_name(x509)) &&
           ASN1_STRING_copy(ias->serial, X509_get0_serialNumber(x509));
}

// Matching rule used to find a signer's certificate: the issuer name and the serial must both
// compare equal. A missing issuer, serial or structure never matches.
bool SameIssuerAndSerial(const SM2M_ISSUER_AND_SERIAL* ias, X509* x509)
{
    return ias && ias->issuer && ias->serial &&
           X509_NAME_cmp(ias->issuer, X509_get_issuer_name(x509)) == 0 &&
           ASN1_INTEGER_cmp(ias->serial, X509_get0_serialNumber(x509)) == 0;
}

// Returns the address of the certificate stack field, so callers can create the stack lazily. Only
// signed and signed-and-enveloped messages carry one; every other type gives null.
STACK_OF(X509) * *CertListOf(SM2M* m)
{
    switch (TypeId(m)) {
    case zir_gm::kMsgSigned:
        return m->d.sign ? &m->d.sign->cert : nullptr;
    case zir_gm::kMsgSignedAndEnveloped:
        return m->d.signed_and_enveloped ? &m->d.signed_and_enveloped->cert : nullptr;
    default:
        return nullptr;
    }
}

} // namespace

extern "C" {

// C entry points that expose CCrypto's table-id/NID mapping and the type lookup to C callers.
int zir_sm2m_nid(int table_id) { return CCrypto::GetNid(table_id); }
int zir_sm2m_table_id(int nid) { return CCrypto::IdOfNid(nid); }
int SM2M_type_id(const SM2M* m) { return TypeId(m); }

// Replaces m's type and content with a new, empty content of the given NID. Signed and
// signed-and-enveloped contents get version 1; enveloped, encrypted and key-exchange contents get
// version 0.
int SM2M_set_type(SM2M* m, int nid)
{
    if (!m)
        return 0;
    // The new content is built in a message of its own and swapped in at the
    // end, so a failure leaves `m` untouched and the old content is freed by
    // the templates (which know its type).
    Sm2mPtr fresh(SM2M_new());
    if (!fresh)
        return 0;
    // The type is set before any content is built, so that if a later step fails, freeing `fresh`
    // releases its union according to a type that matches it.
    fresh->type = OBJ_nid2obj(nid);
    switch (CCrypto::IdOfNid(nid)) {
    case zir_gm::kMsgSigned:
        if (!(fresh->d.sign = SM2M_SIGNED_new()) || !ASN1_INTEGER_set(fresh->d.sign->version, 1))
            return 0;
        break;
    case zir_gm::kMsgData:
        if (!(fresh->d.data = ASN1_OCTET_STRING_new()))
            return 0;
        break;
    case zir_gm::kMsgSignedAndEnveloped:
        if (!(fresh->d.signed_and_enveloped = SM2M_SIGN_ENVELOPE_new()) ||
            !ASN1_INTEGER_set(fresh->d.signed_and_enveloped->version, 1))
            return 0;
        fresh->d.signed_and_enveloped->enc_data->content_type = GmObject(zir_gm::kMsgData);
        break;
    case zir_gm::kMsgEnveloped:
        if (!(fresh->d.enveloped = SM2M_ENVELOPE_new()) ||
            !ASN1_INTEGER_set(fresh->d.enveloped->version, 0))
            return 0;
        fresh->d.enveloped->enc_data->content_type = GmObject(zir_gm::kMsgData);
        break;
    case zir_gm::kMsgEncrypted:
        if (!(fresh->d.encrypted = SM2M_ENCRYPT_new()) ||
            !ASN1_INTEGER_set(fresh->d.encrypted->version, 0))
            return 0;
        fresh->d.encrypted->enc_data->content_type = GmObject(zir_gm::kMsgData);
        break;
    // The key-exchange type is held in the digest structure, which is also the field that
    // SM2M_set_digest and SM2M_set_content use for it.
    case zir_gm::kMsgKeyExchange:
        if (!(fresh->d.digest = SM2M_DIGEST_new()) ||
            !ASN1_INTEGER_set(fresh->d.digest->version, 0))
            return 0;
        break;
    default:
        // Clears the type so that freeing `fresh` does not read its empty union as content of some
        // type.
        fresh->type = nullptr;
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
        return 0;
    }
    // Type and union pointer are swapped together, so each message's type still matches its
    // content; the Sm2mPtr then frees the old pair now held by `fresh`.
    std::swap(fresh->type, m->type);
    std::swap(fresh->d.ptr, m->d.ptr);
    return 1;
}

// Attaches `any` as m's content under any NID, without checking that it is a known type. `any` is
// taken over only on success; on failure it stays with the caller.
int SM2M_set0_type_other(SM2M* m, int nid, ASN1_TYPE* any)
{
    if (!m || !any)
        return 0;
    ASN1_OBJECT* obj = OBJ_nid2obj(nid);
    if (!obj)
        return 0;
    m->type = obj;
    m->d.other = any;
    return 1;
}

// Takes ownership of `inner` as the contents of a signed or key-exchange message, freeing the
// previous contents first. Other types refuse, and `inner` stays with the caller.
int SM2M_set_content(SM2M* m, SM2M* inner)
{
    switch (TypeId(m)) {
    case zir_gm::kMsgSigned:
        SM2M_free(m->d.sign->contents);
        m->d.sign->contents = inner;
        return 1;
    case zir_gm::kMsgKeyExchange:
        SM2M_free(m->d.digest->contents);
        m->d.digest->contents = inner;
        return 1;
    default:
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
        return 0;
    }
}

// Builds a typed inner content and attaches it. If any step fails, the Sm2mPtr frees the partly
// built inner content, and m keeps its old contents, because SM2M_set_content frees them only on
// success.
int SM2M_content_new(SM2M* m, int nid)
{
    Sm2mPtr inner(SM2M_new());
    if (!inner || !SM2M_set_type(inner.get(), nid) || !SM2M_set_content(m, inner.get()))
        return 0;
    inner.release(); // owned by m
    return 1;
}

// Works only on signed messages; the trailing char* argument is ignored.
long SM2M_ctrl(SM2M* m, int cmd, long arg, char*)
{
    if (TypeId(m) != zir_gm::kMsgSigned || !m->d.sign) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_OPERATION_NOT_SUPPORTED_ON_THIS_TYPE);
        return 0;
    }
    SM2M* inner = m->d.sign->contents;
    switch (cmd) {
    // A nonzero arg also drops the inner data octets so they are not encoded. The value is stored
    // and returned as given: arg 2 stores 2 and returns 2.
    case SM2M_OP_SET_DETACHED_SIGNATURE:
        m->detached = static_cast<int>(arg);
        if (arg && inner && TypeId(inner) == zir_gm::kMsgData) {
            ASN1_OCTET_STRING_free(inner->d.data);
            inner->d.data = nullptr;
        }
        return arg;
    case SM2M_OP_GET_DETACHED_SIGNATURE: {
        // Reports detached when there is no inner content or its content pointer is null, and
        // writes that answer into m->detached as well.
        const int detached = (!inner || !inner->d.ptr) ? 1 : 0;
        m->detached = detached;
        return detached;
    }
    default:
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNKNOWN_OPERATION);
        return 0;
    }
}

// Appends si to the signer list and records its digest algorithm in the message's digest list once
// per NID; for example, two SM3 signers leave a single SM3 entry. The message takes ownership of
// si only when the final push succeeds.
int SM2M_add_signer(SM2M* m, SM2M_SIGNER_INFO* si)
{
    STACK_OF(X509_ALGOR)** mdAlgs = nullptr;
    STACK_OF(SM2M_SIGNER_INFO)** signers = nullptr;
    switch (TypeId(m)) {
    case zir_gm::kMsgSigned:
        mdAlgs = &m->d.sign->md_algs;
        signers = &m->d.sign->signer_info;
        break;
    case zir_gm::kMsgSignedAndEnveloped:
        mdAlgs = &m->d.signed_and_enveloped->md_algs;
        signers = &m->d.signed_and_enveloped->signer_info;
        break;
    default:
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
        return 0;
    }
    if (!si || !si->digest_alg)
        return 0;
    const int nid = OBJ_obj2nid(si->digest_alg->algorithm);
    bool present = false;
    for (int i = 0; i < sk_X509_ALGOR_num(*mdAlgs); ++i)
        if (OBJ_obj2nid(sk_X509_ALGOR_value(*mdAlgs, i)->algorithm) == nid)
            present = true;
    if (!present) {
        AlgorPtr alg(X509_ALGOR_new());
        // Digest algorithm entries carry an explicit NULL parameter.
        if (!alg || !X509_ALGOR_set0(alg.get(), OBJ_nid2obj(nid), V_ASN1_NULL, nullptr))
            return 0;
        // Both stacks are created on first use, since the content may hold them as null.
        if (!*mdAlgs && !(*mdAlgs = sk_X509_ALGOR_new_null()))
            return 0;
        if (!sk_X509_ALGOR_push(*mdAlgs, alg.get()))
            return 0;
        alg.release();
    }
    if (!*signers && !(*signers = sk_SM2M_SIGNER_INFO_new_null()))
        return 0;
    // The push returns the new element count, so a result above 0 means success.
    return sk_SM2M_SIGNER_INFO_push(*signers, si) > 0;
}

// Adds a reference, not a copy: the count is raised before the push and dropped again if the push
// fails, so the caller keeps its own reference in every case.
int SM2M_add_certificate(SM2M* m, X509* x509)
{
    STACK_OF(X509)** list = CertListOf(m);
    if (!list || !x509) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
        return 0;
    }
    if (!*list && !(*list = sk_X509_new_null()))
        return 0;
    X509_up_ref(x509);
    if (!sk_X509_push(*list, x509)) {
        X509_free(x509);
        return 0;
    }
    return 1;
}

// Same reference rule as for certificates; only the two signed types hold CRLs.
int SM2M_add_crl(SM2M* m, X509_CRL* crl)
{
    STACK_OF(X509_CRL)** list = nullptr;
    if (TypeId(m) == zir_gm::kMsgSigned)
        list = &m->d.sign->crl;
    else if (TypeId(m) == zir_gm::kMsgSignedAndEnveloped)
        list = &m->d.signed_and_enveloped->crl;
    if (!list || !crl) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
        return 0;
    }
    if (!*list && !(*list = sk_X509_CRL_new_null()))
        return 0;
    X509_CRL_up_ref(crl);
    if (!sk_X509_CRL_push(*list, crl)) {
        X509_CRL_free(crl);
        return 0;
    }
    return 1;
}

// Fills si from the signing certificate, key and digest: version 1, issuer and serial, the digest
// algorithm with NULL parameters, and a signature algorithm looked up from the digest and key type
// pair.
int SM2M_SIGNER_INFO_set(SM2M_SIGNER_INFO* si, X509* x509, EVP_PKEY* pkey, const EVP_MD* md)
{
    if (!si || !x509 || !pkey || !md)
        return 0;
    if (!ASN1_INTEGER_set(si->version, 1) || !SetIssuerAndSerial(si->issuer_and_serial, x509))
        return 0;
    const int mdNid = EVP_MD_get_type(md);
    if (mdNid == NID_undef ||
        !X509_ALGOR_set0(si->digest_alg, OBJ_nid2obj(mdNid), V_ASN1_NULL, nullptr))
        return 0;
    // OpenSSL 3 keys name their type directly; SM2 keys are EVP_PKEY_SM2, so
    // SM3 + SM2 gives SM2-with-SM3. A key of another provider (a token key)
    // may have no legacy type: its name tells.
    int signNid = NID_undef;
    const int keyNid = EVP_PKEY_is_a(pkey, "SM2") ? NID_sm2 : EVP_PKEY_get_id(pkey);
    if (!OBJ_find_sigid_by_algs(&signNid, mdNid, keyNid) &&
        !OBJ_find_sigid_by_algs(&signNid, mdNid, EVP_PKEY_get_base_id(pkey))) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_SIGNING_NOT_SUPPORTED_FOR_THIS_KEY_TYPE);
        return 0;
    }
    // Unlike the digest algorithm, the signature algorithm is written with no parameters at all
    // (V_ASN1_UNDEF).
    if (!X509_ALGOR_set0(si->digest_enc_alg, OBJ_nid2obj(signNid), V_ASN1_UNDEF, nullptr))
        return 0;
    // The new reference is taken before the old one is released, so calling this again with the
    // same key never drops that key's count to zero.
    EVP_PKEY_up_ref(pkey);
    EVP_PKEY_free(si->pkey);
    si->pkey = pkey;
    return 1;
}

// With no digest given, uses the key's default digest NID. It then builds, fills and attaches a
// new signer, and returns a pointer borrowed from m.
SM2M_SIGNER_INFO* SM2M_add_signature(SM2M* m, X509* x509, EVP_PKEY* pkey, const EVP_MD* md)
{
    if (!md) {
        int def = NID_undef;
        if (!pkey || EVP_PKEY_get_default_digest_nid(pkey, &def) <= 0 ||
            !(md = EVP_get_digestbynid(def))) {
            ERR_raise(ERR_LIB_PKCS7, PKCS7_R_NO_DEFAULT_DIGEST);
            return nullptr;
        }
    }
    SignerPtr si(SM2M_SIGNER_INFO_new());
    if (!si || !SM2M_SIGNER_INFO_set(si.get(), x509, pkey, md) || !SM2M_add_signer(m, si.get()))
        return nullptr;
    return si.release(); // owned by m
}

// Hands out borrowed pointers; each output is optional and left untouched when null.
void SM2M_SIGNER_INFO_get0_algs(SM2M_SIGNER_INFO* si, EVP_PKEY** pk, X509_ALGOR** pdig,
                                X509_ALGOR** psig)
{
    if (!si)
        return;
    if (pk)
        *pk = si->pkey;
    if (pdig)
        *pdig = si->digest_alg;
    if (psig)
        *psig = si->digest_enc_alg;
}

// Only key-exchange messages carry a digest algorithm. For any other type it returns 1 and does
// nothing, so callers may call it on every message.
int SM2M_set_digest(SM2M* m, const EVP_MD* md)
{
    if (TypeId(m) != zir_gm::kMsgKeyExchange)
        return 1;
    if (!md || !m->d.digest)
        return 0;
    return X509_ALGOR_set0(m->d.digest->md, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL,
                           nullptr);
}

// Returns the signer stack borrowed from the content; other types or an empty content give null.
STACK_OF(SM2M_SIGNER_INFO) * SM2M_get_signer_info(SM2M* m)
{
    if (!m || !m->d.ptr)
        return nullptr;
    if (TypeId(m) == zir_gm::kMsgSigned)
        return m->d.sign->signer_info;
    if (TypeId(m) == zir_gm::kMsgSignedAndEnveloped)
        return m->d.signed_and_enveloped->signer_info;
    return nullptr;
}

// Searches only the signed message's own certificate list and returns the first certificate whose
// issuer and serial match, still owned by m.
X509* SM2M_cert_from_signer_info(SM2M* m, SM2M_SIGNER_INFO* si)
{
    if (TypeId(m) != zir_gm::kMsgSigned || !m->d.sign || !si)
        return nullptr;
    STACK_OF(X509)* certs = m->d.sign->cert;
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* x = sk_X509_value(certs, i);
        if (SameIssuerAndSerial(si->issuer_and_serial, x))
            return x;
    }
    return nullptr;
}

// Records the recipient's certificate with version 0, its issuer and serial, and id-ecPublicKey
// with NULL parameters as the key-encryption algorithm, whatever the certificate's key. The only
// key check is that a public key can be read. A reference to the certificate is kept in ri.
int SM2M_RECIP_INFO_set(SM2M_RECIP_INFO* ri, X509* x509)
{
    if (!ri || !x509)
        return 0;
    EVP_PKEY* pub = X509_get0_pubkey(x509);
    if (!pub) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_ENCRYPTION_NOT_SUPPORTED_FOR_THIS_KEY_TYPE);
        return 0;
    }
    if (!ASN1_INTEGER_set(ri->version, 0) || !SetIssuerAndSerial(ri->issuer_and_serial, x509) ||
        !X509_ALGOR_set0(ri->key_enc_algor, OBJ_nid2obj(NID_X9_62_id_ecPublicKey), V_ASN1_NULL,
                         nullptr))
        return 0;
    X509_up_ref(x509);
    X509_free(ri->cert);
    ri->cert = x509;
    return 1;
}

// Appends ri to the recipient list of an enveloped or signed-and-enveloped message, creating the
// list on first use; m owns ri only once the push succeeds.
int SM2M_add_recipient_info(SM2M* m, SM2M_RECIP_INFO* ri)
{
    STACK_OF(SM2M_RECIP_INFO)** list = nullptr;
    if (TypeId(m) == zir_gm::kMsgEnveloped)
        list = &m->d.enveloped->recipientinfo;
    else if (TypeId(m) == zir_gm::kMsgSignedAndEnveloped)
        list = &m->d.signed_and_enveloped->recipientinfo;
    if (!list || !ri) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
        return 0;
    }
    if (!*list && !(*list = sk_SM2M_RECIP_INFO_new_null()))
        return 0;
    return sk_SM2M_RECIP_INFO_push(*list, ri) > 0;
}

// Builds, fills and attaches a new recipient; the returned pointer is borrowed from m.
SM2M_RECIP_INFO* SM2M_add_recipient(SM2M* m, X509* x509)
{
    RecipPtr ri(SM2M_RECIP_INFO_new());
    if (!ri || !SM2M_RECIP_INFO_set(ri.get(), x509) || !SM2M_add_recipient_info(m, ri.get()))
        return nullptr;
    return ri.release(); // owned by m
}

void SM2M_RECIP_INFO_get0_alg(SM2M_RECIP_INFO* ri, X509_ALGOR** penc)
{
    if (ri && penc)
        *penc = ri->key_enc_algor;
}

// Stores the cipher pointer in the encrypted content. A cipher whose type is NID_undef is
// rejected, since it has no object identifier to record.
int SM2M_set_cipher(SM2M* m, const EVP_CIPHER* cipher)
{
    SM2M_ENC_CONTENT* ec = nullptr;
    if (TypeId(m) == zir_gm::kMsgEnveloped)
        ec = m->d.enveloped->enc_data;
    else if (TypeId(m) == zir_gm::kMsgSignedAndEnveloped)
        ec = m->d.signed_and_enveloped->enc_data;
    if (!ec) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
        return 0;
    }
    if (!cipher || EVP_CIPHER_get_type(cipher) == NID_undef) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_CIPHER_HAS_NO_OBJECT_IDENTIFIER);
        return 0;
    }
    ec->cipher = cipher;
    return 1;
}

// Works only for signed-and-enveloped messages. idx must lie in [0, recipient count): with two
// recipients, idx 2 gives null.
SM2M_ISSUER_AND_SERIAL* SM2M_get_issuer_and_serial(SM2M* m, int idx)
{
    if (TypeId(m) != zir_gm::kMsgSignedAndEnveloped || !m->d.signed_and_enveloped)
        return nullptr;
    STACK_OF(SM2M_RECIP_INFO)* rs = m->d.signed_and_enveloped->recipientinfo;
    if (idx < 0 || idx >= sk_SM2M_RECIP_INFO_num(rs))
        return nullptr;
    return sk_SM2M_RECIP_INFO_value(rs, idx)->issuer_and_serial;
}

// For each signer, searches the caller's certificates first, then, unless SM2M_NOINTERN is set,
// the message's own list. Returns a new stack of borrowed certificates in signer order; a single
// signer without a certificate fails the whole call.
STACK_OF(X509) * SM2M_get0_signers(SM2M* m, STACK_OF(X509)* certs, int flags)
{
    if (!m) {
        RaiseP7(PKCS7_R_INVALID_NULL_POINTER);
        return nullptr;
    }
    if (TypeId(m) != zir_gm::kMsgSigned || !m->d.sign) {
        RaiseP7(PKCS7_R_WRONG_CONTENT_TYPE);
        return nullptr;
    }
    STACK_OF(SM2M_SIGNER_INFO)* sinfos = m->d.sign->signer_info;
    if (sk_SM2M_SIGNER_INFO_num(sinfos) <= 0) {
        RaiseP7(PKCS7_R_NO_SIGNERS);
        return nullptr;
    }
    STACK_OF(X509)* out = sk_X509_new_null();
    if (!out) {
        RaiseP7(ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    for (int i = 0; i < sk_SM2M_SIGNER_INFO_num(sinfos); ++i) {
        SM2M_SIGNER_INFO* si = sk_SM2M_SIGNER_INFO_value(sinfos, i);
        X509* found = nullptr;
        for (int j = 0; !found && j < sk_X509_num(certs); ++j)
            if (SameIssuerAndSerial(si->issuer_and_serial, sk_X509_value(certs, j)))
                found = sk_X509_value(certs, j);
        if (!found && !(flags & SM2M_NOINTERN))
            found = SM2M_cert_from_signer_info(m, si);
        if (!found || !sk_X509_push(out, found)) {
            sk_X509_free(out); // borrowed certificates: free the list only
            RaiseP7(PKCS7_R_SIGNER_CERTIFICATE_NOT_FOUND);
            return nullptr;
        }
    }
    return out;
}

// Prepares the octet string that receives the content for indefinite-length output. It creates the
// string if absent, marks it NDEF, and returns the address of its data pointer as the boundary for
// the streaming encoder. A signed message qualifies only when its inner content is data.
int SM2M_stream(unsigned char*** boundary, SM2M* m)
{
    ASN1_OCTET_STRING** os = nullptr;
    switch (TypeId(m)) {
    case zir_gm::kMsgData:
        os = &m->d.data;
        break;
    case zir_gm::kMsgSignedAndEnveloped:
        os = &m->d.signed_and_enveloped->enc_data->enc_data;
        break;
    case zir_gm::kMsgEnveloped:
        os = &m->d.enveloped->enc_data->enc_data;
        break;
    case zir_gm::kMsgSigned:
        if (m->d.sign->contents && TypeId(m->d.sign->contents) == zir_gm::kMsgData)
            os = &m->d.sign->contents->d.data;
        break;
    default:
        break;
    }
    if (!os || !boundary)
        return 0;
    if (!*os && !(*os = ASN1_OCTET_STRING_new()))
        return 0;
    (*os)->flags |= ASN1_STRING_FLAG_NDEF;
    *boundary = &(*os)->data;
    return 1;
}

// Gives the data octets of a data message, or of a message with no known type whose ASN1_TYPE
// content is an octet string; anything else gives null.
ASN1_OCTET_STRING* SM2M_get_octet_string(SM2M* m)
{
    if (!m)
        return nullptr;
    if (TypeId(m) == zir_gm::kMsgData)
        return m->d.data;
    if (TypeId(m) == 0 && m->d.other && m->d.other->type == V_ASN1_OCTET_STRING)
        return m->d.other->value.octet_string;
    return nullptr;
}

// Finds the digest by the short name of the algorithm's NID and creates an md filter BIO for it.
// That BIO starts the chain if *pbio is null, or is appended to its end otherwise. Returns the
// chain head; on failure *pbio is unchanged and the BioPtr frees the new BIO.
BIO* SM2M_bio_add_digest(BIO** pbio, X509_ALGOR* alg)
{
    if (!pbio || !alg)
        return nullptr;
    const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(OBJ_obj2nid(alg->algorithm)));
    if (!md) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNKNOWN_DIGEST_TYPE);
        return nullptr;
    }
    BioPtr btmp(BIO_new(BIO_f_md()));
    if (!btmp || BIO_set_md(btmp.get(), md) <= 0)
        return nullptr;
    if (!*pbio)
        *pbio = btmp.release();
    else if (!BIO_push(*pbio, btmp.get()))
        return nullptr;
    else
        btmp.release(); // now part of the chain
    return *pbio;
}

// Walks the chain from bio, visiting each md BIO in turn, until one whose digest type or
// associated key type equals nid. It returns that BIO with *pmd set to its context; running off
// the end of the chain raises an error.
BIO* SM2M_find_digest(EVP_MD_CTX** pmd, BIO* bio, int nid)
{
    for (;;) {
        bio = BIO_find_type(bio, BIO_TYPE_MD);
        if (!bio) {
            ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNABLE_TO_FIND_MESSAGE_DIGEST);
            return nullptr;
        }
        BIO_get_md_ctx(bio, pmd);
        if (!*pmd)
            return nullptr;
        const EVP_MD* md = EVP_MD_CTX_get0_md(*pmd);
        if (md && (EVP_MD_get_type(md) == nid || EVP_MD_get_pkey_type(md) == nid))
            return bio;
        bio = BIO_next(bio);
    }
}

// Template callbacks for streamed (indefinite-length) and detached output.
int zir_sm2m_stream_pre(ASN1_VALUE** pval, ASN1_STREAM_ARG* sarg, int withStream)
{
    // When streaming, the octet string boundary is set up first. SM2M_dataInit then builds the
    // output chain over sarg->out, which is kept in ndef_bio for the post callback.
    SM2M* m = reinterpret_cast<SM2M*>(*pval);
    if (withStream && SM2M_stream(&sarg->boundary, m) != 1)
        return 0;
    sarg->ndef_bio = SM2M_dataInit(m, sarg->out);
    return sarg->ndef_bio != nullptr;
}

int zir_sm2m_stream_post(ASN1_VALUE** pval, ASN1_STREAM_ARG* sarg)
{
    // Completes the message using the chain that the pre callback built; a result above 0 from
    // SM2M_dataFinal counts as success.
    return SM2M_dataFinal(reinterpret_cast<SM2M*>(*pval), sarg->ndef_bio) > 0;
}

} // extern "C"
