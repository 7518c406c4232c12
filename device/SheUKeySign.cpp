// SheUKey: the RSA PKCS#7 signatures built on the middleware's private-key
// operation, and the operations this kind refuses.
//
// The signer's key is the certificate's public key bound to this token
// (UsbKeyOps): OpenSSL pads the DigestInfo to a full block for this kind and
// hands it to EncryptDataByPrivKey. Every failure is a CResult with a
// last-error text, never an empty success.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "device/SheUKey.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include "core/LastError.h"
#include "core/OsslPtr.h"
#include "core/QLogger.h"
#include "crypto/TokenKeyBinding.h"
#include "device/Pkcs7Parts.h"
#include "device/SignerChain.h"
#include "device/UsbKeyOps.h"

namespace {

// Codes of the OpenSSL steps (the error table's PKCS#7 rows).
constexpr int kP7Create = 73;
constexpr int kP7AddSigner = 74;
constexpr int kP7DataInit = 75;
constexpr int kP7Final = 76;
constexpr int kNoCertificate = 57;

const char kNotSupported[] = "UKey不支持此功能";
const char kNotImplemented[] = "The method or operation is not implemented.";

// The failure of a PKCS#7 step of SignDigest: OpenSSL's reason text when
// its queue holds one, else the step's code. The queue is emptied.
CResult failDigestStep(int code, int line)
{
    const unsigned long e = ERR_peek_last_error();
    const char* reason = e ? ERR_reason_error_string(e) : nullptr;
    const std::string why = reason ? reason : "";
    ZLOG_ERROR("SheUKey SignDigest: OpenSSL step failed (code " << code << "): " << DrainOpensslErrors());
    if (why.empty())
        return CResult::Fail(code, "SheUKey", "SignDigest", line);
    CResult r = CResult::Fail(CRESULT_CUSTOMISED, "SheUKey", "SignDigest", line, false);
    r.SetCustomizedMessage(why.c_str());
    g_USBLastError = r.GetErrorMsg();
    return r;
}

CResult failDataStep(int code, int line)
{
    ZLOG_ERROR("SheUKey SignData: OpenSSL step failed (code " << code << "): " << DrainOpensslErrors());
    return CResult::Fail(code, "SheUKey", "SignData", line);
}

// The digest named by the certificate's signature algorithm
// (sha256WithRSAEncryption gives SHA-256).
const EVP_MD* certificateDigest(X509* cert)
{
    int mdNid = NID_undef;
    if (!OBJ_find_sigid_algs(X509_get_signature_nid(cert), &mdNid, nullptr) || mdNid == NID_undef)
        return nullptr;
    return EVP_get_digestbynid(mdNid);
}

} // namespace

CResult SheUKey::SignDigest(ByteArray digest, ByteArray& signature)
{
    auto lock = Guard();
    if (!m_isInit)
        return CResult::Fail(25, "SheUKey", "SignDigest", 180);
    if (!m_x509 || !m_certInfo)
        return CResult::Fail(kNoCertificate, "SheUKey", "SignDigest", 182);
    ERR_clear_error();
    const EVP_MD* md = certificateDigest(m_x509);
    if (!md)
        return failDigestStep(kP7Create, 186);
    if (digest.length() != EVP_MD_get_size(md)) {
        CResult r = CResult::Fail(CRESULT_CUSTOMISED, "SheUKey", "SignDigest", 189, false);
        r.SetCustomizedMessage("digist length is not properly");
        g_USBLastError = r.GetErrorMsg();
        return r;
    }
    EvpPkeyPtr key = BindTokenRsaKey(m_x509, std::make_shared<UsbKeyOps>(*this));
    Pkcs7Ptr p7(PKCS7_new());
    if (!key || !p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_signed) ||
        !PKCS7_content_new(p7.get(), NID_pkcs7_data) || !PKCS7_set_detached(p7.get(), 1))
        return failDigestStep(kP7Create, 197);
    PKCS7_SIGNER_INFO* si = PKCS7_add_signature(p7.get(), m_x509, key.get(), md);
    if (!si)
        return failDigestStep(kP7AddSigner, 200);
    if (!AddSignerChain(*m_certInfo, [&](X509* c) { return PKCS7_add_certificate(p7.get(), c) == 1; }))
        return failDigestStep(kP7AddSigner, 202);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    if (!value || !ASN1_OCTET_STRING_set(value, digest.data(), digest.length()) ||
        !PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data))) {
        ASN1_OCTET_STRING_free(value);
        return failDigestStep(kP7AddSigner, 207);
    }
    if (!PKCS7_add_signed_attribute(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, value)) {
        ASN1_OCTET_STRING_free(value);
        return failDigestStep(kP7AddSigner, 211);
    }
    if (!PKCS7_add0_attrib_signing_time(si, nullptr))
        return failDigestStep(kP7AddSigner, 214);
    if (PKCS7_SIGNER_INFO_sign(si) != 1)
        return failDigestStep(1, 216);
    AddTimeStampAttribute(si);
    ByteArray out;
    if (!Pkcs7ToDer(p7.get(), out))
        return failDigestStep(kP7Final, 220);
    ERR_clear_error();
    signature = out;
    return CResult();
}

CResult SheUKey::SignData(ByteArray data, ByteArray& signature, int detached)
{
    auto lock = Guard();
    if (!m_x509 || !m_certInfo)
        return CResult::Fail(kNoCertificate, "SheUKey", "SignData", 230);
    ERR_clear_error();
    EvpPkeyPtr key = BindTokenRsaKey(m_x509, std::make_shared<UsbKeyOps>(*this));
    Pkcs7Ptr p7(PKCS7_new());
    if (!key || !p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_signed))
        return failDataStep(kP7Create, 235);
    PKCS7_SIGNER_INFO* si = PKCS7_add_signature(p7.get(), m_x509, key.get(), EVP_sha256());
    if (!si || !PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data)))
        return failDataStep(kP7AddSigner, 238);
    if (!AddSignerChain(*m_certInfo, [&](X509* c) { return PKCS7_add_certificate(p7.get(), c) == 1; }))
        return failDataStep(kP7AddSigner, 240);
    if (!PKCS7_content_new(p7.get(), NID_pkcs7_data))
        return failDataStep(kP7Create, 242);
    // set-detached answers with the value it set, so 0 is no failure here.
    PKCS7_set_detached(p7.get(), detached ? 1 : 0);
    BioPtr chain(PKCS7_dataInit(p7.get(), nullptr));
    if (!chain)
        return failDataStep(kP7DataInit, 247);
    if ((data.length() > 0 && BIO_write(chain.get(), data.data(), data.length()) != data.length()) ||
        BIO_flush(chain.get()) != 1)
        return failDataStep(kP7DataInit, 250);
    // dataFinal adds messageDigest and signingTime and signs on the token.
    if (PKCS7_dataFinal(p7.get(), chain.get()) != 1)
        return failDataStep(kP7Final, 253);
    AddTimeStampAttribute(si);
    ByteArray out;
    if (!Pkcs7ToDer(p7.get(), out))
        return failDataStep(kP7Final, 257);
    signature = out;
    return CResult();
}

// Raw and SM2 signatures are not offered by this kind's middleware: a
// refusal with a text, so the caller never takes an empty output for a
// signature.
CResult SheUKey::Sign(ByteArray&, ByteArray&)
{
    return Unsupported("Sign", 266, kNotSupported);
}

CResult SheUKey::SM2SignWithFormat(ByteArray&, ByteArray&)
{
    return Unsupported("SM2SignWithFormat", 271, kNotSupported);
}

CResult SheUKey::SM2SignDigest(ByteArray&, ByteArray&)
{
    return Unsupported("SM2SignDigest", 276, kNotSupported);
}

CResult SheUKey::SM2VerifyDigest(ByteArray&, ByteArray&)
{
    return Unsupported("SM2VerifyDigest", 281, kNotImplemented);
}

CResult SheUKey::SignSM2P7(ByteArray&, ByteArray&)
{
    return Unsupported("SignSM2P7", 286, kNotImplemented);
}

CResult SheUKey::VerifySM2P7(ByteArray&, ByteArray&)
{
    return Unsupported("VerifySM2P7", 291, kNotImplemented);
}

CResult SheUKey::DecryptRSAData(ByteArray&, ByteArray&, BOOL_T)
{
    return Unsupported("DecryptRSAData", 296, kNotImplemented);
}
