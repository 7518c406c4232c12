/*
 * Makes EVP_PKEYs whose private operations run on a token. One library context per process, built
 * on first use, loads the default provider and this module's provider, registered as the built-in
 * "zir". MakeKey reads the public values of a given key into TokenKeyData, attaches the
 * TokenKeyOps and use flags, and deposits it under a numeric ticket. It then imports that ticket
 * with EVP_PKEY_fromdata under the property query kProperty. IsTokenKey recognises keys by
 * comparing their provider with the loaded token provider.
 */
#include "provider/TokenKeys.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/provider.h>

#include <mutex>

#include "core/QLogger.h"
#include "provider/KeyHandoff.h"
#include "provider/KeySource.h"
#include "provider/ProviderContext.h"

namespace token_keys {

namespace {

constexpr const char* kBuiltinName = "zir";

int builtinInit(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in, const OSSL_DISPATCH** out, void** provctx)
{
    return zir_provider::Init(handle, in, out, provctx, nullptr);
}

struct Context {
    OSSL_LIB_CTX* libctx = nullptr;
    const OSSL_PROVIDER* tokenProvider = nullptr;
};

// The context and its two providers stay loaded for the life of the process:
// keys made in it may outlive any object that could own it.
Context createContext()
{
    Context made;
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    if (!ctx)
        return made;
    OSSL_PROVIDER* token = nullptr;
    // The default provider is loaded before the token provider. If any step fails, the context is
    // freed and an empty Context stays, so LibraryContext returns null and MakeKey returns null.
    if (!OSSL_PROVIDER_add_builtin(ctx, kBuiltinName, builtinInit) || !OSSL_PROVIDER_load(ctx, "default") ||
        !(token = OSSL_PROVIDER_load(ctx, kBuiltinName))) {
        ZLOG_ERROR("token-key provider cannot be loaded: " << DrainOpensslErrors());
        OSSL_LIB_CTX_free(ctx);
        return made;
    }
    made.libctx = ctx;
    made.tokenProvider = token;
    return made;
}

const Context& context()
{
    static std::once_flag once;
    static Context ctx;
    // call_once builds exactly one context even when the first calls come from several threads; a
    // failed build is not retried.
    std::call_once(once, [] { ctx = createContext(); });
    return ctx;
}

bool isSm2(const EVP_PKEY* pub)
{
    if (EVP_PKEY_is_a(pub, "SM2"))
        return true;
    char group[64] = {0};
    size_t len = 0;
    const bool sm2Curve = EVP_PKEY_is_a(pub, "EC") &&
                          EVP_PKEY_get_utf8_string_param(pub, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) &&
                          OBJ_txt2nid(group) == NID_sm2;
    // Clears any errors the group-name probe leaves, since a key that is not SM2 is an ordinary
    // answer here.
    ERR_clear_error();
    return sm2Curve;
}

std::shared_ptr<zir_provider::TokenKeyData> publicHalf(OSSL_LIB_CTX* ctx, const EVP_PKEY* pub)
{
    if (EVP_PKEY_is_a(pub, "RSA")) {
        BIGNUM* n = nullptr;
        BIGNUM* e = nullptr;
        std::shared_ptr<zir_provider::TokenKeyData> data;
        // Both BIGNUMs are freed afterwards, whether or not the key data was made; RsaKeyData
        // keeps its own copies.
        if (EVP_PKEY_get_bn_param(pub, OSSL_PKEY_PARAM_RSA_N, &n) && EVP_PKEY_get_bn_param(pub, OSSL_PKEY_PARAM_RSA_E, &e))
            data = zir_provider::RsaKeyData(n, e);
        BN_free(n);
        BN_free(e);
        return data;
    }
    if (!isSm2(pub))
        return nullptr;
    // Room for any uncompressed point with coordinates up to 66 bytes; Sm2KeyData then refuses
    // anything not on the SM2 curve.
    unsigned char point[133];
    size_t len = 0;
    if (!EVP_PKEY_get_octet_string_param(pub, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len))
        return nullptr;
    return zir_provider::Sm2KeyData(ctx, point, len);
}

} // namespace

OSSL_LIB_CTX* LibraryContext()
{
    return context().libctx;
}

EvpPkeyPtr MakeKey(const EVP_PKEY* pub, std::shared_ptr<TokenKeyOps> ops, Use use)
{
    OSSL_LIB_CTX* ctx = LibraryContext();
    if (!ctx || !pub || !ops)
        return nullptr;
    std::shared_ptr<zir_provider::TokenKeyData> data = publicHalf(ctx, pub);
    if (!data)
        return nullptr;
    data->ops = std::move(ops);
    // Use::kSign clears decrypts and Use::kDecrypt clears signs; any other value keeps both.
    data->signs = use != Use::kDecrypt;
    data->decrypts = use != Use::kSign;
    data->label = "the token key";
    const bool rsa = data->kind == zir_provider::KeyKind::kRsa;
    uint64_t ticket = zir_provider::DepositKey(data);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_uint64(zir_provider::kTicketParam, &ticket), OSSL_PARAM_construct_end()};
    EvpPkeyCtxPtr make(EVP_PKEY_CTX_new_from_name(ctx, rsa ? "RSA" : "SM2", zir_provider::kProperty));
    EVP_PKEY* key = nullptr;
    if (!make || EVP_PKEY_fromdata_init(make.get()) <= 0 ||
        EVP_PKEY_fromdata(make.get(), &key, EVP_PKEY_PUBLIC_KEY, params) <= 0) {
        zir_provider::TakeKey(ticket);  // not imported: drop it
        ZLOG_ERROR("token key cannot be made: " << DrainOpensslErrors());
        return nullptr;
    }
    return EvpPkeyPtr(key);
}

bool IsTokenKey(const EVP_PKEY* key)
{
    // A key counts as a token key only when it was created through the token provider loaded in
    // this context.
    return key && context().tokenProvider && EVP_PKEY_get0_provider(key) == context().tokenProvider;
}

} // namespace token_keys
