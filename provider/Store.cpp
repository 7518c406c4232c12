// Store loader "zir": opens a zir: URI, finds the key through the provider's
// KeySource and hands OpenSSL the key (a reference this provider's key
// management loads) and then the container's certificate.
//
// The PIN comes from the URI (pin-value, or pin-source=file:PATH, first line)
// or, when the URI has none, from the caller's passphrase callback (openssl's
// -passin or prompt). It is asked for only after the token and container are
// found, used for one login, and wiped.
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/core_object.h>
#include <openssl/err.h>
#include <openssl/params.h>
#include <openssl/proverr.h>
#include <openssl/store.h>

#include <fstream>

#include "provider/Dispatch.h"
#include "provider/KeySource.h"

namespace zir_provider {

namespace {

// Longest PIN accepted from a file or from the passphrase callback, in bytes.
constexpr size_t kMaxPin = 256;

struct LoaderCtx {
    ProviderContext* prov = nullptr;
    KeyUri uri;
    int expect = 0;           // OSSL_STORE_INFO_* the caller wants, 0: any
    // kStart means nothing has been handed out, and kKeyGiven means the key was found and the
    // certificate may still follow. kDone means load has nothing more to give.
    enum class State { kStart, kKeyGiven, kDone } state = State::kStart;
    KeyObject key;            // what the key reference points at
    std::vector<unsigned char> certificate;

    // Wipes the URI again for the paths where load never ran.
    ~LoaderCtx() { uri.Wipe(); }
};

void* openUri(void* provctx, const char* uri)
{
    auto* prov = static_cast<ProviderContext*>(provctx);
    if (!prov || !prov->keys || !uri)
        return nullptr;
    auto ctx = std::make_unique<LoaderCtx>();
    ctx->prov = prov;
    std::string error;
    // On a bad URI no context is returned, and the unique_ptr frees the half-built one.
    if (!ParseKeyUri(uri, ctx->uri, error)) {
        ERR_raise_data(ERR_LIB_PROV, PROV_R_INVALID_DATA, "%s", error.c_str());
        return nullptr;
    }
    return ctx.release();
}

int setCtxParams(void* p, const OSSL_PARAM params[])
{
    auto* ctx = static_cast<LoaderCtx*>(p);
    if (!ctx)
        return 0;
    const OSSL_PARAM* q = params ? OSSL_PARAM_locate_const(params, OSSL_STORE_PARAM_EXPECT) : nullptr;
    // An absent EXPECT leaves expect at 0, so any object type is accepted.
    return !q || OSSL_PARAM_get_int(q, &ctx->expect);
}

const OSSL_PARAM kSettable[] = {OSSL_PARAM_int(OSSL_STORE_PARAM_EXPECT, nullptr), OSSL_PARAM_END};
const OSSL_PARAM* settable(void*) { return kSettable; }

bool readPinFile(const std::string& path, std::string& pin)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ERR_raise_data(ERR_LIB_PROV, PROV_R_UNABLE_TO_GET_PASSPHRASE, "cannot read the PIN file %s", path.c_str());
        return false;
    }
    // Only the first line is the PIN; a trailing CR from a CRLF file is dropped next.
    std::getline(in, pin);
    if (!pin.empty() && pin.back() == '\r')
        pin.pop_back();
    // An empty line or one over kMaxPin bytes is refused, and the partly read string is wiped
    // first.
    if (pin.empty() || pin.size() > kMaxPin) {
        WipeString(pin);
        ERR_raise_data(ERR_LIB_PROV, PROV_R_UNABLE_TO_GET_PASSPHRASE, "the PIN file %s holds no PIN on its first line",
                       path.c_str());
        return false;
    }
    return true;
}

PinSupplier pinSupplier(LoaderCtx& ctx, OSSL_PASSPHRASE_CALLBACK* pwCb, void* pwArg)
{
    return [&ctx, pwCb, pwArg](std::string& pin) {
        // Order of sources: pin-value in the URI, then the pin-source file, then the caller's
        // passphrase callback.
        if (ctx.uri.hasPinValue) {
            pin = ctx.uri.pinValue;
            return true;
        }
        if (!ctx.uri.pinFile.empty())
            return readPinFile(ctx.uri.pinFile, pin);
        if (!pwCb) {
            ERR_raise_data(ERR_LIB_PROV, PROV_R_MISSING_PASS, "no PIN for %s (pin-value or pin-source)",
                           DescribeKey(ctx.uri).c_str());
            return false;
        }
        std::string info = "PIN of token " + ctx.uri.serial;
        // A length of 0 makes OpenSSL take the string's length, so the callback sees "PIN of token
        // <serial>" as prompt information.
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PASSPHRASE_PARAM_INFO, &info[0], 0),
            OSSL_PARAM_construct_end()};
        // The buffer is one byte larger than the size passed to the callback; a length of 0 or
        // over kMaxPin counts as no PIN.
        SecureBytes buffer(kMaxPin + 1);
        size_t len = 0;
        if (!pwCb(reinterpret_cast<char*>(buffer.data()), kMaxPin, &len, params, pwArg) || len == 0 ||
            len > kMaxPin) {
            ERR_raise_data(ERR_LIB_PROV, PROV_R_UNABLE_TO_GET_PASSPHRASE, "no PIN for %s",
                           DescribeKey(ctx.uri).c_str());
            return false;
        }
        pin.assign(reinterpret_cast<const char*>(buffer.data()), len);
        return true;
    };
}

bool wants(const LoaderCtx& ctx, int type)
{
    return ctx.expect == 0 || ctx.expect == type;
}

int giveKey(LoaderCtx& ctx, OSSL_CALLBACK* cb, void* cbarg)
{
    int type = OSSL_OBJECT_PKEY;
    const char* dataType = ctx.key.kind == KeyKind::kRsa ? "RSA" : "SM2";
    // The reference is the KeyObject's address, passed as raw pointer bytes, so it points into
    // this loader context.
    KeyObject* ref = &ctx.key;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_int(OSSL_OBJECT_PARAM_TYPE, &type),
        OSSL_PARAM_construct_utf8_string(OSSL_OBJECT_PARAM_DATA_TYPE, const_cast<char*>(dataType), 0),
        OSSL_PARAM_construct_octet_string(OSSL_OBJECT_PARAM_REFERENCE, &ref, sizeof ref),
        OSSL_PARAM_construct_end()};
    return cb(params, cbarg);
}

int giveCertificate(LoaderCtx& ctx, OSSL_CALLBACK* cb, void* cbarg)
{
    int type = OSSL_OBJECT_CERT;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_int(OSSL_OBJECT_PARAM_TYPE, &type),
        OSSL_PARAM_construct_utf8_string(OSSL_OBJECT_PARAM_DATA_TYPE, const_cast<char*>("CERTIFICATE"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_OBJECT_PARAM_DATA, ctx.certificate.data(), ctx.certificate.size()),
        OSSL_PARAM_construct_end()};
    return cb(params, cbarg);
}

// One call hands out one object. The first call gives the key, or the certificate when only
// certificates are wanted. The next call gives the certificate, and later calls give nothing.
int load(void* p, OSSL_CALLBACK* cb, void* cbarg, OSSL_PASSPHRASE_CALLBACK* pwCb, void* pwArg)
{
    auto* ctx = static_cast<LoaderCtx*>(p);
    if (!ctx || !cb)
        return 0;
    if (ctx->state == LoaderCtx::State::kStart) {
        // Nothing further comes from this URI whatever happens below.
        ctx->state = LoaderCtx::State::kDone;
        // With expect set to a type other than key or certificate, the loader ends without
        // touching the token.
        if (!wants(*ctx, OSSL_STORE_INFO_PKEY) && !wants(*ctx, OSSL_STORE_INFO_CERT))
            return 0;
        FoundKey found;
        // The PIN supplier holds a reference to ctx and to this call's passphrase callback.
        const bool ok = ctx->prov->keys->Find(*ctx->prov, ctx->uri, wants(*ctx, OSSL_STORE_INFO_PKEY),
                                              pinSupplier(*ctx, pwCb, pwArg), found);
        // The URI, which may hold a PIN, is wiped as soon as the lookup ends, whether it succeeded
        // or not.
        ctx->uri.Wipe();
        if (!ok)
            return 0;
        ctx->key.prov = ctx->prov;
        ctx->key.kind = found.key->kind;
        ctx->key.data = found.key;
        ctx->certificate = std::move(found.certificate);
        ctx->state = LoaderCtx::State::kKeyGiven;
        // When only certificates are wanted, control falls through to the kKeyGiven branch below,
        // so the certificate comes out in this same call.
        if (wants(*ctx, OSSL_STORE_INFO_PKEY))
            return giveKey(*ctx, cb, cbarg);
    }
    if (ctx->state == LoaderCtx::State::kKeyGiven) {
        ctx->state = LoaderCtx::State::kDone;
        // A container without a certificate, or a caller that wants no certificate, just ends
        // here.
        if (!ctx->certificate.empty() && wants(*ctx, OSSL_STORE_INFO_CERT))
            return giveCertificate(*ctx, cb, cbarg);
    }
    return 0;
}

int eof(void* p)
{
    const auto* ctx = static_cast<LoaderCtx*>(p);
    // eof already reports true in kKeyGiven when no certificate will follow, so the caller does
    // not call load again for nothing.
    return !ctx || ctx->state == LoaderCtx::State::kDone ||
           (ctx->state == LoaderCtx::State::kKeyGiven && (ctx->certificate.empty() || !wants(*ctx, OSSL_STORE_INFO_CERT)));
}

int close(void* p)
{
    delete static_cast<LoaderCtx*>(p);
    return 1;
}

} // namespace

const OSSL_DISPATCH kStore[] = {
    {OSSL_FUNC_STORE_OPEN, fn(openUri)},
    {OSSL_FUNC_STORE_SETTABLE_CTX_PARAMS, fn(settable)},
    {OSSL_FUNC_STORE_SET_CTX_PARAMS, fn(setCtxParams)},
    {OSSL_FUNC_STORE_LOAD, fn(load)},
    {OSSL_FUNC_STORE_EOF, fn(eof)},
    {OSSL_FUNC_STORE_CLOSE, fn(close)},
    {0, nullptr}};

} // namespace zir_provider
