// PKCS#10 requests for token-held keys (see CertRequest.h). Every OpenSSL
// object is owned by a smart pointer; a failure anywhere gives code 10
// ("生成P10请求失败") with OpenSSL's reason in the log, and the error queue is
// left empty.
#include "enrol/CertRequest.h"

#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <cstring>

#include "core/LastError.h"
#include "core/QLogger.h"
#include "core/utils.h"
#include "device/RsaPublicBlob.h"
#include "crypto/TokenKeyBinding.h"

namespace cert_request {
namespace {

const char kFile[] = "CertManager";
constexpr int kCoordLen = 32;

using ParamBldPtr = OsslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamPtr = OsslPtr<OSSL_PARAM, OSSL_PARAM_free>;
using OctetPtr = OsslPtr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;

CResult failed(const char* operation, int line, const char* what)
{
    ZLOG_ERROR(operation << ": " << what << " " << DrainOpensslErrors());
    return CResult::Fail(10, kFile, operation, line);
}

EvpPkeyPtr keyFromData(const char* type, const OSSL_PARAM* params)
{
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) != 1)
        return nullptr;
    return EvpPkeyPtr(key);
}

// A version-0 request for subject and pub, without a signature yet.
X509ReqPtr newRequest(X509_NAME* subject, EVP_PKEY* pub)
{
    X509ReqPtr req(X509_REQ_new());
    if (!req || !subject || X509_REQ_set_version(req.get(), X509_REQ_VERSION_1) != 1 ||
        X509_REQ_set_subject_name(req.get(), subject) != 1 || X509_REQ_set_pubkey(req.get(), pub) != 1)
        return nullptr;
    return req;
}

bool encode(X509_REQ* req, ByteArray& der)
{
    unsigned char* out = nullptr;
    int length = i2d_X509_REQ(req, &out);
    OsslBytesPtr owned(out);
    if (length <= 0)
        return false;
    der = ByteArray(out, static_cast<unsigned long>(length));
    return true;
}

} // namespace

EvpPkeyPtr RsaKeyOfBlob(const RSAPUBLICKEYBLOB& blob)
{
    // Requests are made for keys of 1024 bits and more.
    BignumPtr n, e;
    if (blob.BitLen < 1024 || !rsablob::Read(blob, n, e) || !BN_is_odd(e.get()) || BN_is_one(e.get()))
        return nullptr;
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        return nullptr;
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    return params ? keyFromData("RSA", params.get()) : nullptr;
}

EvpPkeyPtr Sm2KeyOfBlob(const ECCPUBLICKEYBLOB& blob)
{
    if (blob.BitLen != 256)
        return nullptr;
    // Uncompressed point: 04 || x || y, each the last 32 bytes of its field.
    unsigned char point[1 + 2 * kCoordLen];
    point[0] = 0x04;
    std::memcpy(point + 1, blob.XCoordinate + sizeof blob.XCoordinate - kCoordLen, kCoordLen);
    std::memcpy(point + 1 + kCoordLen, blob.YCoordinate + sizeof blob.YCoordinate - kCoordLen, kCoordLen);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("SM2"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
        OSSL_PARAM_construct_end()};
    return keyFromData("SM2", params);  // the point is checked to lie on the curve
}

CResult BuildRsa(X509_NAME* subject, const RSAPUBLICKEYBLOB& blob, std::shared_ptr<TokenKeyOps> ops,
                 ByteArray& der)
{
    const char* op = "GenP10CertRequest";
    EvpPkeyPtr pub = RsaKeyOfBlob(blob);
    if (!pub)
        return failed(op, __LINE__, "the token returned no usable RSA public key");
    X509ReqPtr req = newRequest(subject, pub.get());
    if (!req)
        return failed(op, __LINE__, "cannot build the request");
    // The bound key carries only the public values; its private-key
    // operation is the token's.
    EvpPkeyPtr signer = BindTokenRsaPublicKey(pub.get(), std::move(ops));
    if (!signer || X509_REQ_sign(req.get(), signer.get(), EVP_sha256()) <= 0)
        return failed(op, __LINE__, "the token did not sign the request");
    if (X509_REQ_verify(req.get(), pub.get()) != 1)
        return failed(op, __LINE__, "the token's signature does not verify with the new key");
    if (!encode(req.get(), der))
        return failed(op, __LINE__, "cannot encode the request");
    DrainOpensslErrors();
    return CResult();
}

CResult BuildSm2(X509_NAME* subject, const ECCPUBLICKEYBLOB& blob, std::shared_ptr<TokenKeyOps> ops, ByteArray& der)
{
    const char* op = "GenSM2P10CertRequest";
    EvpPkeyPtr pub = Sm2KeyOfBlob(blob);
    if (!pub)
        return failed(op, __LINE__, "the token returned no usable SM2 public key");
    X509ReqPtr req = newRequest(subject, pub.get());
    if (!req)
        return failed(op, __LINE__, "cannot build the request");
    // SM2-with-SM3 over the Z value of the default signer id: the token key
    // hashes, the token signs e.
    EvpPkeyPtr signer = BindTokenSm2PublicKey(pub.get(), std::move(ops));
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_DIST_ID, const_cast<char*>(kSm2DefaultId),
                                          kSm2DefaultIdLen),
        OSSL_PARAM_construct_end()};
    if (!signer || !md || EVP_DigestSignInit_ex(md.get(), nullptr, "SM3", nullptr, nullptr, signer.get(), params) != 1 ||
        X509_REQ_sign_ctx(req.get(), md.get()) <= 0)
        return failed(op, __LINE__, "the token did not sign the request");

    // Check as any verifier does: SM3 over Z of the default signer id.
    OctetPtr id(ASN1_OCTET_STRING_new());
    if (!id || ASN1_OCTET_STRING_set(id.get(), reinterpret_cast<const unsigned char*>(kSm2DefaultId),
                                     kSm2DefaultIdLen) != 1)
        return failed(op, __LINE__, "out of memory");
    X509_REQ_set0_distinguishing_id(req.get(), id.release());
    if (X509_REQ_verify(req.get(), pub.get()) != 1)
        return failed(op, __LINE__, "the token's signature does not verify with the new key");
    if (!encode(req.get(), der))
        return failed(op, __LINE__, "cannot encode the request");
    DrainOpensslErrors();
    return CResult();
}

} // namespace cert_request
