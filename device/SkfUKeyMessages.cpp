// SkfUKey: signed messages built with OpenSSL over the token's key: PKCS#7
// SignedData with an RSA key (over a given SHA-256 digest, or over data) with
// the CA chain and an RFC 3161 time-stamp as unsigned attribute, and the SM2
// signed messages (SkfUKeySm2Messages.cpp).
//
// The signer's key is the certificate's public key bound to this token
// (UsbKeyOps), so OpenSSL's private-key operation runs on the token. Every
// OpenSSL failure ends the operation with a code, never with an empty
// success, and OpenSSL's error queue is drained into the log.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "device/SkfUKey.h"

#include <openssl/err.h>
#include <openssl/pkcs7.h>

#include <memory>

#include "core/LastError.h"
#include "core/OsslPtr.h"
#include "core/QLogger.h"
#include "crypto/TokenKeyBinding.h"
#include "device/Pkcs7Parts.h"
#include "device/SignerChain.h"
#include "device/UsbKeyOps.h"

namespace {

// Codes of the OpenSSL steps (the error table's PKCS#7 rows).
constexpr int kP7Create = 73;    // PKCS7运算失败
constexpr int kP7AddSigner = 74; // 签名时添加签名信息失败
constexpr int kP7DataInit = 75;  // PKCS7运算初始化失败
constexpr int kP7Final = 76;     // 数据序列化为PKCS7时失败
constexpr int kNoCertificate = 57; // 该容器无证书
constexpr int kSha256Len = 32;

CResult failP7(int code, const char* operation, int line)
{
    std::string pending = DrainOpensslErrors();
    ZLOG_ERROR(operation << ": OpenSSL step failed (code " << code << ")" << (pending.empty() ? "" : ": ")
                         << pending);
    return CResult::Fail(code, "SkfUKey", operation, line);
}

} // namespace

CResult SkfUKey::SignDigest(ByteArray digest, ByteArray& signature)
{
    auto lock = Guard();
    ZLOG_DEBUG("start SignDigest");
    if (!m_isInit)
        return CResult::Fail(25, "SkfUKey", "SignDigest", 339);
    if (digest.length() != kSha256Len) {
        CResult r = CResult::Fail(CRESULT_CUSTOMISED, "SkfUKey", "SignDigest", 343, false);
        r.SetCustomizedMessage("digest length is not properly");
        g_USBLastError = r.GetErrorMsg();
        return r;
    }
    // This operation does not read the certificate itself; without one
    // there is nothing to sign for.
    if (!m_x509 || !m_certInfo)
        return CResult::Fail(kNoCertificate, "SkfUKey", "SignDigest", 347);
    ERR_clear_error();
    EvpPkeyPtr key = BindTokenRsaKey(m_x509, std::make_shared<UsbKeyOps>(*this));
    Pkcs7Ptr p7(PKCS7_new());
    if (!key || !p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_signed) ||
        !PKCS7_content_new(p7.get(), NID_pkcs7_data) || !PKCS7_set_detached(p7.get(), 1))
        return failP7(kP7Create, "SignDigest", 352);
    PKCS7_SIGNER_INFO* si = PKCS7_add_signature(p7.get(), m_x509, key.get(), EVP_sha256());
    if (!si)
        return failP7(kP7AddSigner, "SignDigest", 356);
    if (!AddSignerChain(*m_certInfo, [&](X509* c) { return PKCS7_add_certificate(p7.get(), c) == 1; }))
        return failP7(kP7AddSigner, "SignDigest", 358);
    ASN1_OCTET_STRING* md = ASN1_OCTET_STRING_new();
    if (!md || !ASN1_OCTET_STRING_set(md, digest.data(), digest.length()) ||
        !PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data))) {
        ASN1_OCTET_STRING_free(md);
        return failP7(kP7AddSigner, "SignDigest", 363);
    }
    if (!PKCS7_add_signed_attribute(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, md)) {
        ASN1_OCTET_STRING_free(md);
        return failP7(kP7AddSigner, "SignDigest", 366);
    }
    if (!PKCS7_add0_attrib_signing_time(si, nullptr))
        return failP7(kP7AddSigner, "SignDigest", 369);
    ZLOG_DEBUG("start PKCS7_SIGNER_INFO_sign");
    if (PKCS7_SIGNER_INFO_sign(si) != 1)
        return failP7(1, "SignDigest", 372);
    AddTimeStampAttribute(si);
    ByteArray out;
    if (!Pkcs7ToDer(p7.get(), out))
        return failP7(kP7Final, "SignDigest", 377);
    signature = out;
    return CResult();
}

CResult SkfUKey::SignData(ByteArray data, ByteArray& signature, int detached)
{
    auto lock = Guard();
    if (!m_x509 || !m_certInfo) {
        CResult r = GetCertData();
        if (!r.ok())
            return r;
    }
    ERR_clear_error();
    EvpPkeyPtr key = BindTokenRsaKey(m_x509, std::make_shared<UsbKeyOps>(*this));
    Pkcs7Ptr p7(PKCS7_new());
    if (!key || !p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_signed))
        return failP7(kP7Create, "SignData", 405);
    PKCS7_SIGNER_INFO* si = PKCS7_add_signature(p7.get(), m_x509, key.get(), EVP_sha256());
    if (!si || !PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data)))
        return failP7(kP7AddSigner, "SignData", 409);
    if (!AddSignerChain(*m_certInfo, [&](X509* c) { return PKCS7_add_certificate(p7.get(), c) == 1; }))
        return failP7(kP7AddSigner, "SignData", 411);
    if (!PKCS7_content_new(p7.get(), NID_pkcs7_data))
        return failP7(kP7Create, "SignData", 414);
    // set-detached answers with the value it set, so 0 is no failure here.
    PKCS7_set_detached(p7.get(), detached ? 1 : 0);
    BioPtr chain(PKCS7_dataInit(p7.get(), nullptr));
    if (!chain)
        return failP7(kP7DataInit, "SignData", 417);
    if ((data.length() > 0 && BIO_write(chain.get(), data.data(), data.length()) != data.length()) ||
        BIO_flush(chain.get()) != 1)
        return failP7(kP7DataInit, "SignData", 420);
    // dataFinal adds messageDigest and signingTime and signs on the token.
    if (PKCS7_dataFinal(p7.get(), chain.get()) != 1)
        return failP7(kP7Final, "SignData", 423);
    AddTimeStampAttribute(si);
    ByteArray out;
    if (!Pkcs7ToDer(p7.get(), out))
        return failP7(kP7Final, "SignData", 427);
    signature = out;
    return CResult();
}
