// Public-key encryption of the token-key provider: decryption with a token
// key runs on the token through the token-key path (RSA PKCS#1 v1.5; SM2 with
// the DER SM2Ciphertext). Encryption (with a token key's public half) and
// every operation on a software key are delegated to the providers beside
// this one, parameters included.
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/proverr.h>
#include <openssl/rsa.h>

#include <strings.h>

#include "provider/Dispatch.h"
#include "provider/OtherProviders.h"
#include "provider/TokenKeyData.h"
#include "provider/TokenKeyPath.h"

namespace zir_provider {

namespace {

// State of one cipher operation. keyFor empties every field at each init. decryptInit with a token
// key then fills key, and every other init fills delegateKey and delegated, so decrypt and encrypt
// choose their path by whether delegated is set.
struct CipherCtx {
    ProviderContext* prov = nullptr;
    KeyKind kind = KeyKind::kRsa;
    std::shared_ptr<const TokenKeyData> key;  // decrypting on a token
    // Only RSA_PKCS1_PADDING is ever stored here, because setCtxParams rejects any other mode
    // before assigning.
    int pad = RSA_PKCS1_PADDING;
    // The other providers' key that delegated was made from; dupCtx shares it with the copy and
    // duplicates only delegated itself.
    std::shared_ptr<EVP_PKEY> delegateKey;
    EvpPkeyCtxPtr delegated;                  // anything else
};

CipherCtx* ctxOf(void* p) { return static_cast<CipherCtx*>(p); }

void* newCtx(void* provctx, KeyKind kind)
{
    auto* c = new CipherCtx();
    c->prov = static_cast<ProviderContext*>(provctx);
    c->kind = kind;
    return c;
}
void* rsaNewCtx(void* provctx) { return newCtx(provctx, KeyKind::kRsa); }
void* sm2NewCtx(void* provctx) { return newCtx(provctx, KeyKind::kSm2); }
void freeCtx(void* p) { delete ctxOf(p); }

// Copies share the token key data and delegateKey, and only the delegated context is duplicated.
// If EVP_PKEY_CTX_dup fails, the unique_ptr frees the half-made copy and null is returned.
void* dupCtx(void* p)
{
    const CipherCtx* from = ctxOf(p);
    auto c = std::make_unique<CipherCtx>();
    c->prov = from->prov;
    c->kind = from->kind;
    c->key = from->key;
    c->pad = from->pad;
    c->delegateKey = from->delegateKey;
    if (from->delegated) {
        c->delegated.reset(EVP_PKEY_CTX_dup(from->delegated.get()));
        if (!c->delegated)
            return nullptr;
    }
    return c.release();
}

// A null or empty list is accepted unchanged, and a delegated operation gets the whole list.
// Otherwise only the RSA pad mode is read, either as the PKCS#1 v1.5 mode name in any case or as
// an integer. Any other name maps to -1 and, like any other integer, fails with an
// unsupported-padding error. A non-delegated SM2 context ignores every parameter.
int setCtxParams(void* p, const OSSL_PARAM params[])
{
    CipherCtx* c = ctxOf(p);
    if (!c)
        return 0;
    if (!params || !params[0].key)
        return 1;
    if (c->delegated)
        return EVP_PKEY_CTX_set_params(c->delegated.get(), params) > 0;
    const OSSL_PARAM* q = OSSL_PARAM_locate_const(params, OSSL_ASYM_CIPHER_PARAM_PAD_MODE);
    if (!q || c->kind != KeyKind::kRsa)
        return 1;
    int mode = 0;
    if (q->data_type == OSSL_PARAM_UTF8_STRING) {
        const char* text = nullptr;
        if (!OSSL_PARAM_get_utf8_string_ptr(q, &text))
            return 0;
        mode = strcasecmp(text, OSSL_PKEY_RSA_PAD_MODE_PKCSV15) == 0 ? RSA_PKCS1_PADDING : -1;
    } else if (!OSSL_PARAM_get_int(q, &mode)) {
        return 0;
    }
    if (mode != RSA_PKCS1_PADDING) {
        ERR_raise_data(ERR_LIB_PROV, PROV_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE, "token RSA decryption is PKCS#1 v1.5");
        return 0;
    }
    c->pad = mode;
    return 1;
}

int getCtxParams(void* p, OSSL_PARAM params[])
{
    CipherCtx* c = ctxOf(p);
    if (!c)
        return 0;
    if (c->delegated)
        return EVP_PKEY_CTX_get_params(c->delegated.get(), params) > 0;
    OSSL_PARAM* q = OSSL_PARAM_locate(params, OSSL_ASYM_CIPHER_PARAM_PAD_MODE);
    if (!q || c->kind != KeyKind::kRsa)
        return 1;
    return q->data_type == OSSL_PARAM_UTF8_STRING ? OSSL_PARAM_set_utf8_string(q, OSSL_PKEY_RSA_PAD_MODE_PKCSV15)
                                                  : OSSL_PARAM_set_int(q, c->pad);
}

// The parameters are those of the other providers' cipher.
const OSSL_PARAM* settable(void* provctx, KeyKind kind)
{
    const EVP_ASYM_CIPHER* other = OtherCipher(*static_cast<ProviderContext*>(provctx), kind);
    // Falls back to kNoParams, not null, when the other providers have no such cipher or it lists
    // nothing.
    const OSSL_PARAM* list = other ? EVP_ASYM_CIPHER_settable_ctx_params(other) : nullptr;
    return list ? list : kNoParams;
}
const OSSL_PARAM* gettable(void* provctx, KeyKind kind)
{
    const EVP_ASYM_CIPHER* other = OtherCipher(*static_cast<ProviderContext*>(provctx), kind);
    const OSSL_PARAM* list = other ? EVP_ASYM_CIPHER_gettable_ctx_params(other) : nullptr;
    return list ? list : kNoParams;
}
// The operation context is unused, since the list depends on the key kind only.
const OSSL_PARAM* rsaSettable(void*, void* provctx) { return settable(provctx, KeyKind::kRsa); }
const OSSL_PARAM* sm2Settable(void*, void* provctx) { return settable(provctx, KeyKind::kSm2); }
const OSSL_PARAM* rsaGettable(void*, void* provctx) { return gettable(provctx, KeyKind::kRsa); }
const OSSL_PARAM* sm2Gettable(void*, void* provctx) { return gettable(provctx, KeyKind::kSm2); }

// Clears the context before checking, so a failed init keeps no key or delegated context from an
// earlier one. A null or empty key, or one of the other kind (an SM2 key given to the RSA cipher),
// raises NO_KEY_SET.
const KeyObject* keyFor(CipherCtx* c, void* provkey)
{
    const auto* key = static_cast<const KeyObject*>(provkey);
    c->key.reset();
    c->pad = RSA_PKCS1_PADDING;
    c->delegateKey.reset();
    c->delegated.reset();
    if (!key || key->empty() || key->kind != c->kind) {
        ERR_raise(ERR_LIB_PROV, PROV_R_NO_KEY_SET);
        return nullptr;
    }
    return key;
}

bool delegateTo(CipherCtx* c, const KeyObject& key, int (*init)(EVP_PKEY_CTX*, const OSSL_PARAM*),
                const OSSL_PARAM params[])
{
    // DelegateKey gives the key as an EVP_PKEY of the other providers. The context is made with
    // kOthers so the operation runs there, and init (decrypt or encrypt init) also applies params.
    c->delegateKey = DelegateKey(key);
    if (!c->delegateKey)
        return false;
    c->delegated.reset(EVP_PKEY_CTX_new_from_pkey(c->prov->libctx, c->delegateKey.get(), kOthers));
    return c->delegated && init(c->delegated.get(), params) > 0;
}

int decryptInit(void* p, void* provkey, const OSSL_PARAM params[])
{
    CipherCtx* c = ctxOf(p);
    const KeyObject* key = c ? keyFor(c, provkey) : nullptr;
    if (!key)
        return 0;
    // Software keys are decrypted entirely by the other providers.
    if (key->software)
        return delegateTo(c, *key, EVP_PKEY_decrypt_init_ex, params);
    // Only key data for which isTokenKey() holds and decrypts is set may decrypt here; otherwise
    // the error names the key by its label.
    if (!key->data->isTokenKey() || !key->data->decrypts) {
        ERR_raise_data(ERR_LIB_PROV, PROV_R_NOT_A_PRIVATE_KEY, "%s does not decrypt on a token",
                       key->data->label.c_str());
        return 0;
    }
    c->key = key->data;
    // With delegated unset, this only checks the pad mode given in params.
    return setCtxParams(c, params);
}

int decrypt(void* p, unsigned char* out, size_t* outlen, size_t outsize, const unsigned char* in, size_t inlen)
{
    CipherCtx* c = ctxOf(p);
    if (!c || !outlen)
        return 0;
    // len carries the buffer size in, or 0 when out is null so that EVP_PKEY_decrypt reports the
    // needed size, and carries the written or needed length back.
    if (c->delegated) {
        size_t len = out ? outsize : 0;
        if (EVP_PKEY_decrypt(c->delegated.get(), out, &len, in, inlen) <= 0)
            return 0;
        *outlen = len;
        return 1;
    }
    // Fails unless decryptInit stored a token key that has token operations.
    if (!c->key || !c->key->ops)
        return 0;
    if (!out) {
        // The plaintext is never longer than the ciphertext (RSA: k bytes).
        *outlen = c->kind == KeyKind::kRsa ? static_cast<size_t>(c->key->maxSize()) : inlen;
        return 1;
    }
    TokenKeyOps& ops = *c->key->ops;
    // Both calls receive outsize and set *outlen themselves; kind alone chooses RSA or SM2.
    const bool ok = c->kind == KeyKind::kRsa ? token_key_path::RsaDecrypt(ops, in, inlen, out, outlen, outsize)
                                             : token_key_path::Sm2Decrypt(ops, in, inlen, out, outlen, outsize);
    return ok ? 1 : 0;
}

// Encryption never reaches the token: token and software keys alike run in the other providers,
// with the EVP_PKEY that DelegateKey makes.
int encryptInit(void* p, void* provkey, const OSSL_PARAM params[])
{
    CipherCtx* c = ctxOf(p);
    const KeyObject* key = c ? keyFor(c, provkey) : nullptr;
    return key && delegateTo(c, *key, EVP_PKEY_encrypt_init_ex, params);
}

int encrypt(void* p, unsigned char* out, size_t* outlen, size_t outsize, const unsigned char* in, size_t inlen)
{
    CipherCtx* c = ctxOf(p);
    // Only an operation that encryptInit delegated can encrypt; the size query with null out works
    // as in decrypt.
    if (!c || !c->delegated || !outlen)
        return 0;
    size_t len = out ? outsize : 0;
    if (EVP_PKEY_encrypt(c->delegated.get(), out, &len, in, inlen) <= 0)
        return 0;
    *outlen = len;
    return 1;
}

} // namespace

// Entries common to both tables; only newctx and the settable and gettable lists differ by kind.
#define ZIR_ASYM_COMMON                                                                                   \
    {OSSL_FUNC_ASYM_CIPHER_FREECTX, fn(freeCtx)}, {OSSL_FUNC_ASYM_CIPHER_DUPCTX, fn(dupCtx)},             \
        {OSSL_FUNC_ASYM_CIPHER_DECRYPT_INIT, fn(decryptInit)}, {OSSL_FUNC_ASYM_CIPHER_DECRYPT, fn(decrypt)}, \
        {OSSL_FUNC_ASYM_CIPHER_ENCRYPT_INIT, fn(encryptInit)}, {OSSL_FUNC_ASYM_CIPHER_ENCRYPT, fn(encrypt)}, \
        {OSSL_FUNC_ASYM_CIPHER_SET_CTX_PARAMS, fn(setCtxParams)},                                         \
        {OSSL_FUNC_ASYM_CIPHER_GET_CTX_PARAMS, fn(getCtxParams)}

// Each table ends with the {0, nullptr} entry that OpenSSL reads as its end.
const OSSL_DISPATCH kRsaAsymCipher[] = {
    {OSSL_FUNC_ASYM_CIPHER_NEWCTX, fn(rsaNewCtx)},
    ZIR_ASYM_COMMON,
    {OSSL_FUNC_ASYM_CIPHER_SETTABLE_CTX_PARAMS, fn(rsaSettable)},
    {OSSL_FUNC_ASYM_CIPHER_GETTABLE_CTX_PARAMS, fn(rsaGettable)},
    {0, nullptr}};

const OSSL_DISPATCH kSm2AsymCipher[] = {
    {OSSL_FUNC_ASYM_CIPHER_NEWCTX, fn(sm2NewCtx)},
    ZIR_ASYM_COMMON,
    {OSSL_FUNC_ASYM_CIPHER_SETTABLE_CTX_PARAMS, fn(sm2Settable)},
    {OSSL_FUNC_ASYM_CIPHER_GETTABLE_CTX_PARAMS, fn(sm2Gettable)},
    {0, nullptr}};

#undef ZIR_ASYM_COMMON

} // namespace zir_provider
