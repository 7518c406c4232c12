// Key management of the token-key provider (RSA and SM2).
//
// A token key comes from the store (found by its URI) or from the library
// (imported with a ticket, KeyHandoff.h): its public parts are here, its
// private half is on the token, and export hands out the public parts only
// (asking for the private half fails, so OpenSSL never carries a token key
// over to a software provider for a private operation).
//
// Every other key that OpenSSL hands to this key management (a caller's
// EVP_PKEY_keygen, EVP_PKEY_fromdata or decoded key, when this provider
// happens to be the first one with an "RSA" or "SM2" key management) is made
// and kept as a key of the providers beside this one and used there with all
// its parts: it never reaches a token, and it works as if this provider were
// not loaded.
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/proverr.h>

#include "provider/Dispatch.h"
#include "provider/KeyHandoff.h"
#include "provider/OtherProviders.h"
#include "provider/TokenKeyData.h"

namespace zir_provider {

namespace {

using ParamBldPtr = OsslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamPtr = OsslPtr<OSSL_PARAM, OSSL_PARAM_free>;

// Algorithm name used to fetch the other providers' key management and key contexts for a kind.
const char* nameOf(KeyKind kind)
{
    return kind == KeyKind::kRsa ? "RSA" : "SM2";
}

// Parameters that carry a private key in any of OpenSSL's RSA and EC forms.
bool carriesPrivateKey(const OSSL_PARAM params[])
{
    // These names are all private parts, so finding any one of them means the list carries private
    // material; importSoftware uses this to set softwarePrivate.
    static const char* const names[] = {
        OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,
        OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
        OSSL_PKEY_PARAM_PRIV_KEY,
    };
    for (const char* name : names) {
        if (params && OSSL_PARAM_locate_const(params, name))
            return true;
    }
    return false;
}

KeyObject* keyOf(void* keydata) { return static_cast<KeyObject*>(keydata); }
const KeyObject* keyOf(const void* keydata) { return static_cast<const KeyObject*>(keydata); }

// The new KeyObject holds no key yet; import, load or generate fills it.
KeyObject* newKey(void* provctx, KeyKind kind)
{
    auto* key = new KeyObject();
    key->prov = static_cast<ProviderContext*>(provctx);
    key->kind = kind;
    return key;
}

void* rsaNew(void* provctx) { return newKey(provctx, KeyKind::kRsa); }
void* sm2New(void* provctx) { return newKey(provctx, KeyKind::kSm2); }

void freeKey(void* keydata) { delete keyOf(keydata); }

// The store hands the address of its own KeyObject as the reference; the
// loaded key shares its data.
void* loadKey(const void* reference, size_t size)
{
    // A reference of any other size, a null pointer inside it, or a KeyObject without token data
    // loads nothing.
    if (!reference || size != sizeof(KeyObject*))
        return nullptr;
    const KeyObject* from = *static_cast<KeyObject* const*>(reference);
    if (!from || !from->data)
        return nullptr;
    return new KeyObject(*from);
}

// The selection is ignored and the whole key is copied. Token data stays shared, while a software
// key is duplicated with EVP_PKEY_dup so that setParams on the copy cannot change the original.
void* dupKey(const void* keydata, int)
{
    const KeyObject* from = keyOf(keydata);
    if (!from)
        return nullptr;
    auto copy = std::make_unique<KeyObject>(*from);
    if (from->software) {
        copy->software = SharePkey(EVP_PKEY_dup(from->software.get()));
        if (!copy->software)
            return nullptr;
    }
    return copy.release();
}

// An empty key satisfies only the empty selection. Without the private bit any non-empty key
// qualifies; with it, a software key needs softwarePrivate and token data needs isTokenKey().
int hasKey(const void* keydata, int selection)
{
    const KeyObject* key = keyOf(keydata);
    if (!key || key->empty())
        return selection == 0;
    if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) == 0)
        return 1;
    return key->software ? key->softwarePrivate : key->data->isTokenKey();
}

// Keys of different kinds never match. A selection without key-pair bits, such as domain
// parameters only, matches any two non-empty keys. Two token keys compare public parts in
// TokenKeyData. Otherwise EVP_PKEY_eq compares the delegated keys, so a token key can match a
// software key with the same public half.
int matchKeys(const void* a, const void* b, int selection)
{
    const KeyObject* ka = keyOf(a);
    const KeyObject* kb = keyOf(b);
    if (!ka || !kb || ka->empty() || kb->empty() || ka->kind != kb->kind)
        return 0;
    if ((selection & OSSL_KEYMGMT_SELECT_KEYPAIR) == 0)
        return 1;
    if (ka->data && kb->data)
        return ka->data->samePublicKey(*kb->data);
    // At least one software key: compare in the other providers.
    std::shared_ptr<EVP_PKEY> pa = DelegateKey(*ka);
    std::shared_ptr<EVP_PKEY> pb = DelegateKey(*kb);
    return pa && pb && EVP_PKEY_eq(pa.get(), pb.get()) == 1;
}

// A software key made from params by the other providers.
int importSoftware(KeyObject* key, int selection, const OSSL_PARAM params[])
{
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(key->prov->libctx, nameOf(key->kind), kOthers));
    EVP_PKEY* pkey = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &pkey, selection, const_cast<OSSL_PARAM*>(params)) <= 0)
        return 0;
    key->software = SharePkey(pkey);
    // Both the private selection bit and a private parameter are needed: a KEYPAIR import with
    // only n and e gives softwarePrivate false.
    key->softwarePrivate = (selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 && carriesPrivateKey(params);
    return 1;
}

// A list with the ticket imports token data, ignoring the selection and every other entry; any
// other list becomes a software key. TakeKey consumes the ticket before the kind check, so a
// ticket for an SM2 key offered to the RSA key management is gone after failing.
int importKey(void* keydata, int selection, const OSSL_PARAM params[])
{
    KeyObject* key = keyOf(keydata);
    if (!key || !params)
        return 0;
    const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, kTicketParam);
    if (!p)
        return importSoftware(key, selection, params);
    uint64_t ticket = 0;
    if (!OSSL_PARAM_get_uint64(p, &ticket))
        return 0;
    std::shared_ptr<const TokenKeyData> data = TakeKey(ticket);
    if (!data || data->kind != key->kind) {
        ERR_raise_data(ERR_LIB_PROV, PROV_R_INVALID_KEY, "no token key deposited under this ticket");
        return 0;
    }
    key->data = std::move(data);
    // Import replaces any software key the object held.
    key->software.reset();
    return 1;
}

// RSA exports n and e; SM2 exports the group name and the public point bytes.
bool publicParams(const TokenKeyData& data, OSSL_PARAM_BLD* bld)
{
    if (data.kind == KeyKind::kRsa)
        return OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, data.n.get()) &&
               OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, data.e.get());
    return OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) &&
           OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, data.point.data(), data.point.size());
}

// A software key exports through OpenSSL with every part it has. A token key builds its list here,
// and a selection of zero hands cb an empty list.
int exportKey(void* keydata, int selection, OSSL_CALLBACK* cb, void* cbarg)
{
    const KeyObject* key = keyOf(keydata);
    if (!key || key->empty() || !cb)
        return 0;
    if (key->software)
        return EVP_PKEY_export(key->software.get(), selection, cb, cbarg);
    // The private half is on the token: asking for it fails.
    if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0)
        return 0;
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld)
        return 0;
    if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && !publicParams(*key->data, bld.get()))
        return 0;
    // Domain parameters alone give SM2 its group name. With the public key the name is already in
    // the list, and RSA has none to add.
    if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) == 0 && key->kind == KeyKind::kSm2 &&
        (selection & OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS) != 0 &&
        !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0))
        return 0;
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    return params ? cb(params.get(), cbarg) : 0;
}

// What import and export take: the other providers' whole key, or a ticket.
const OSSL_PARAM kRsaTypes[] = {
    OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_N, nullptr, 0),
    OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_E, nullptr, 0),
    OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_D, nullptr, 0),
    OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_FACTOR1, nullptr, 0),
    OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_FACTOR2, nullptr, 0),
    OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_EXPONENT1, nullptr, 0),
    OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_EXPONENT2, nullptr, 0),
    OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, nullptr, 0),
    OSSL_PARAM_uint64(kTicketParam, nullptr),
    OSSL_PARAM_END};
// Each list serves both import and export; only import reads the ticket entry.
const OSSL_PARAM kSm2Types[] = {
    OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
    OSSL_PARAM_BN(OSSL_PKEY_PARAM_PRIV_KEY, nullptr, 0),
    OSSL_PARAM_uint64(kTicketParam, nullptr),
    OSSL_PARAM_END};
const OSSL_PARAM* rsaTypes(int) { return kRsaTypes; }
const OSSL_PARAM* sm2Types(int) { return kSm2Types; }

// Fills only those handled names that params holds and leaves the rest untouched; one failed set
// fails the call. RSA security bits come from BN_security_bits, so 2048 bits gives 112, while SM2
// reports a fixed 128. The SM2 point answers both the public key and the encoded public key names.
int tokenParams(const TokenKeyData& d, OSSL_PARAM params[])
{
    const bool rsa = d.kind == KeyKind::kRsa;
    OSSL_PARAM* p;
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_BITS)) && !OSSL_PARAM_set_int(p, d.bits))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS)) &&
        !OSSL_PARAM_set_int(p, rsa ? BN_security_bits(d.bits, -1) : 128))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE)) && !OSSL_PARAM_set_int(p, d.maxSize()))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_DEFAULT_DIGEST)) &&
        !OSSL_PARAM_set_utf8_string(p, rsa ? "SHA256" : "SM3"))
        return 0;
    if (rsa) {
        if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_RSA_N)) && !OSSL_PARAM_set_BN(p, d.n.get()))
            return 0;
        if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_RSA_E)) && !OSSL_PARAM_set_BN(p, d.e.get()))
            return 0;
        return 1;
    }
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_GROUP_NAME)) && !OSSL_PARAM_set_utf8_string(p, "SM2"))
        return 0;
    for (const char* name : {OSSL_PKEY_PARAM_PUB_KEY, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY}) {
        if ((p = OSSL_PARAM_locate(params, name)) && !OSSL_PARAM_set_octet_string(p, d.point.data(), d.point.size()))
            return 0;
    }
    return 1;
}

// A software key answers through OpenSSL for every name it knows; a token key answers through
// tokenParams.
int getParams(void* keydata, OSSL_PARAM params[])
{
    const KeyObject* key = keyOf(keydata);
    if (!key || key->empty())
        return 0;
    if (key->software)
        return EVP_PKEY_get_params(key->software.get(), params);
    return tokenParams(*key->data, params);
}

// A null key or an empty list succeeds without change; any other list succeeds only on a software
// key.
int setParams(void* keydata, const OSSL_PARAM params[])
{
    KeyObject* key = keyOf(keydata);
    if (!key || !params || !params[0].key)
        return 1;
    // A token key's public parts are what the token holds.
    return key->software && EVP_PKEY_set_params(key->software.get(), const_cast<OSSL_PARAM*>(params));
}

// The lists are the other providers' even for a token key, for which getParams sets only the names
// tokenParams handles. kNoParams replaces null.
const OSSL_PARAM* gettable(void* provctx, KeyKind kind)
{
    const EVP_KEYMGMT* other = OtherKeyMgmt(*static_cast<ProviderContext*>(provctx), kind);
    const OSSL_PARAM* list = other ? EVP_KEYMGMT_gettable_params(other) : nullptr;
    return list ? list : kNoParams;
}
const OSSL_PARAM* rsaGettable(void* provctx) { return gettable(provctx, KeyKind::kRsa); }
const OSSL_PARAM* sm2Gettable(void* provctx) { return gettable(provctx, KeyKind::kSm2); }

const OSSL_PARAM* settable(void* provctx, KeyKind kind)
{
    const EVP_KEYMGMT* other = OtherKeyMgmt(*static_cast<ProviderContext*>(provctx), kind);
    const OSSL_PARAM* list = other ? EVP_KEYMGMT_settable_params(other) : nullptr;
    return list ? list : kNoParams;
}
const OSSL_PARAM* rsaSettable(void* provctx) { return settable(provctx, KeyKind::kRsa); }
const OSSL_PARAM* sm2Settable(void* provctx) { return settable(provctx, KeyKind::kSm2); }

// A software key gets one check, the first whose selection bits are present: pairwise when both
// key-pair bits are set, then private, then public, then parameters. The quick check type changes
// only the public and parameter checks, and a selection of zero passes.
int validate(const void* keydata, int selection, int checktype)
{
    const KeyObject* key = keyOf(keydata);
    if (!key || key->empty())
        return 0;
    if (!key->software)
        return 1;  // checked when it was made; the private half is the token's
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(key->prov->libctx, key->software.get(), kOthers));
    if (!ctx)
        return 0;
    const bool quick = checktype == OSSL_KEYMGMT_VALIDATE_QUICK_CHECK;
    if ((selection & OSSL_KEYMGMT_SELECT_KEYPAIR) == OSSL_KEYMGMT_SELECT_KEYPAIR)
        return EVP_PKEY_pairwise_check(ctx.get()) == 1;
    if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0)
        return EVP_PKEY_private_check(ctx.get()) == 1;
    if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0)
        return (quick ? EVP_PKEY_public_check_quick(ctx.get()) : EVP_PKEY_public_check(ctx.get())) == 1;
    if ((selection & OSSL_KEYMGMT_SELECT_ALL_PARAMETERS) != 0)
        return (quick ? EVP_PKEY_param_check_quick(ctx.get()) : EVP_PKEY_param_check(ctx.get())) == 1;
    return 1;
}

// Key generation is software generation in the other providers.
struct GenCtx {
    // The provider context and kind are kept so that startGeneration can rebuild ctx by name or
    // from a template.
    ProviderContext* prov = nullptr;
    KeyKind kind = KeyKind::kRsa;
    // Any key-pair bit here means key generation; none means parameter generation.
    int selection = 0;
    EvpPkeyCtxPtr ctx;
};

// Replaces ctx on each call, either from the template key, so its domain parameters carry over, or
// else by algorithm name.
bool startGeneration(GenCtx& g, EVP_PKEY* templ)
{
    g.ctx.reset(templ ? EVP_PKEY_CTX_new_from_pkey(g.prov->libctx, templ, kOthers)
                      : EVP_PKEY_CTX_new_from_name(g.prov->libctx, nameOf(g.kind), kOthers));
    if (!g.ctx)
        return false;
    const bool keys = (g.selection & OSSL_KEYMGMT_SELECT_KEYPAIR) != 0;
    return (keys ? EVP_PKEY_keygen_init(g.ctx.get()) : EVP_PKEY_paramgen_init(g.ctx.get())) > 0;
}

void* genInit(void* provctx, int selection, const OSSL_PARAM params[], KeyKind kind)
{
    auto g = std::make_unique<GenCtx>();
    g->prov = static_cast<ProviderContext*>(provctx);
    g->kind = kind;
    g->selection = selection;
    // params apply only once the context exists; a null or empty list is skipped.
    if (!startGeneration(*g, nullptr) ||
        (params && params[0].key && EVP_PKEY_CTX_set_params(g->ctx.get(), params) <= 0))
        return nullptr;
    return g.release();
}
void* rsaGenInit(void* provctx, int selection, const OSSL_PARAM params[])
{
    return genInit(provctx, selection, params, KeyKind::kRsa);
}
void* sm2GenInit(void* provctx, int selection, const OSSL_PARAM params[])
{
    return genInit(provctx, selection, params, KeyKind::kSm2);
}

// The template becomes an EVP_PKEY of the other providers and generation restarts from it.
// Parameters applied to the replaced context are not carried over.
int genSetTemplate(void* genctx, void* templ)
{
    auto* g = static_cast<GenCtx*>(genctx);
    const KeyObject* t = keyOf(templ);
    std::shared_ptr<EVP_PKEY> from = t ? DelegateKey(*t) : nullptr;
    return g && from && startGeneration(*g, from.get());
}

int genSetParams(void* genctx, const OSSL_PARAM params[])
{
    auto* g = static_cast<GenCtx*>(genctx);
    // A null or empty list succeeds without touching ctx.
    return g && (!params || !params[0].key || EVP_PKEY_CTX_set_params(g->ctx.get(), params) > 0);
}

const OSSL_PARAM* genSettable(void* genctx, void* provctx, KeyKind kind)
{
    auto* prov = static_cast<ProviderContext*>(provctx);
    // provctx may be null when only the generation context is given. That context's provider is
    // used then, and with neither the list is kNoParams.
    if (!prov && genctx)
        prov = static_cast<GenCtx*>(genctx)->prov;
    const EVP_KEYMGMT* other = prov ? OtherKeyMgmt(*prov, kind) : nullptr;
    const OSSL_PARAM* list = other ? EVP_KEYMGMT_gen_settable_params(other) : nullptr;
    return list ? list : kNoParams;
}
const OSSL_PARAM* rsaGenSettable(void* genctx, void* provctx) { return genSettable(genctx, provctx, KeyKind::kRsa); }
const OSSL_PARAM* sm2GenSettable(void* genctx, void* provctx) { return genSettable(genctx, provctx, KeyKind::kSm2); }

// The progress callback is unused, and the result is always a software key. softwarePrivate
// follows the selection, so a parameter-only generation gives a key without a private half.
void* generate(void* genctx, OSSL_CALLBACK*, void*)
{
    auto* g = static_cast<GenCtx*>(genctx);
    EVP_PKEY* pkey = nullptr;
    if (!g || EVP_PKEY_generate(g->ctx.get(), &pkey) <= 0)
        return nullptr;
    auto* key = newKey(g->prov, g->kind);
    key->software = SharePkey(pkey);
    key->softwarePrivate = (g->selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0;
    return key;
}

// Deleting the GenCtx also releases ctx, which it owns.
void genCleanup(void* genctx) { delete static_cast<GenCtx*>(genctx); }

// Operations on these keys are fetched under the key's own algorithm name, whatever the operation
// id.
const char* rsaOperationName(int) { return "RSA"; }
const char* sm2OperationName(int) { return "SM2"; }

} // namespace

// Entries shared by both key managements; the per-kind entries follow in each table.
#define ZIR_KEYMGMT_COMMON                                                                          \
    {OSSL_FUNC_KEYMGMT_FREE, fn(freeKey)}, {OSSL_FUNC_KEYMGMT_LOAD, fn(loadKey)},                    \
        {OSSL_FUNC_KEYMGMT_DUP, fn(dupKey)}, {OSSL_FUNC_KEYMGMT_HAS, fn(hasKey)},                    \
        {OSSL_FUNC_KEYMGMT_MATCH, fn(matchKeys)}, {OSSL_FUNC_KEYMGMT_VALIDATE, fn(validate)},        \
        {OSSL_FUNC_KEYMGMT_IMPORT, fn(importKey)}, {OSSL_FUNC_KEYMGMT_EXPORT, fn(exportKey)},        \
        {OSSL_FUNC_KEYMGMT_GET_PARAMS, fn(getParams)}, {OSSL_FUNC_KEYMGMT_SET_PARAMS, fn(setParams)}, \
        {OSSL_FUNC_KEYMGMT_GEN_SET_TEMPLATE, fn(genSetTemplate)},                                   \
        {OSSL_FUNC_KEYMGMT_GEN_SET_PARAMS, fn(genSetParams)}, {OSSL_FUNC_KEYMGMT_GEN, fn(generate)}, \
        {OSSL_FUNC_KEYMGMT_GEN_CLEANUP, fn(genCleanup)}

// The tables differ only in new, gen init, the gen settable list, the import and export types, the
// gettable and settable lists and the operation name.
const OSSL_DISPATCH kRsaKeyMgmt[] = {
    {OSSL_FUNC_KEYMGMT_NEW, fn(rsaNew)},
    ZIR_KEYMGMT_COMMON,
    {OSSL_FUNC_KEYMGMT_GEN_INIT, fn(rsaGenInit)},
    {OSSL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, fn(rsaGenSettable)},
    {OSSL_FUNC_KEYMGMT_IMPORT_TYPES, fn(rsaTypes)},
    {OSSL_FUNC_KEYMGMT_EXPORT_TYPES, fn(rsaTypes)},
    {OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, fn(rsaGettable)},
    {OSSL_FUNC_KEYMGMT_SETTABLE_PARAMS, fn(rsaSettable)},
    {OSSL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, fn(rsaOperationName)},
    {0, nullptr}};

const OSSL_DISPATCH kSm2KeyMgmt[] = {
    {OSSL_FUNC_KEYMGMT_NEW, fn(sm2New)},
    ZIR_KEYMGMT_COMMON,
    {OSSL_FUNC_KEYMGMT_GEN_INIT, fn(sm2GenInit)},
    {OSSL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, fn(sm2GenSettable)},
    {OSSL_FUNC_KEYMGMT_IMPORT_TYPES, fn(sm2Types)},
    {OSSL_FUNC_KEYMGMT_EXPORT_TYPES, fn(sm2Types)},
    {OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, fn(sm2Gettable)},
    {OSSL_FUNC_KEYMGMT_SETTABLE_PARAMS, fn(sm2Settable)},
    {OSSL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, fn(sm2OperationName)},
    {0, nullptr}};

#undef ZIR_KEYMGMT_COMMON

} // namespace zir_provider
