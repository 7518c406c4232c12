// Token SM2 method. Its per-operation context holds the digest and the signer
// id; the Z value is fed into the digest before the message (digest_custom),
// so the sign callback receives e = SM3(Z || M) as the token expects. Signing
// and decryption go through the token-key path.
#include "crypto/CCryptoPmeth.h"

#if ZIR_HAVE_ENGINE
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <openssl/ec.h>
#include <openssl/err.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/QLogger.h"
#include "crypto/EngineKeyBinding.h"
#include "crypto/Sm2Verify.h"
#include "provider/TokenKeyPath.h"

namespace {

// Per-operation state: md comes from EVP_PKEY_CTRL_MD and id from EVP_PKEY_CTRL_SET1_ID. idSet
// separates an id set to empty (accepted by Sm2PmethDigestCustom) from one never set (refused).
struct Sm2PmethCtx {
    const EVP_MD* md = nullptr;
    std::vector<uint8_t> id;
    bool idSet = false;
};

// Null when init has not run on this context or cleanup has already taken the data.
Sm2PmethCtx* CtxOf(EVP_PKEY_CTX* ctx)
{
    return static_cast<Sm2PmethCtx*>(EVP_PKEY_CTX_get_data(ctx));
}

// Null for a missing key or any key type other than SM2, which makes signing, verification and Z
// fail for those keys.
const EC_KEY* EcOf(EVP_PKEY_CTX* ctx)
{
    EVP_PKEY* pkey = EVP_PKEY_CTX_get0_pkey(ctx);
    if (!pkey || EVP_PKEY_get_id(pkey) != EVP_PKEY_SM2)
        return nullptr;
    return static_cast<const EC_KEY*>(EVP_PKEY_get0(pkey));
}

Sm2KeyPtr PointOf(EVP_PKEY_CTX* ctx)
{
    return EcOf(ctx) ? Sm2EcKeyFromPkey(EVP_PKEY_CTX_get0_pkey(ctx)) : nullptr;
}

int Sm2PmethInit(EVP_PKEY_CTX* ctx)
{
    auto c = std::make_unique<Sm2PmethCtx>();
    // Ownership passes to the context here; Sm2PmethClean takes it back, and Sm2PmethCopy gives
    // the destination its own copy.
    EVP_PKEY_CTX_set_data(ctx, c.release()); // owned by ctx until cleanup
    return 1;
}

void Sm2PmethClean(EVP_PKEY_CTX* ctx)
{
    // Adopting the pointer deletes it at scope end; with no data this is a no-op.
    std::unique_ptr<Sm2PmethCtx> owned(CtxOf(ctx));
    EVP_PKEY_CTX_set_data(ctx, nullptr);
}

int Sm2PmethCopy(EVP_PKEY_CTX* dst, const EVP_PKEY_CTX* src)
{
    const Sm2PmethCtx* s = CtxOf(const_cast<EVP_PKEY_CTX*>(src));
    // Copies md, id and idSet. A source without data still gives the destination a fresh empty
    // state.
    auto c = s ? std::make_unique<Sm2PmethCtx>(*s) : std::make_unique<Sm2PmethCtx>();
    EVP_PKEY_CTX_set_data(dst, c.release());
    return 1;
}

int Sm2PmethSign(EVP_PKEY_CTX* ctx, unsigned char* sig, size_t* siglen, const unsigned char* tbs,
                 size_t tbslen)
{
    const EC_KEY* ec = EcOf(ctx);
    if (!ec || !siglen)
        return 0;
    // The largest DER signature for the key's curve; it answers the size query below.
    const int maxLen = ECDSA_size(ec);
    if (maxLen <= 0)
        return 0;
    // Two-call convention: a null buffer asks only for the length.
    if (!sig) {
        *siglen = static_cast<size_t>(maxLen);
        return 1;
    }
    std::shared_ptr<TokenKeyOps> ops = TokenOpsOfSm2(EVP_PKEY_CTX_get0_pkey(ctx));
    if (!ops) {
        ERR_raise_data(ERR_LIB_EC, EC_R_OPERATION_NOT_SUPPORTED, "token SM2 signing needs a bound key");
        return 0;
    }
    // *siglen is the caller's capacity going in and the signature length coming out.
    return token_key_path::Sm2Sign(*ops, tbs, tbslen, sig, siglen, *siglen) ? 1 : 0;
}

int Sm2PmethVerify(EVP_PKEY_CTX* ctx, const unsigned char* sig, size_t siglen,
                   const unsigned char* tbs, size_t tbslen)
{
    Sm2KeyPtr key = PointOf(ctx);
    // -1 reports an error, which callers can tell apart from 0, a signature that does not verify.
    if (!key)
        return -1;
    return sm2_verify_der(key.get(), tbs, tbslen, sig, siglen);
}

int Sm2PmethRefuse(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t)
{
    // Encryption to a token key uses the certificate's own key.
    ERR_raise_data(ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE,
                   "token SM2 method does not encrypt");
    return -1;
}

int Sm2PmethDecrypt(EVP_PKEY_CTX* ctx, unsigned char* out, size_t* outlen, const unsigned char* in, size_t inlen)
{
    std::shared_ptr<TokenKeyOps> ops = TokenOpsOfSm2(EVP_PKEY_CTX_get0_pkey(ctx));
    if (!ops || !outlen) {
        ERR_raise_data(ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE, "key has no token binding");
        return -1;
    }
    if (!out) {
        *outlen = inlen;  // the plaintext is shorter than the ciphertext
        return 1;
    }
    // *outlen is the capacity passed in; on success it holds the plaintext length.
    return token_key_path::Sm2Decrypt(*ops, in, inlen, out, outlen, *outlen) ? 1 : -1;
}

int Sm2PmethCtrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2)
{
    Sm2PmethCtx* c = CtxOf(ctx);
    if (!c)
        return 0;
    switch (type) {
    case EVP_PKEY_CTRL_SET1_ID:
        // A positive p1 copies p1 bytes, and zero or negative clears the id. Either way idSet
        // becomes true. A refused id returns 0 and leaves the previous id and idSet as they were.
        if (p1 > 0) {
            if (!p2 || p1 > 8190)
                return 0;
            const uint8_t* p = static_cast<const uint8_t*>(p2);
            c->id.assign(p, p + p1);
        } else {
            c->id.clear();
        }
        c->idSet = true;
        return 1;
    case EVP_PKEY_CTRL_GET1_ID_LEN:
        *static_cast<size_t*>(p2) = c->id.size();
        return 1;
    case EVP_PKEY_CTRL_GET1_ID:
        if (!c->id.empty())
            std::memcpy(p2, c->id.data(), c->id.size());
        return 1;
    case EVP_PKEY_CTRL_MD:
        c->md = static_cast<const EVP_MD*>(p2);
        return 1;
    case EVP_PKEY_CTRL_GET_MD:
        *static_cast<const EVP_MD**>(p2) = c->md;
        return 1;
    // Every other control is reported as handled and ignored.
    default:
        return 1;
    }
}

// String controls are accepted and ignored, so an id can only be set through
// EVP_PKEY_CTRL_SET1_ID.
int Sm2PmethCtrlStr(EVP_PKEY_CTX*, const char*, const char*) { return 1; }

// OpenSSL calls this once at DigestSign or DigestVerify init. Z is computed with the same digest
// as the message, for example 32 bytes for SM3.
int Sm2PmethDigestCustom(EVP_PKEY_CTX* ctx, EVP_MD_CTX* mctx)
{
    Sm2PmethCtx* c = CtxOf(ctx);
    Sm2KeyPtr key = PointOf(ctx);
    const EVP_MD* md = EVP_MD_CTX_get0_md(mctx);
    // Without an explicit id the signature would not match any verifier's
    // expectation; refuse instead of guessing.
    if (!c || !key || !md || !c->idSet) {
        ERR_raise_data(ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED, "SM2 signer id not set");
        return 0;
    }
    const int mdlen = EVP_MD_get_size(md);
    // Keeps Z within the EVP_MAX_MD_SIZE buffer below.
    if (mdlen <= 0 || mdlen > EVP_MAX_MD_SIZE)
        return 0;
    uint8_t z[EVP_MAX_MD_SIZE];
    if (!sm2_compute_z_digest(z, md, c->id.data(), c->id.size(), key.get()))
        return 0;
    return EVP_DigestUpdate(mctx, z, static_cast<size_t>(mdlen));
}

EVP_PKEY_METHOD* MakeMethod()
{
    // Returns null if allocation fails; Sm2Method then keeps that null, and Crypto_PMETH_ptr
    // answers 0 for SM2.
    EVP_PKEY_METHOD* m = EVP_PKEY_meth_new(EVP_PKEY_SM2, 0);
    if (!m)
        return nullptr;
    EVP_PKEY_meth_set_init(m, Sm2PmethInit);
    EVP_PKEY_meth_set_copy(m, Sm2PmethCopy);
    EVP_PKEY_meth_set_cleanup(m, Sm2PmethClean);
    EVP_PKEY_meth_set_sign(m, nullptr, Sm2PmethSign);
    EVP_PKEY_meth_set_verify(m, nullptr, Sm2PmethVerify);
    EVP_PKEY_meth_set_encrypt(m, nullptr, Sm2PmethRefuse);
    EVP_PKEY_meth_set_decrypt(m, nullptr, Sm2PmethDecrypt);
    EVP_PKEY_meth_set_ctrl(m, Sm2PmethCtrl, Sm2PmethCtrlStr);
    EVP_PKEY_meth_set_digest_custom(m, Sm2PmethDigestCustom);
    return m;
}

} // namespace

const EVP_PKEY_METHOD* CCryptoPmeth::Sm2Method()
{
    // A function-local static is initialised once even when several threads call this at the same
    // time.
    static EVP_PKEY_METHOD* const method = MakeMethod(); // lives for the process
    return method;
}

int CCryptoPmeth::Crypto_PMETH_ptr(ENGINE*, EVP_PKEY_METHOD** pmeth, const int** nids, int nid)
{
    static const int kNids[] = {EVP_PKEY_SM2};
    if (!pmeth) {
        if (nids)
            *nids = kNids;
        return 1;
    }
    // Any other NID, or a method that could not be made, yields a null method and 0.
    if (nid == EVP_PKEY_SM2 && Sm2Method()) {
        *pmeth = const_cast<EVP_PKEY_METHOD*>(Sm2Method());
        return 1;
    }
    *pmeth = nullptr;
    return 0;
}

#endif
