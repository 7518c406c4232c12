// The token-key provider's entry: its context, the algorithm tables it
// offers, and its parameters.
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/opensslv.h>
#include <openssl/provider.h>

#include <memory>

#include "provider/Dispatch.h"
#include "provider/KeySource.h"
#include "provider/OtherProviders.h"
#include "provider/ProviderContext.h"

namespace zir_provider {

namespace {

// Names as OpenSSL's own implementations spell them, so a token key is an
// "RSA" or "SM2" key to every caller (EVP_PKEY_is_a, PKCS#7, CMS).
constexpr const char* kRsaNames = "RSA:rsaEncryption:1.2.840.113549.1.1.1";
constexpr const char* kSm2Names = "SM2:1.2.156.10197.1.301";

// Every entry carries kProperty, so fetches that ask for "provider=zir" reach these
// implementations. The all-null entry ends each table.
const OSSL_ALGORITHM kKeyMgmt[] = {
    {kRsaNames, kProperty, kRsaKeyMgmt, "RSA keys on a token"},
    {kSm2Names, kProperty, kSm2KeyMgmt, "SM2 keys on a token"},
    {nullptr, nullptr, nullptr, nullptr}};
const OSSL_ALGORITHM kSignatures[] = {
    {kRsaNames, kProperty, kRsaSignature, "RSA PKCS#1 v1.5 signatures on a token"},
    {kSm2Names, kProperty, kSm2Signature, "SM2 signatures on a token"},
    {nullptr, nullptr, nullptr, nullptr}};
const OSSL_ALGORITHM kCiphers[] = {
    {kRsaNames, kProperty, kRsaAsymCipher, "RSA PKCS#1 v1.5 decryption on a token"},
    {kSm2Names, kProperty, kSm2AsymCipher, "SM2 decryption on a token"},
    {nullptr, nullptr, nullptr, nullptr}};
const OSSL_ALGORITHM kStores[] = {
    {"zir", kProperty, kStore, "keys on tokens named by zir: URIs"},
    {nullptr, nullptr, nullptr, nullptr}};

// A noCache of 0 lets OpenSSL cache the tables. The store table is offered only when the instance
// has a KeySource, so without one a fetch of the zir store finds nothing here.
const OSSL_ALGORITHM* queryOperation(void* provctx, int operation, int* noCache)
{
    *noCache = 0;
    switch (operation) {
    case OSSL_OP_KEYMGMT: return kKeyMgmt;
    case OSSL_OP_SIGNATURE: return kSignatures;
    case OSSL_OP_ASYM_CIPHER: return kCiphers;
    case OSSL_OP_STORE: return static_cast<ProviderContext*>(provctx)->keys ? kStores : nullptr;
    default: return nullptr;
    }
}

// The gettable list holds only the four parameters that getParams fills.
const OSSL_PARAM kGettable[] = {
    OSSL_PARAM_utf8_ptr(OSSL_PROV_PARAM_NAME, nullptr, 0),
    OSSL_PARAM_utf8_ptr(OSSL_PROV_PARAM_VERSION, nullptr, 0),
    OSSL_PARAM_utf8_ptr(OSSL_PROV_PARAM_BUILDINFO, nullptr, 0),
    OSSL_PARAM_int(OSSL_PROV_PARAM_STATUS, nullptr),
    OSSL_PARAM_END};

const OSSL_PARAM* gettableParams(void*) { return kGettable; }

// Each parameter is set only if the caller asked for it. One failed set fails the whole call, even
// when earlier ones succeeded. STATUS 1 reports the provider as usable.
int getParams(void*, OSSL_PARAM params[])
{
    OSSL_PARAM* p;
    if ((p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_NAME)) && !OSSL_PARAM_set_utf8_ptr(p, "ZIR token keys"))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_VERSION)) && !OSSL_PARAM_set_utf8_ptr(p, "1.0.0"))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_BUILDINFO)) &&
        !OSSL_PARAM_set_utf8_ptr(p, OPENSSL_FULL_VERSION_STR))
        return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_STATUS)) && !OSSL_PARAM_set_int(p, 1))
        return 0;
    return 1;
}

// The unique_ptr deletes the context on every path. The fetched methods are freed before the child
// library context they were fetched from.
void teardown(void* provctx)
{
    std::unique_ptr<ProviderContext> prov(static_cast<ProviderContext*>(provctx));
    if (!prov)
        return;
    FreeOthers(*prov);
    OSSL_LIB_CTX_free(prov->libctx);
}

const OSSL_DISPATCH kProviderFunctions[] = {
    {OSSL_FUNC_PROVIDER_TEARDOWN, fn(teardown)},
    {OSSL_FUNC_PROVIDER_GETTABLE_PARAMS, fn(gettableParams)},
    {OSSL_FUNC_PROVIDER_GET_PARAMS, fn(getParams)},
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, fn(queryOperation)},
    {0, nullptr}};

} // namespace

// The context stays in a unique_ptr until every step succeeds, so a failed child context deletes
// it. Only on success does ownership pass to OpenSSL through provctx, and teardown takes it back.
// The others table is created before the context is handed out, so any algorithm can ask for the
// other providers' lists.
int Init(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in, const OSSL_DISPATCH** out, void** provctx,
         std::shared_ptr<KeySource> keys)
{
    auto prov = std::make_unique<ProviderContext>();
    prov->handle = handle;
    prov->keys = std::move(keys);
    // This child context sees the providers of the library context this provider was loaded into.
    // kOthers fetches rely on it.
    prov->libctx = OSSL_LIB_CTX_new_child(handle, in);
    if (!prov->libctx)
        return 0;
    CreateOthers(*prov);
    *out = kProviderFunctions;
    *provctx = prov.release();
    return 1;
}

} // namespace zir_provider
