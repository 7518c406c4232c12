// SkfUKey: signed messages over the token's key. PKCS#7 SignedData with an
// RSA key (over a given SHA-256 digest, or over data) and the GM/T 0010 SM2
// signed messages (over data, or over a given SM3 digest) are built on the
// crypto side (Pkcs7Signer.h, Sm2MessageSigner.h) with the certificate
// snapshot's signer chain; the token only makes the private-key operation,
// under its lock, when the builder asks for it. No lock is held while a
// message is built, and nothing here talks to the network: the time-stamp of
// a PKCS#7 is added by the caller afterwards.
//
// Every OpenSSL failure ends the operation with a code, never with an empty
// success, and OpenSSL's error queue is drained into the log.
#include "device/SkfUKey.h"

#include <openssl/err.h>

#include "cert/CertSnapshot.h"
#include "core/LastError.h"
#include "core/OsslPtr.h"
#include "core/QLogger.h"
#include "crypto/Engine.h"
#include "crypto/Pkcs7Signer.h"
#include "crypto/Sm2MessageSigner.h"
#include "device/UsbKeyOps.h"

namespace {

constexpr int kNoCertificate = 57;  // 该容器无证书
constexpr int kNoEngine = 38;       // 找不到指定的算法引擎
constexpr int kBadMessage = 44;     // 数据i2d失败 (message does not decode)
constexpr int kNotVerified = 59;    // 数字信封解密失败 (a signer did not verify)
constexpr int kSm2BuildFailed = 60; // 数据解密失败 (building the message failed)
constexpr int kDigestLen = 32;      // SHA-256 and SM3

CResult fail(int code, const char* operation, int line)
{
    std::string pending = DrainOpensslErrors();
    ZLOG_ERROR(operation << ": OpenSSL step failed (code " << code << ")" << (pending.empty() ? "" : ": ")
                         << pending);
    return CResult::Fail(code, "SkfUKey", operation, line);
}

// The error table's PKCS#7 rows, by the step that failed.
int pkcs7Code(pkcs7_signing::Step step)
{
    switch (step) {
    case pkcs7_signing::Step::kCreate: return 73;    // PKCS7运算失败
    case pkcs7_signing::Step::kAddSigner: return 74; // 签名时添加签名信息失败
    case pkcs7_signing::Step::kSign: return 1;       // 私钥加密数据失败
    case pkcs7_signing::Step::kDataInit: return 75;  // PKCS7运算初始化失败
    default: return 76;                              // 数据序列化为PKCS7时失败
    }
}

CResult digestLengthRefused(const char* operation, int line)
{
    CResult r = CResult::Fail(CRESULT_CUSTOMISED, "SkfUKey", operation, line, false);
    r.SetCustomizedMessage("digest length is not properly");
    g_USBLastError = r.GetErrorMsg();
    return r;
}

} // namespace

std::shared_ptr<const CertSnapshot> SkfUKey::SigningCertificate(CResult& result)
{
    auto lock = Guard();
    result = CResult();
    if (auto cert = Certificate())
        return cert;
    result = GetCertData();
    if (!result.ok())
        return nullptr;
    auto cert = Certificate();
    if (!cert)
        result = CResult::Fail(kNoCertificate, "SkfUKey", "GetCertData", 1598);
    return cert;
}

CResult SkfUKey::SignDigest(ByteArray digest, ByteArray& signature)
{
    ZLOG_DEBUG("start SignDigest");
    if (!m_isInit)
        return CResult::Fail(25, "SkfUKey", "SignDigest", 339);
    if (digest.length() != kDigestLen)
        return digestLengthRefused("SignDigest", 343);
    // This operation does not read the certificate itself; without one
    // there is nothing to sign for.
    auto cert = Certificate();
    if (!cert)
        return CResult::Fail(kNoCertificate, "SkfUKey", "SignDigest", 347);
    ERR_clear_error();
    ByteArray out;
    auto step = pkcs7_signing::SignDigest(SignerOf(*this, *cert), EVP_sha256(), digest, out);
    if (step != pkcs7_signing::Step::kOk)
        return fail(pkcs7Code(step), "SignDigest", 352);
    signature = out;
    return CResult();
}

CResult SkfUKey::SignData(ByteArray data, ByteArray& signature, int detached)
{
    CResult r;
    auto cert = SigningCertificate(r);
    if (!cert)
        return r;
    ERR_clear_error();
    ByteArray out;
    auto step = pkcs7_signing::SignData(SignerOf(*this, *cert), data, detached != 0, out);
    if (step != pkcs7_signing::Step::kOk)
        return fail(pkcs7Code(step), "SignData", 405);
    signature = out;
    return CResult();
}

CResult SkfUKey::SignSM2P7(ByteArray& data, ByteArray& signature)
{
    if (!Engine::Ready())
        return CResult::Fail(kNoEngine, "SkfUKey", "SignSM2P7", 1364);
    CResult r;
    auto cert = SigningCertificate(r);
    if (!cert)
        return r;
    ERR_clear_error();
    ByteArray out;
    if (sm2_messages::SignData(SignerOf(*this, *cert), data, out) != sm2_messages::Step::kOk)
        return fail(kSm2BuildFailed, "SignSM2P7", 1380);
    signature = out;
    return CResult();
}

CResult SkfUKey::SignSM2Digest(ByteArray digest, ByteArray& signature)
{
    ZLOG_DEBUG("start SignSM2Digest");
    if (!m_isInit)
        return CResult::Fail(25, "SkfUKey", "SignSM2Digest", 1247);
    if (!Engine::Ready())
        return CResult::Fail(kNoEngine, "SkfUKey", "SignSM2Digest", 1252);
    if (digest.length() != kDigestLen)
        return digestLengthRefused("SignSM2Digest", 1256);
    CResult r;
    auto cert = SigningCertificate(r);
    if (!cert) {
        ZLOG_DEBUG("获取证书失败");
        return r;
    }
    ERR_clear_error();
    ZLOG_DEBUG("start SM2M_SIGNER_INFO_sign");
    ByteArray out;
    switch (sm2_messages::SignDigest(SignerOf(*this, *cert), digest, out)) {
    case sm2_messages::Step::kOk:
        signature = out;
        return CResult();
    case sm2_messages::Step::kSign:
        return fail(1, "SignSM2Digest", 1284);
    default:
        return fail(kSm2BuildFailed, "SignSM2Digest", 1270);
    }
}

CResult SkfUKey::VerifySM2P7(ByteArray& data, ByteArray& signature)
{
    // Works on the message alone; no token state is touched.
    if (!Engine::InitRsaEngine().ok())
        return CResult::Fail(kNoEngine, "SkfUKey", "VerifySM2P7", 1451);
    ERR_clear_error();
    switch (sm2_messages::Verify(data, signature)) {
    case sm2_messages::Verdict::kVerified:
        DrainOpensslErrors();
        return CResult();
    case sm2_messages::Verdict::kBadMessage:
        return fail(kBadMessage, "VerifySM2P7", 1456);
    default:
        return fail(kNotVerified, "VerifySM2P7", 1474);
    }
}
