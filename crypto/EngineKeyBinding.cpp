// Engine key bindings kept in OpenSSL ex_data. Each key owns a heap holder
// with the shared_ptr; the ex_data free callback destroys it with the key and
// the dup callback gives a duplicated key a holder of its own (so no holder
// is freed twice).
#include "crypto/EngineKeyBinding.h"

#if ZIR_HAVE_ENGINE
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <mutex>

#include "crypto/CryptoPtr.h"
#include "crypto/Engine.h"
#include "crypto/Sm2Verify.h"

namespace {

struct Holder {
    std::shared_ptr<TokenKeyOps> ops;
};

void FreeHolder(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*)
{
    std::unique_ptr<Holder> owned(static_cast<Holder*>(ptr));
}

int DupHolder(CRYPTO_EX_DATA*, const CRYPTO_EX_DATA*, void** fromD, int, long, void*)
{
    // *fromD is the pointer copied into the new object; give it its own holder.
    if (fromD && *fromD)
        *fromD = std::make_unique<Holder>(*static_cast<Holder*>(*fromD)).release();
    return 1;
}

int RsaIndex()
{
    static const int idx = RSA_get_ex_new_index(0, nullptr, nullptr, DupHolder, FreeHolder);
    return idx;
}

int EcIndex()
{
    static const int idx = EC_KEY_get_ex_new_index(0, nullptr, nullptr, DupHolder, FreeHolder);
    return idx;
}

bool Attach(bool rsa, void* key, std::shared_ptr<TokenKeyOps> ops)
{
    auto holder = std::make_unique<Holder>(Holder{std::move(ops)});
    int ok = rsa ? RSA_set_ex_data(static_cast<RSA*>(key), RsaIndex(), holder.get())
                 : EC_KEY_set_ex_data(static_cast<EC_KEY*>(key), EcIndex(), holder.get());
    if (!ok)
        return false;
    holder.release(); // now owned by the key's ex_data
    return true;
}


EvpPkeyPtr bindRsaPublicKey(const EVP_PKEY* pub, std::shared_ptr<TokenKeyOps> ops)
{
    if (!pub || !ops || EVP_PKEY_get_base_id(pub) != EVP_PKEY_RSA || RsaIndex() < 0)
        return nullptr;
    BignumPtr n, e;
    {
        BIGNUM* nn = nullptr;
        BIGNUM* ee = nullptr;
        if (!EVP_PKEY_get_bn_param(pub, OSSL_PKEY_PARAM_RSA_N, &nn) ||
            !EVP_PKEY_get_bn_param(pub, OSSL_PKEY_PARAM_RSA_E, &ee)) {
            BN_free(nn);
            BN_free(ee);
            return nullptr;
        }
        n.reset(nn);
        e.reset(ee);
    }
    const RSA_METHOD* meth = Engine::TokenRsaMethod();
    RsaPtr rsa(RSA_new());
    if (!meth || !rsa || !RSA_set0_key(rsa.get(), n.get(), e.get(), nullptr))
        return nullptr;
    n.release(); // owned by rsa
    e.release();
    if (!RSA_set_method(rsa.get(), meth) || !Attach(true, rsa.get(), std::move(ops)))
        return nullptr;
    EvpPkeyPtr pkey(EVP_PKEY_new());
    if (!pkey || !EVP_PKEY_assign_RSA(pkey.get(), rsa.get()))
        return nullptr;
    rsa.release(); // owned by pkey
    return pkey;
}

EvpPkeyPtr bindSm2PublicKey(const EVP_PKEY* pub, std::shared_ptr<TokenKeyOps> ops)
{
    if (!pub || !ops || EcIndex() < 0)
        return nullptr;
    Sm2KeyPtr point = Sm2EcKeyFromPkey(pub);
    EcKeyPtr ec(EC_KEY_new_by_curve_name(NID_sm2));
    if (!point || !ec || !EC_KEY_set_public_key(ec.get(), point->point.get()))
        return nullptr;
    EnginePtr engine = Engine::Acquire();
    if (!engine || !Attach(false, ec.get(), std::move(ops)))
        return nullptr;
    EvpPkeyPtr pkey(EVP_PKEY_new());
    if (!pkey || !EVP_PKEY_assign(pkey.get(), EVP_PKEY_SM2, ec.get()))
        return nullptr;
    ec.release(); // owned by pkey
    if (!EVP_PKEY_set1_engine(pkey.get(), engine.get()))
        return nullptr;
    return pkey;
}

} // namespace

EvpPkeyPtr BindEngineRsaKey(X509* cert, std::shared_ptr<TokenKeyOps> ops)
{
    return cert ? bindRsaPublicKey(X509_get0_pubkey(cert), std::move(ops)) : nullptr;
}

EvpPkeyPtr BindEngineSm2Key(X509* cert, std::shared_ptr<TokenKeyOps> ops)
{
    return cert ? bindSm2PublicKey(X509_get0_pubkey(cert), std::move(ops)) : nullptr;
}

std::shared_ptr<TokenKeyOps> TokenOpsOfRsa(const RSA* rsa)
{
    if (!rsa || RsaIndex() < 0)
        return nullptr;
    auto* h = static_cast<Holder*>(RSA_get_ex_data(rsa, RsaIndex()));
    return h ? h->ops : nullptr;
}

std::shared_ptr<TokenKeyOps> TokenOpsOfSm2(const EVP_PKEY* pkey)
{
    if (!pkey || EcIndex() < 0 ||
        (EVP_PKEY_get_id(pkey) != EVP_PKEY_SM2 && EVP_PKEY_get_id(pkey) != EVP_PKEY_EC))
        return nullptr;
    // Only legacy keys carry an EC_KEY; provider keys are never bound.
    const EC_KEY* ec = static_cast<const EC_KEY*>(EVP_PKEY_get0(pkey));
    if (!ec)
        return nullptr;
    auto* h = static_cast<Holder*>(EC_KEY_get_ex_data(ec, EcIndex()));
    return h ? h->ops : nullptr;
}

#endif
