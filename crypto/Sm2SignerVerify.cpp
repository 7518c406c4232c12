#include "crypto/Sm2SignerVerify.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>

#include "crypto/CCrypto.h"
#include "crypto/Sm2Verify.h"

namespace {

// SM3 fetched once: the implicit fetch of EVP_sm3() on every digest goes
// through the method store and its locks.
const EVP_MD* Sm3()
{
    static const OsslPtr<EVP_MD, EVP_MD_free> md(EVP_MD_fetch(nullptr, "SM3", nullptr));
    return md.get();
}

// e = SM3(Z || attributes), the attributes encoded as the verifiers encode
// them (SET tag, stored order).
bool DigestOfAttributes(const CachedCert& cert, const SM2M_SIGNER_INFO* si, unsigned char e[32])
{
    unsigned char* abuf = nullptr;
    const int alen = ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(si->auth_attr), &abuf,
                                   ASN1_ITEM_rptr(SM2M_ATTR_VERIFY));
    OsslBytesPtr hold(abuf);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    unsigned int elen = 0;
    return alen > 0 && ctx && Sm3() && EVP_DigestInit_ex2(ctx.get(), Sm3(), nullptr) &&
           EVP_DigestUpdate(ctx.get(), cert.z, sizeof cert.z) &&
           EVP_DigestUpdate(ctx.get(), abuf, static_cast<size_t>(alen)) &&
           EVP_DigestFinal_ex(ctx.get(), e, &elen) && elen == 32;
}

} // namespace

int Sm2VerifySignerDigest(const unsigned char* digest, int digest_len, SM2M* m, SM2M_SIGNER_INFO* si,
                          const CachedCert& cert)
{
    const int type = SM2M_type_id(m);
    const bool signedType = type == zir_gm::kMsgSigned || type == zir_gm::kMsgSignedAndEnveloped;
    if (!cert.sm2 || !signedType || !si || !digest || digest_len <= 0 || sk_X509_ATTRIBUTE_num(si->auth_attr) <= 0)
        return SM2M_signatureVerify_Digest(digest, digest_len, m, si, cert.x509.get());
    // The message-digest attribute must be the given digest.
    const ASN1_OCTET_STRING* want = SM2M_digest_from_attributes(si->auth_attr);
    if (!want || want->length != digest_len || std::memcmp(want->data, digest, static_cast<size_t>(digest_len)) != 0)
        return -1;
    unsigned char e[32];
    if (!DigestOfAttributes(cert, si, e) || !si->enc_digest)
        return 0;
    const int ok = sm2_verify_der(cert.sm2.get(), e, sizeof e, si->enc_digest->data,
                                  static_cast<size_t>(si->enc_digest->length));
    ERR_clear_error();
    return ok == 1 ? 1 : -1;
}
