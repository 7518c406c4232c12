// Engine "ZIV" and its RSA method (where the ENGINE API exists). The private
// slots hand the key's token operations to the token-key path: private
// encrypt formats the input for the token and returns a full k-byte result,
// private decrypt undoes PKCS#1 v1.5 on the token.
#include "crypto/Engine.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <mutex>

#include "crypto/CCrypto.h"
#include "provider/TokenKeys.h"

#if ZIR_HAVE_ENGINE
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <openssl/engine.h>
#include <openssl/rsa.h>

#include "core/QLogger.h"
#include "crypto/CCryptoPmeth.h"
#include "crypto/EngineKeyBinding.h"
#include "provider/TokenKeyPath.h"
#endif

namespace {

std::mutex g_mutex; // guards the state below: any API thread may initialise

#if ZIR_HAVE_ENGINE
ENGINE* g_engine = nullptr;        // our structural reference, held for the process
RSA_METHOD* g_rsaMethod = nullptr; // owned for the process

int ZIV_rsa_priv_enc(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    std::shared_ptr<TokenKeyOps> ops = TokenOpsOfRsa(rsa);
    const int k = RSA_size(rsa);
    if (!ops || k <= 0 || flen < 0) {
        ERR_raise_data(ERR_LIB_RSA, RSA_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE, "key has no token binding");
        return -1;
    }
    return token_key_path::RsaPrivateEncrypt(*ops, padding, from, static_cast<size_t>(flen), static_cast<size_t>(k),
                                             to);
}

int ZIV_rsa_priv_dec(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    std::shared_ptr<TokenKeyOps> ops = TokenOpsOfRsa(rsa);
    const int k = RSA_size(rsa);
    if (!ops || k <= 0 || flen <= 0) {
        ERR_raise_data(ERR_LIB_RSA, RSA_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE, "key has no token binding");
        return -1;
    }
    if (padding != RSA_PKCS1_PADDING) {
        ERR_raise_data(ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE, "token decryption is PKCS#1 v1.5");
        return -1;
    }
    size_t outlen = 0;
    if (!token_key_path::RsaDecrypt(*ops, from, static_cast<size_t>(flen), to, &outlen, static_cast<size_t>(k)))
        return -1;
    return static_cast<int>(outlen);
}

int ZIV_rsa_init(RSA*) { return 1; }
// Public operations on a bound key (verification, encryption) run OpenSSL's
// own code, which caches Montgomery contexts in the key; its finish frees them.
int ZIV_rsa_finish(RSA* rsa)
{
    int (*base)(RSA*) = RSA_meth_get_finish(RSA_PKCS1_OpenSSL());
    return base ? base(rsa) : 1;
}

RSA_METHOD* MakeRsaMethod()
{
    const RSA_METHOD* base = RSA_PKCS1_OpenSSL();
    RSA_METHOD* m = RSA_meth_dup(base);
    if (!m)
        return nullptr;
    if (!RSA_meth_set1_name(m, "ZIV RSA method") || !RSA_meth_set_flags(m, 0) ||
        !RSA_meth_set_priv_enc(m, ZIV_rsa_priv_enc) || !RSA_meth_set_priv_dec(m, ZIV_rsa_priv_dec) ||
        !RSA_meth_set_init(m, ZIV_rsa_init) || !RSA_meth_set_finish(m, ZIV_rsa_finish)) {
        RSA_meth_free(m);
        return nullptr;
    }
    return m;
}

// Runs with g_mutex held.
bool CreateEngineLocked()
{
    if (g_engine)
        return true;
    if (!g_rsaMethod)
        g_rsaMethod = MakeRsaMethod();
    if (!g_rsaMethod)
        return false;
    ENGINE* e = ENGINE_new();
    if (!e)
        return false;
    if (!ENGINE_set_id(e, Engine::kId) || !ENGINE_set_name(e, Engine::kName) || !ENGINE_set_RSA(e, g_rsaMethod) ||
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
#endif

// Runs with g_mutex held.
bool CreateLocked()
{
    CCrypto::CryptoNid_create();
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                        nullptr);
#if ZIR_HAVE_ENGINE
    if (!CreateEngineLocked())
        return false;
    EnsureListedLocked();
#endif
    return true;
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
    return CResult();
}

bool Engine::Ready()
{
    return InitRsaEngine().ok() && token_keys::LibraryContext() != nullptr;
}

#if ZIR_HAVE_ENGINE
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
#endif
