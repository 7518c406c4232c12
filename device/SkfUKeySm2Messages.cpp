// SkfUKey: GM/T 0010 SM2 signed messages over data and over a given SM3
// digest, and their verification. The signer key is the certificate's point
// bound to this token (UsbKeyOps), so OpenSSL's SM2 signing hands e =
// SM3(Z || attributes) to the token. The "ZIV" engine stays registered: a
// verification never removes it, so signing keeps working afterwards.
#include "device/SkfUKey.h"

#include <openssl/err.h>

#include <vector>

#include "core/LastError.h"
#include "core/OsslPtr.h"
#include "core/QLogger.h"
#include "crypto/CCrypto.h"
#include "crypto/Engine.h"
#include "crypto/SM2m.h"
#include "crypto/TokenKeyBinding.h"
#include "device/SignerChain.h"
#include "device/UsbKeyOps.h"

namespace {

using Sm2mPtr = OsslPtr<SM2M, SM2M_free>;

constexpr int kNoEngine = 38;       // 找不到指定的算法引擎
constexpr int kBadMessage = 44;     // 数据i2d失败 (message does not decode)
constexpr int kNotVerified = 59;    // 数字信封解密失败 (a signer did not verify)
constexpr int kBuildFailed = 60;    // 数据解密失败 (building the message failed)
constexpr int kSm3Len = 32;

CResult fail(int code, const char* operation, int line)
{
    std::string pending = DrainOpensslErrors();
    if (!pending.empty())
        ZLOG_ERROR(operation << ": " << pending);
    return CResult::Fail(code, "SkfUKey", operation, line);
}

// A detached message-signedData over message-data with one signer (SM3) and
// the signer's chain.
Sm2mPtr newSignedMessage(X509* cert, EVP_PKEY* key, const CertInfo& info, SM2M_SIGNER_INFO** si)
{
    Sm2mPtr m(SM2M_new());
    if (!m || SM2M_set_type(m.get(), CCrypto::GetNid(zir_gm::kMsgSigned)) != 1 ||
        SM2M_content_new(m.get(), CCrypto::GetNid(zir_gm::kMsgData)) != 1)
        return nullptr;
    SM2M_ctrl(m.get(), SM2M_OP_SET_DETACHED_SIGNATURE, 1, nullptr);
    *si = SM2M_add_signature(m.get(), cert, key, EVP_sm3());
    if (!*si || !AddSignerChain(info, [&](X509* c) { return SM2M_add_certificate(m.get(), c) == 1; }))
        return nullptr;
    return m;
}

// The same message signed by `token`: its key is the certificate's point
// bound to the token (the signer info holds its own reference to it).
Sm2mPtr newTokenSignedMessage(UsbKey& token, X509* cert, const CertInfo& info, SM2M_SIGNER_INFO** si)
{
    ERR_clear_error();
    EvpPkeyPtr key = BindTokenSm2Key(cert, std::make_shared<UsbKeyOps>(token));
    return key ? newSignedMessage(cert, key.get(), info, si) : nullptr;
}

bool toDer(SM2M* m, ByteArray& out)
{
    BioPtr mem(BIO_new(BIO_s_mem()));
    if (!mem || i2d_SM2M_bio(mem.get(), m) != 1)
        return false;
    char* p = nullptr;
    long n = BIO_get_mem_data(mem.get(), &p);
    if (n <= 0)
        return false;
    out = ByteArray(reinterpret_cast<unsigned char*>(p), static_cast<unsigned long>(n));
    return true;
}

} // namespace

CResult SkfUKey::SignSM2P7(ByteArray& data, ByteArray& signature)
{
    auto lock = Guard();
    if (!Engine::Acquire())
        return CResult::Fail(kNoEngine, "SkfUKey", "SignSM2P7", 1364);
    if (!m_x509 || !m_certInfo) {
        CResult r = GetCertData();
        if (!r.ok())
            return r;
    }
    SM2M_SIGNER_INFO* si = nullptr;
    Sm2mPtr m = newTokenSignedMessage(*this, m_x509, *m_certInfo, &si);
    if (!m)
        return fail(kBuildFailed, "SignSM2P7", 1380);
    BioPtr chain(SM2M_dataInit(m.get(), nullptr));
    if (!chain || (data.length() > 0 && BIO_write(chain.get(), data.data(), data.length()) != data.length()) ||
        BIO_flush(chain.get()) != 1 || SM2M_dataFinal(m.get(), chain.get()) != 1)
        return fail(kBuildFailed, "SignSM2P7", 1390);
    ByteArray out;
    if (!toDer(m.get(), out))
        return fail(kBuildFailed, "SignSM2P7", 1395);
    signature = out;
    return CResult();
}

CResult SkfUKey::SignSM2Digest(ByteArray digest, ByteArray& signature)
{
    auto lock = Guard();
    ZLOG_DEBUG("start SignSM2Digest");
    if (!m_isInit)
        return CResult::Fail(25, "SkfUKey", "SignSM2Digest", 1247);
    if (!Engine::Acquire())
        return CResult::Fail(kNoEngine, "SkfUKey", "SignSM2Digest", 1252);
    if (digest.length() != kSm3Len) {
        CResult r = CResult::Fail(CRESULT_CUSTOMISED, "SkfUKey", "SignSM2Digest", 1256, false);
        r.SetCustomizedMessage("digest length is not properly");
        g_USBLastError = r.GetErrorMsg();
        return r;
    }
    if (!m_x509 || !m_certInfo) {
        CResult r = GetCertData();
        if (!r.ok()) {
            ZLOG_DEBUG("获取证书失败");
            return r;
        }
    }
    SM2M_SIGNER_INFO* si = nullptr;
    Sm2mPtr m = newTokenSignedMessage(*this, m_x509, *m_certInfo, &si);
    if (!m)
        return fail(kBuildFailed, "SignSM2Digest", 1270);
    // contentType is message-data by its OID (the NID OpenSSL gave it here),
    // then the given digest and the signing time.
    ASN1_OBJECT* dataType = OBJ_nid2obj(CCrypto::GetNid(zir_gm::kMsgData));
    if (!dataType || SM2M_add_attrib_content_type(si, OBJ_dup(dataType)) != 1 ||
        SM2M_add1_attrib_digest(si, digest.data(), digest.length()) != 1 ||
        SM2M_add0_attrib_signing_time(si, nullptr) != 1)
        return fail(kBuildFailed, "SignSM2Digest", 1278);
    ZLOG_DEBUG("start SM2M_SIGNER_INFO_sign");
    // The attributes are signed with SM3 over Z and the default id, on the
    // token (the bound key's method).
    if (SM2M_SIGNER_INFO_sign(si) != 1)
        return fail(1, "SignSM2Digest", 1284);
    ByteArray out;
    if (!toDer(m.get(), out))
        return fail(kBuildFailed, "SignSM2Digest", 1288);
    signature = out;
    return CResult();
}

CResult SkfUKey::VerifySM2P7(ByteArray& data, ByteArray& signature)
{
    // Works on the message alone; no token state is touched.
    if (!Engine::Acquire())
        return CResult::Fail(kNoEngine, "SkfUKey", "VerifySM2P7", 1451);
    ERR_clear_error();
    Sm2mPtr m(d2i_SM2M_strict(signature.data(), signature.length()));
    if (!m)
        return fail(kBadMessage, "VerifySM2P7", 1456);
    BioPtr content(BIO_new_mem_buf(data.data(), data.length()));
    BioPtr chain(content ? SM2M_dataInit(m.get(), content.get()) : nullptr);
    if (!chain)
        return fail(kBadMessage, "VerifySM2P7", 1460);
    content.release(); // owned by the chain now
    std::vector<unsigned char> buf(4096);
    while (BIO_read(chain.get(), buf.data(), static_cast<int>(buf.size())) > 0) {
    }
    STACK_OF(SM2M_SIGNER_INFO)* signers = SM2M_get_signer_info(m.get());
    // A message without signers proves nothing.
    if (sk_SM2M_SIGNER_INFO_num(signers) <= 0)
        return fail(kNotVerified, "VerifySM2P7", 1468);
    for (int i = 0; i < sk_SM2M_SIGNER_INFO_num(signers); ++i) {
        SM2M_SIGNER_INFO* si = sk_SM2M_SIGNER_INFO_value(signers, i);
        X509* cert = SM2M_cert_from_signer_info(m.get(), si);
        if (!cert || SM2M_signatureVerify(chain.get(), m.get(), si, cert) != 1)
            return fail(kNotVerified, "VerifySM2P7", 1474);
    }
    DrainOpensslErrors();
    return CResult();
}
