/*
 * Builds PKCS#7 SignedData whose RSA signature is made by a token-bound key, and reads or extends
 * the DER of such messages. startDraft fills a Draft with what both signing paths share: the bound
 * key, the signed type, one signer info and the signer certificate followed by its chain.
 * SignDigest then adds the signed attributes itself and signs the signer info directly. SignData
 * streams the content through PKCS7_dataInit and lets PKCS7_dataFinal add the attributes and sign.
 * SignatureValue and AddTimeStampToken go through decodeSigned, and every path encodes with toDer;
 * each call uses its own Draft, so calls share no state.
 */
#include "crypto/Pkcs7Signer.h"

#include <openssl/err.h>
#include <openssl/pkcs7.h>

#include "core/OsslPtr.h"
#include "crypto/TokenKeyBinding.h"

namespace pkcs7_signing {

namespace {

// A SignedData with the signer's key bound to the token, one signer info and
// the signer's certificate followed by its chain.
struct Draft {
    EvpPkeyPtr key;
    Pkcs7Ptr p7;
    PKCS7_SIGNER_INFO* si = nullptr;  // owned by p7
};

Step startDraft(const TokenSigner& signer, const EVP_MD* md, Draft& d)
{
    // A null bound key, or a message that cannot be made, ends in kCreate before any signer is
    // added.
    d.key = BindTokenRsaKey(signer.cert, signer.ops);
    d.p7.reset(PKCS7_new());
    if (!d.key || !d.p7 || !PKCS7_set_type(d.p7.get(), NID_pkcs7_signed))
        return Step::kCreate;
    // Records md as the signer's digest algorithm and adds it to the message's digest list; the
    // returned signer info belongs to p7.
    d.si = PKCS7_add_signature(d.p7.get(), signer.cert, d.key.get(), md);
    if (!d.si)
        return Step::kAddSigner;
    if (PKCS7_add_certificate(d.p7.get(), signer.cert) != 1)
        return Step::kAddSigner;
    for (X509* ca : signer.chain) {
        if (PKCS7_add_certificate(d.p7.get(), ca) != 1)
            return Step::kAddSigner;
    }
    return Step::kOk;
}

bool addContentType(PKCS7_SIGNER_INFO* si)
{
    // The contentType attribute is always id-data.
    return PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data)) == 1;
}

// messageDigest := digest; the attribute takes the octet string on success.
bool addMessageDigest(PKCS7_SIGNER_INFO* si, const ByteArray& digest)
{
    ASN1_OCTET_STRING* md = ASN1_OCTET_STRING_new();
    // If adding the attribute fails, the octet string is still ours, so it is freed here.
    if (!md || !ASN1_OCTET_STRING_set(md, digest.data(), digest.length()) ||
        !PKCS7_add_signed_attribute(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, md)) {
        ASN1_OCTET_STRING_free(md);
        return false;
    }
    return true;
}

bool toDer(PKCS7* p7, ByteArray& out)
{
    unsigned char* der = nullptr;
    int n = i2d_PKCS7(p7, &der);
    if (n <= 0)
        return false;
    // Frees the buffer i2d allocated once its bytes have been copied into out.
    OsslBytesPtr owned(der);
    out = ByteArray(der, static_cast<unsigned long>(n));
    return true;
}

// A whole-input DER SignedData with at least one signer.
Pkcs7Ptr decodeSigned(const ByteArray& der, PKCS7_SIGNER_INFO** first)
{
    if (der.IsEmpty())
        return nullptr;
    const unsigned char* p = der.data();
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, der.length()));
    // d2i moves p past the object, so p must land exactly on the end: a 100-byte input holding a
    // 90-byte object is rejected.
    if (!p7 || p != der.data() + der.length() || !PKCS7_type_is_signed(p7.get()))
        return nullptr;
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
    if (sk_PKCS7_SIGNER_INFO_num(signers) <= 0)
        return nullptr;
    *first = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    return p7;
}

} // namespace

Step SignDigest(const TokenSigner& signer, const EVP_MD* md, const ByteArray& digest, ByteArray& der)
{
    Draft d;
    Step step = startDraft(signer, md, d);
    if (step != Step::kOk)
        return step;
    // An empty data content is made and then marked detached, so the output carries no content.
    if (!PKCS7_content_new(d.p7.get(), NID_pkcs7_data) || !PKCS7_set_detached(d.p7.get(), 1))
        return Step::kCreate;
    // A null time makes OpenSSL stamp the current time.
    if (!addContentType(d.si) || !addMessageDigest(d.si, digest) || !PKCS7_add0_attrib_signing_time(d.si, nullptr))
        return Step::kAddSigner;
    // The token signs the DER of the signed attributes.
    if (PKCS7_SIGNER_INFO_sign(d.si) != 1)
        return Step::kSign;
    return toDer(d.p7.get(), der) ? Step::kOk : Step::kFinal;
}

Step SignData(const TokenSigner& signer, const ByteArray& data, bool detached, ByteArray& der)
{
    Draft d;
    Step step = startDraft(signer, EVP_sha256(), d);
    if (step != Step::kOk)
        return step;
    if (!addContentType(d.si))
        return Step::kAddSigner;
    if (!PKCS7_content_new(d.p7.get(), NID_pkcs7_data))
        return Step::kCreate;
    // set-detached answers with the value it set, so 0 is no failure here.
    PKCS7_set_detached(d.p7.get(), detached ? 1 : 0);
    BioPtr chain(PKCS7_dataInit(d.p7.get(), nullptr));
    if (!chain)
        return Step::kDataInit;
    // Empty data skips the write, but the chain is still flushed so its digest is final.
    if ((data.length() > 0 && BIO_write(chain.get(), data.data(), data.length()) != data.length()) ||
        BIO_flush(chain.get()) != 1)
        return Step::kDataInit;
    // dataFinal adds messageDigest and signingTime and signs on the token.
    if (PKCS7_dataFinal(d.p7.get(), chain.get()) != 1)
        return Step::kFinal;
    return toDer(d.p7.get(), der) ? Step::kOk : Step::kFinal;
}

bool SignatureValue(const ByteArray& der, ByteArray& value)
{
    PKCS7_SIGNER_INFO* si = nullptr;
    Pkcs7Ptr p7 = decodeSigned(der, &si);
    if (!p7 || !si->enc_digest || si->enc_digest->length <= 0) {
        // Clears the error queue so a failed parse leaves no errors behind.
        ERR_clear_error();
        return false;
    }
    value = ByteArray(si->enc_digest->data, static_cast<unsigned long>(si->enc_digest->length));
    return true;
}

bool AddTimeStampToken(ByteArray& der, const ByteArray& token)
{
    PKCS7_SIGNER_INFO* si = nullptr;
    Pkcs7Ptr p7 = decodeSigned(der, &si);
    if (!p7 || token.IsEmpty())
        return false;
    ASN1_STRING* seq = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
    if (!seq || !ASN1_STRING_set(seq, token.data(), token.length()) ||
        !PKCS7_add_attribute(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, seq)) {
        ASN1_STRING_free(seq);
        return false;
    }
    ByteArray stamped;
    if (!toDer(p7.get(), stamped))
        return false;
    // der is replaced only after re-encoding succeeds, so every failure leaves it unchanged.
    der = stamped;
    return true;
}

} // namespace pkcs7_signing
