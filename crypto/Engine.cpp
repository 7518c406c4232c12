// Engine "ZIV" and its RSA method. The private encrypt slot formats the input
// for the bound token and returns a full k-byte result; the other private
// slot fails with an OpenSSL error instead of pretending to decrypt.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include "crypto/Engine.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#include <cstring>
#include <mutex>

#include "core/QLogger.h"
#include "crypto/CCrypto.h"
#include "crypto/CCryptoPmeth.h"
#include "crypto/TokenKeyBinding.h"

namespace {

std::mutex g_mutex; // guards the two pointers below: any API thread may initialise
ENGINE* g_engine = nullptr;      // our structural reference, held for the process
RSA_METHOD* g_rsaMethod = nullptr; // owned for the process

int ZIV_rsa_priv_enc(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    std::shared_ptr<TokenKeyOps> ops = TokenOpsOfRsa(rsa);
    const int k = RSA_size(rsa);
    if (!ops || k <= 0 || flen < 0) {
        ERR_raise_data(ERR_LIB_RSA, RSA_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE,
                       "key has no token binding");
        return -1;
    }
    ByteArray in;
    if (ops->NeedsPkcs1Padding()) {
        ByteArray block;
        block.resize(k);
        int ok = 0;
        switch (padding) {
        case RSA_PKCS1_PADDING:
            ok = RSA_padding_add_PKCS1_type_1(block.data(), k, from, flen);
            break;
        case RSA_NO_PADDING:
            ok = RSA_padding_add_none(block.data(), k, from, flen);
            break;
        case RSA_X931_PADDING:
            ok = RSA_padding_add_X931(block.data(), k, from, flen);
            break;
        default:
            ERR_raise(ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE);
            return -1;
        }
        if (ok <= 0)
            return -1; // the padding routine raised the error
        in = block;
    } else {
        in = ByteArray(from, static_cast<unsigned long>(flen));
    }
    ByteArray out;
    CResult r = ops->RsaPrivateEncrypt(in, out);
    if (!r.ok() || out.IsEmpty() || out.length() > k) {
        ZLOG_ERROR("token RSA private-key operation failed, code " << r.ErrorCode());
        ERR_raise_data(ERR_LIB_RSA, ERR_R_OPERATION_FAIL, "token private-key operation failed");
        return -1;
    }
    // A signature is k bytes (I2OSP); a token that drops leading zeros gets
    // them back here.
    const int pad = k - out.length();
    std::memset(to, 0, static_cast<size_t>(pad));
    std::memcpy(to + pad, out.data(), static_cast<size_t>(out.length()));
    return k;
}

int ZIV_rsa_priv_dec(int, const unsigned char*, unsigned char*, RSA*, int)
{
    // Token decryption runs through the token drivers, never through a key
    // object; reaching this slot is a caller error.
    ERR_raise_data(ERR_LIB_RSA, RSA_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE,
                   "private decryption is not available through the token engine");
    return -1;
}

int ZIV_rsa_init(RSA*) { return 1; }
int ZIV_rsa_finish(RSA*) { return 1; }

RSA_METHOD* MakeRsaMethod()
{
    const RSA_METHOD* base = RSA_PKCS1_OpenSSL();
    RSA_METHOD* m = RSA_meth_dup(base);
    if (!m)
        return nullptr;
    if (!RSA_meth_set1_name(m, "ZIV RSA method") || !RSA_meth_set_flags(m, 0) ||
        !RSA_meth_set_priv_enc(m, ZIV_rsa_priv_enc) ||
        !RSA_meth_set_priv_dec(m, ZIV_rsa_priv_dec) || !RSA_meth_set_init(m, ZIV_rsa_init) ||
        !RSA_meth_set_finish(m, ZIV_rsa_finish)) {
        RSA_meth_free(m);
        return nullptr;
    }
    return m;
}

// Runs with g_mutex held.
bool CreateLocked()
{
    if (g_engine)
        return true;
    CCrypto::CryptoNid_create();
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                            OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                        nullptr);
    if (!g_rsaMethod)
        g_rsaMethod = MakeRsaMethod();
    if (!g_rsaMethod)
        return false;
    ENGINE* e = ENGINE_new();
    if (!e)
        return false;
    if (!ENGINE_set_id(e, Engine::kId) || !ENGINE_set_name(e, Engine::kName) ||
        !ENGINE_set_RSA(e, g_rsaMethod) ||
        !ENGINE_set_pkey_meths(e, CCryptoPmeth::Crypto_PMETH_ptr) ||
        !ENGINE_set_flags(e, ENGINE_FLAGS_NO_REGISTER_ALL)) {
        ENGINE_free(e);
        return false;
    }
    g_engine = e;
    return true;
}

// Puts our engine into the list unless an engine with our id is there.
// Runs with g_mutex held.
void EnsureListedLocked()
{
    ENGINE* found = ENGINE_by_id(Engine::kId);
    if (found) {
        ENGINE_free(found);
        return;
    }
    ERR_clear_error(); // the failed lookup left a "no such engine" error
    ENGINE_add(g_engine);
}

// Created while the library loads, as the rest of the library expects.
const Engine g_loadTimeEngine;

} // namespace

Engine::Engine()
{
    InitRsaEngine();
}

CResult Engine::InitRsaEngine()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!CreateLocked()) {
        ERR_clear_error();
        CResult r;
        r.SetCustomizedMessage("cannot create the token engine");
        r = CRESULT_CUSTOMISED;
        return r;
    }
    EnsureListedLocked();
    return CResult();
}

EnginePtr Engine::Acquire()
{
    if (!InitRsaEngine().ok())
        return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    ENGINE_up_ref(g_engine);
    return EnginePtr(g_engine);
}

const RSA_METHOD* Engine::TokenRsaMethod()
{
    if (!InitRsaEngine().ok())
        return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_rsaMethod;
}
