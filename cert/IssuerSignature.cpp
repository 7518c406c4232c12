// Signature checks of revocation evidence (see IssuerSignature.h).
#include "cert/IssuerSignature.h"

#include <openssl/err.h>

#include <cstring>

#include "core/OsslPtr.h"
#include "core/utils.h"
#include "crypto/CCrypto.h"
#include "crypto/Sm2Verify.h"

namespace revocation {
namespace {

// Compares the dotted OID text with CCrypto's SM2-with-SM3 OID string. A null algorithm, object or
// OID string gives false, which sends the caller down the OpenSSL branch.
bool IsSm2WithSm3(const X509_ALGOR* alg)
{
    const ASN1_OBJECT* obj = nullptr;
    if (!alg)
        return false;
    X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    char text[64] = {0};
    const char* sm2Sm3 = CCrypto::OidOf(zir_gm::kSm2WithSm3);
    return obj && sm2Sm3 && OBJ_obj2txt(text, sizeof text, obj, 1) > 0 && std::strcmp(text, sm2Sm3) == 0;
}

// e = SM3(Z || tbs), Z over the default signer id; the signature is the DER
// ECDSA-Sig-Value in the BIT STRING (no unused bits).
bool Sm2Signed(const unsigned char* tbs, size_t tbsLen, const ASN1_STRING* sig, const EVP_PKEY* key)
{
    if (!tbs || !sig || ASN1_STRING_length(sig) <= 0)
        return false;
    // When the flags record 1 to 7 unused bits, the BIT STRING is not byte-aligned and cannot hold
    // the DER signature, so it is refused.
    if ((sig->flags & ASN1_STRING_FLAG_BITS_LEFT) && (sig->flags & 0x07))
        return false;
    Sm2KeyPtr ec = Sm2EcKeyFromPkey(key);
    if (!ec)
        return false;
    const EVP_MD* sm3 = EVP_sm3();
    uint8_t z[EVP_MAX_MD_SIZE];
    uint8_t e[EVP_MAX_MD_SIZE];
    unsigned int eLen = 0;
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    // Z is the SM3 digest of the signer id, the curve parameters and the public key; it is hashed
    // ahead of the signed bytes to form e.
    if (!md || !sm2_compute_z_digest(z, sm3, reinterpret_cast<const uint8_t*>(kSm2DefaultId), kSm2DefaultIdLen,
                                     ec.get()))
        return false;
    if (EVP_DigestInit_ex(md.get(), sm3, nullptr) != 1 ||
        EVP_DigestUpdate(md.get(), z, static_cast<size_t>(EVP_MD_get_size(sm3))) != 1 ||
        EVP_DigestUpdate(md.get(), tbs, tbsLen) != 1 || EVP_DigestFinal_ex(md.get(), e, &eLen) != 1)
        return false;
    return sm2_verify_der(ec.get(), e, eLen, ASN1_STRING_get0_data(sig),
                          static_cast<size_t>(ASN1_STRING_length(sig))) == 1;
}

bool IsSm2Key(const EVP_PKEY* key)
{
    return key && Sm2EcKeyFromPkey(key) != nullptr;
}

// The SM2 branch over already encoded bytes; n <= 0 means encoding failed.
bool Sm2SignedDer(int n, unsigned char* der, const ASN1_STRING* sig, const EVP_PKEY* key)
{
    // owned takes the buffer before n is checked, so it is released on every path, including n <=
    // 0 and a failed verification.
    OsslBytesPtr owned(der);
    return n > 0 && Sm2Signed(owned.get(), static_cast<size_t>(n), sig, key);
}

// Result of an OpenSSL verification, leaving no error behind.
bool Ok(int rc)
{
    // A failed OpenSSL verification leaves errors on the thread's queue; clearing them keeps them
    // out of a later, unrelated error report.
    ERR_clear_error();
    return rc == 1;
}

} // namespace

bool CertSignedBy(X509* cert, EVP_PKEY* key)
{
    if (!cert || !key)
        return false;
    const ASN1_BIT_STRING* sig = nullptr;
    const X509_ALGOR* alg = nullptr;
    X509_get0_signature(&sig, &alg, cert);
    if (IsSm2WithSm3(alg)) {
        unsigned char* der = nullptr;
        int n = i2d_re_X509_tbs(cert, &der);
        return Sm2SignedDer(n, der, sig, key);
    }
    // Because of the short-circuit, OpenSSL verifies, and Ok clears errors, only when the key is
    // not SM2.
    return !IsSm2Key(key) && Ok(X509_verify(cert, key));
}

bool CrlSignedBy(X509_CRL* crl, EVP_PKEY* key)
{
    if (!crl || !key)
        return false;
    const ASN1_BIT_STRING* sig = nullptr;
    const X509_ALGOR* alg = nullptr;
    X509_CRL_get0_signature(crl, &sig, &alg);
    if (IsSm2WithSm3(alg)) {
        unsigned char* der = nullptr;
        int n = i2d_re_X509_CRL_tbs(crl, &der);
        return Sm2SignedDer(n, der, sig, key);
    }
    return !IsSm2Key(key) && Ok(X509_CRL_verify(crl, key));
}

bool OcspResponseSignedBy(OCSP_BASICRESP* response, EVP_PKEY* key)
{
    if (!response || !key)
        return false;
    const X509_ALGOR* alg = OCSP_resp_get0_tbs_sigalg(response);
    const ASN1_OCTET_STRING* sig = OCSP_resp_get0_signature(response);
    const OCSP_RESPDATA* data = OCSP_resp_get0_respdata(response);
    if (!alg || !sig || !data)
        return false;
    if (IsSm2WithSm3(alg)) {
        unsigned char* der = nullptr;
        // For OCSP the signed part is ResponseData, encoded here from the parsed structure.
        int n = i2d_OCSP_RESPDATA(data, &der);
        return Sm2SignedDer(n, der, sig, key);
    }
    // ASN1_item_verify_ex checks sig over the DER of ResponseData under alg; the library context
    // and property query are null, which selects OpenSSL's defaults.
    return !IsSm2Key(key) && Ok(ASN1_item_verify_ex(ASN1_ITEM_rptr(OCSP_RESPDATA), alg, sig, data, nullptr, key,
                                                    nullptr, nullptr));
}

} // namespace revocation
