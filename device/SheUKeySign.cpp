// SheUKey: the RSA PKCS#7 signatures built on the middleware's private-key
// operation, and the operations this kind refuses.
//
// The messages are built on the crypto side (Pkcs7Signer.h) with the
// snapshot's certificate and chain; OpenSSL pads the DigestInfo to a full
// block for this kind (its vendor quirk) and hands it to EncryptDataByPrivKey,
// which takes the token's lock for that one operation. Every failure is a
// CResult with a last-error text, never an empty success.
#include "device/SheUKey.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "cert/CertSnapshot.h"
#include "core/LastError.h"
#include "core/OsslPtr.h"
#include "core/QLogger.h"
#include "crypto/Pkcs7Signer.h"
#include "device/UsbKeyOps.h"

namespace {

constexpr int kNoCertificate = 57;

const char kNotSupported[] = "UKey不支持此功能";
const char kNotImplemented[] = "The method or operation is not implemented.";

// The error table's PKCS#7 rows, by the step that failed.
int pkcs7Code(pkcs7_signing::Step step)
{
    switch (step) {
    case pkcs7_signing::Step::kCreate: return 73;
    case pkcs7_signing::Step::kAddSigner: return 74;
    case pkcs7_signing::Step::kSign: return 1;
    case pkcs7_signing::Step::kDataInit: return 75;
    default: return 76;
    }
}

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
    if (!m_isInit)
        return CResult::Fail(25, "SheUKey", "SignDigest", 180);
    auto cert = Certificate();
    if (!cert)
        return CResult::Fail(kNoCertificate, "SheUKey", "SignDigest", 182);
    ERR_clear_error();
    const EVP_MD* md = certificateDigest(cert->x509());
    if (!md)
        return failDigestStep(73, 186);
    if (digest.length() != EVP_MD_get_size(md)) {
        CResult r = CResult::Fail(CRESULT_CUSTOMISED, "SheUKey", "SignDigest", 189, false);
        r.SetCustomizedMessage("digist length is not properly");
        g_USBLastError = r.GetErrorMsg();
        return r;
    }
    ByteArray out;
    auto step = pkcs7_signing::SignDigest(SignerOf(*this, *cert), md, digest, out);
    if (step != pkcs7_signing::Step::kOk)
        return failDigestStep(pkcs7Code(step), 197);
    ERR_clear_error();
    signature = out;
    return CResult();
}

CResult SheUKey::SignData(ByteArray data, ByteArray& signature, int detached)
{
    auto cert = Certificate();
    if (!cert)
        return CResult::Fail(kNoCertificate, "SheUKey", "SignData", 230);
    ERR_clear_error();
    ByteArray out;
    auto step = pkcs7_signing::SignData(SignerOf(*this, *cert), data, detached != 0, out);
    if (step != pkcs7_signing::Step::kOk)
        return failDataStep(pkcs7Code(step), 235);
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
