// Signatures of the token-key provider. Signing with a token key runs on the
// token through the token-key path: RSA PKCS#1 v1.5 over a DigestInfo (or a
// ready block when no digest is named), SM2 over e = SM3(Z || M) with the Z
// of the default signer id or the one given as "distid". Everything else is
// delegated to the providers beside this one: verification (with the token
// key's public half) and every operation on a software key, parameters
// included, so such a key behaves as if this provider were not loaded.
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/proverr.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "provider/Dispatch.h"
#include "provider/OtherProviders.h"
#include "provider/Sm2Z.h"
#include "provider/TokenKeyData.h"
#include "provider/TokenKeyPath.h"

namespace zir_provider {

namespace {

using MdPtr = OsslPtr<EVP_MD, EVP_MD_free>;

// This holds the state of one signature operation. After a successful init, one path is set. The
// token path uses key, with md and, for a digest-sign, digest. The delegated path uses delegateKey
// with either delegated (one-shot) or delegatedDigest (streaming). Every init goes through keyFor,
// which calls reset first, so a reused context never keeps the previous path.
struct SigCtx {
    ProviderContext* prov = nullptr;
    KeyKind kind = KeyKind::kRsa;
    // Signing on a token.
    std::shared_ptr<const TokenKeyData> key;
    MdPtr md;                   // null: none named (RSA signs the input as it is)
    EvpMdCtxPtr digest;         // the running digest of a digest-sign
    bool zFed = false;          // SM2: Z went into the digest already
    int pad = RSA_PKCS1_PADDING;
    // This starts as the default SM2 signer id. A "distid" parameter may replace it until Z has
    // been hashed.
    std::vector<unsigned char> id{kDefaultSm2Id, kDefaultSm2Id + sizeof kDefaultSm2Id};
    // An operation delegated to the other providers.
    std::shared_ptr<EVP_PKEY> delegateKey;
    EvpPkeyCtxPtr delegated;    // sign / verify / verify-recover
    EvpMdCtxPtr delegatedDigest;  // digest-sign / digest-verify
    // This is borrowed from delegatedDigest and set by the digest init. dupCtx reads it again from
    // the copy, and it is never freed on its own.
    EVP_PKEY_CTX* delegatedDigestCtx = nullptr;  // owned by delegatedDigest

    // This is where parameters go. With a streaming delegate it is the PKEY_CTX inside the digest;
    // otherwise it is the one-shot delegate. On the token path it is null, so setCtxParams and
    // getCtxParams handle the parameters themselves.
    EVP_PKEY_CTX* delegate() const { return delegatedDigest ? delegatedDigestCtx : delegated.get(); }
    void reset()
    {
        key.reset();
        md.reset();
        pad = RSA_PKCS1_PADDING;
        id.assign(kDefaultSm2Id, kDefaultSm2Id + sizeof kDefaultSm2Id);
        digest.reset();
        zFed = false;
        delegateKey.reset();
        delegated.reset();
        delegatedDigest.reset();
        delegatedDigestCtx = nullptr;
    }
};

SigCtx* ctxOf(void* p) { return static_cast<SigCtx*>(p); }

// The property query argument of the newctx calls is ignored. RSA and SM2 contexts differ only in
// kind, which fixes the default digest and the key kind accepted.
void* newCtx(void* provctx, KeyKind kind)
{
    auto* c = new SigCtx();
    c->prov = static_cast<ProviderContext*>(provctx);
    c->kind = kind;
    return c;
}
void* rsaNewCtx(void* provctx, const char*) { return newCtx(provctx, KeyKind::kRsa); }
void* sm2NewCtx(void* provctx, const char*) { return newCtx(provctx, KeyKind::kSm2); }

void freeCtx(void* p) { delete ctxOf(p); }

// This copies a running operation so both copies can finish separately. Key handles are shared,
// while digest states and delegated contexts are copied deeply. Any failure returns null, and the
// unique_ptr frees the partly built copy.
void* dupCtx(void* p)
{
    const SigCtx* from = ctxOf(p);
    auto c = std::make_unique<SigCtx>();
    c->prov = from->prov;
    c->kind = from->kind;
    c->key = from->key;
    c->zFed = from->zFed;
    c->pad = from->pad;
    c->id = from->id;
    c->delegateKey = from->delegateKey;
    if (from->md) {
        if (!EVP_MD_up_ref(from->md.get()))
            return nullptr;
        // up_ref gives the copy its own reference, so each context frees its own md.
        c->md.reset(from->md.get());
    }
    if (from->digest) {
        c->digest.reset(EVP_MD_CTX_new());
        if (!c->digest || !EVP_MD_CTX_copy_ex(c->digest.get(), from->digest.get()))
            return nullptr;
    }
    if (from->delegated) {
        c->delegated.reset(EVP_PKEY_CTX_dup(from->delegated.get()));
        if (!c->delegated)
            return nullptr;
    }
    if (from->delegatedDigest) {
        c->delegatedDigest.reset(EVP_MD_CTX_new());
        if (!c->delegatedDigest || !EVP_MD_CTX_copy_ex(c->delegatedDigest.get(), from->delegatedDigest.get()))
            return nullptr;
        // The copied digest context carries its own PKEY_CTX. Keeping the original's pointer would
        // send parameters to the source context and leave a dangling pointer once the source is
        // freed.
        c->delegatedDigestCtx = EVP_MD_CTX_get_pkey_ctx(c->delegatedDigest.get());
    }
    return c.release();
}

// The digests a token signature may name: those with a DigestInfo of their
// own for RSA, SM3 alone for SM2.
bool allowedDigest(KeyKind kind, const EVP_MD* md)
{
    // For example, SHA-256 is accepted for an RSA key but refused for an SM2 key, and MD5 is
    // refused for both.
    const int nid = EVP_MD_get_type(md);
    if (kind == KeyKind::kSm2)
        return nid == NID_sm3;
    switch (nid) {
    case NID_sha1:
    case NID_sha224:
    case NID_sha256:
    case NID_sha384:
    case NID_sha512:
    case NID_sm3:
        return true;
    default:
        return false;
    }
}

// A null or empty name picks the default: SM3 for SM2, SHA256 for RSA. With no property query, the
// digest is fetched through kOthers from the other providers. On failure c->md keeps its previous
// value.
bool setDigest(SigCtx* c, const char* name, const char* props)
{
    if (!name || !*name)
        name = c->kind == KeyKind::kSm2 ? "SM3" : "SHA256";
    MdPtr md(EVP_MD_fetch(c->prov->libctx, name, props && *props ? props : kOthers));
    if (!md || !allowedDigest(c->kind, md.get())) {
        ERR_raise_data(ERR_LIB_PROV, PROV_R_INVALID_DIGEST, "digest %s is not available for a token %s signature",
                       name, c->kind == KeyKind::kSm2 ? "SM2" : "RSA");
        return false;
    }
    c->md = std::move(md);
    return true;
}

// The mode may arrive as text or as an integer. Unknown text yields -1 while the parse itself
// succeeds, so the caller can refuse it with a padding error. Integers pass through unchecked to
// the caller's test.
int padModeOf(const OSSL_PARAM* p, int& mode)
{
    if (p->data_type == OSSL_PARAM_UTF8_STRING) {
        const char* text = nullptr;
        if (!OSSL_PARAM_get_utf8_string_ptr(p, &text))
            return 0;
        if (strcasecmp(text, OSSL_PKEY_RSA_PAD_MODE_PKCSV15) == 0)
            mode = RSA_PKCS1_PADDING;
        else if (strcasecmp(text, OSSL_PKEY_RSA_PAD_MODE_NONE) == 0)
            mode = RSA_NO_PADDING;
        else
            mode = -1;
        return 1;
    }
    return OSSL_PARAM_get_int(p, &mode);
}

// Once an operation is delegated, every parameter goes unchanged to the other provider's context.
// Only the token path reads them here. Unknown keys are ignored. A failing check returns 0 but
// keeps settings already applied earlier in the same call, for example a new digest set before a
// bad pad mode.
int setCtxParams(void* p, const OSSL_PARAM params[])
{
    SigCtx* c = ctxOf(p);
    if (!c)
        return 0;
    if (!params || !params[0].key)
        return 1;
    if (c->delegate())
        return EVP_PKEY_CTX_set_params(c->delegate(), params) > 0;
    const OSSL_PARAM* q = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_DIGEST);
    if (q) {
        const char* name = nullptr;
        const char* props = nullptr;
        const OSSL_PARAM* pp = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_PROPERTIES);
        if (!OSSL_PARAM_get_utf8_string_ptr(q, &name) || (pp && !OSSL_PARAM_get_utf8_string_ptr(pp, &props)))
            return 0;
        // The running hash was started with c->md, so a different md would no longer match the
        // data already hashed. This also refuses a digest named in a digest-sign init's params.
        if (c->digest) {
            ERR_raise_data(ERR_LIB_PROV, PROV_R_DIGEST_NOT_ALLOWED, "the digest of a running digest-sign is fixed");
            return 0;
        }
        if (!setDigest(c, name, props))
            return 0;
    }
    // Pad mode is read only for RSA; for SM2 it is silently ignored.
    if (c->kind == KeyKind::kRsa && (q = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_PAD_MODE))) {
        int mode = 0;
        if (!padModeOf(q, mode))
            return 0;
        if (mode != RSA_PKCS1_PADDING && mode != RSA_NO_PADDING) {
            ERR_raise_data(ERR_LIB_PROV, PROV_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE,
                           "token RSA signatures are PKCS#1 v1.5 (or a ready block)");
            return 0;
        }
        c->pad = mode;
    }
    if (c->kind == KeyKind::kSm2 && (q = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_DIST_ID))) {
        const void* id = nullptr;
        size_t len = 0;
        // Z hashes the id length in bits as a 16-bit value, so 8191 bytes (65528 bits) is the
        // longest id accepted.
        if (!OSSL_PARAM_get_octet_string_ptr(q, &id, &len) || len > 8191)
            return 0;
        // Z was computed from the old id and already hashed, so a new id could no longer change
        // the signature.
        if (c->zFed) {
            ERR_raise_data(ERR_LIB_PROV, PROV_R_INVALID_STATE, "the signer id is set before the data");
            return 0;
        }
        const auto* bytes = static_cast<const unsigned char*>(id);
        c->id.assign(bytes, bytes + len);
    }
    return 1;
}

// The parameters are those of the other providers' signature: a software
// key uses them there, and a token key takes the same names.
const OSSL_PARAM* settable(void* provctx, KeyKind kind)
{
    const EVP_SIGNATURE* other = OtherSignature(*static_cast<ProviderContext*>(provctx), kind);
    const OSSL_PARAM* list = other ? EVP_SIGNATURE_settable_ctx_params(other) : nullptr;
    // When no other provider offers the algorithm, callers get the empty list rather than null.
    return list ? list : kNoParams;
}
const OSSL_PARAM* rsaSettable(void*, void* provctx) { return settable(provctx, KeyKind::kRsa); }
const OSSL_PARAM* sm2Settable(void*, void* provctx) { return settable(provctx, KeyKind::kSm2); }

const OSSL_PARAM* gettable(void* provctx, KeyKind kind)
{
    const EVP_SIGNATURE* other = OtherSignature(*static_cast<ProviderContext*>(provctx), kind);
    const OSSL_PARAM* list = other ? EVP_SIGNATURE_gettable_ctx_params(other) : nullptr;
    return list ? list : kNoParams;
}
const OSSL_PARAM* rsaGettable(void*, void* provctx) { return gettable(provctx, KeyKind::kRsa); }
const OSSL_PARAM* sm2Gettable(void*, void* provctx) { return gettable(provctx, KeyKind::kSm2); }

// The AlgorithmIdentifier of the signature (certificate requests and
// certificates take it from here): sha*WithRSAEncryption with a NULL
// parameter, or SM2-with-SM3 without one.
bool algorithmId(const SigCtx* c, std::vector<unsigned char>& der)
{
    if (!c->md)
        return false;
    int sigNid = NID_undef;
    int paramType = V_ASN1_NULL;
    if (c->kind == KeyKind::kSm2) {
        sigNid = NID_SM2_with_SM3;
        // V_ASN1_UNDEF omits the parameters field, where RSA encodes an explicit NULL.
        paramType = V_ASN1_UNDEF;
    } else if (c->pad != RSA_PKCS1_PADDING ||
               !OBJ_find_sigid_by_algs(&sigNid, EVP_MD_get_type(c->md.get()), NID_rsaEncryption)) {
        return false;
    }
    using AlgorPtr = OsslPtr<X509_ALGOR, X509_ALGOR_free>;
    AlgorPtr alg(X509_ALGOR_new());
    if (!alg || !X509_ALGOR_set0(alg.get(), OBJ_nid2obj(sigNid), paramType, nullptr))
        return false;
    unsigned char* out = nullptr;
    const int n = i2d_X509_ALGOR(alg.get(), &out);
    // i2d allocated out, and hold frees it on every return below.
    OsslBytesPtr hold(out);
    if (n <= 0)
        return false;
    der.assign(out, out + n);
    return true;
}

// On the token path, this reports the algorithm identifier, the digest name (empty when none is
// named) and the RSA pad mode. The pad mode is written as text or as an integer, matching the type
// of the caller's parameter. A requested identifier that cannot be built fails the whole call.
int getCtxParams(void* p, OSSL_PARAM params[])
{
    const SigCtx* c = ctxOf(p);
    if (!c)
        return 0;
    if (c->delegate())
        return EVP_PKEY_CTX_get_params(c->delegate(), params) > 0;
    OSSL_PARAM* q = OSSL_PARAM_locate(params, OSSL_SIGNATURE_PARAM_ALGORITHM_ID);
    if (q) {
        std::vector<unsigned char> der;
        if (!algorithmId(c, der) || !OSSL_PARAM_set_octet_string(q, der.data(), der.size()))
            return 0;
    }
    if ((q = OSSL_PARAM_locate(params, OSSL_SIGNATURE_PARAM_DIGEST)) &&
        !OSSL_PARAM_set_utf8_string(q, c->md ? EVP_MD_get0_name(c->md.get()) : ""))
        return 0;
    if (c->kind == KeyKind::kRsa && (q = OSSL_PARAM_locate(params, OSSL_SIGNATURE_PARAM_PAD_MODE))) {
        if (q->data_type == OSSL_PARAM_UTF8_STRING) {
            const char* text = c->pad == RSA_NO_PADDING ? OSSL_PKEY_RSA_PAD_MODE_NONE : OSSL_PKEY_RSA_PAD_MODE_PKCSV15;
            if (!OSSL_PARAM_set_utf8_string(q, text))
                return 0;
        } else if (!OSSL_PARAM_set_int(q, c->pad)) {
            return 0;
        }
    }
    return 1;
}

// Every init starts here. The previous operation is cleared before the key is checked, so even a
// refused init leaves the context empty. The key must be present, non-empty and of the context's
// kind; for example, an RSA key given to an SM2 context is refused.
const KeyObject* keyFor(SigCtx* c, void* provkey)
{
    const auto* key = static_cast<const KeyObject*>(provkey);
    c->reset();
    if (!key || key->empty() || key->kind != c->kind) {
        ERR_raise(ERR_LIB_PROV, PROV_R_NO_KEY_SET);
        return nullptr;
    }
    return key;
}

// Signing with a token key happens here; it needs a key on a token that signs.
bool tokenSigner(SigCtx* c, const KeyObject& key)
{
    // Keys with no token side, and token keys that do not sign, are refused. The error names the
    // key's label.
    if (!key.data->isTokenKey() || !key.data->signs) {
        ERR_raise_data(ERR_LIB_PROV, PROV_R_NOT_A_PRIVATE_KEY, "%s does not sign on a token", key.data->label.c_str());
        return false;
    }
    c->key = key.data;
    return true;
}

// An operation with the key's software side in the other providers; a token
// key's own defaults (the SM2 signer id) go along.
bool delegateTo(SigCtx* c, const KeyObject& key, int (*init)(EVP_PKEY_CTX*, const OSSL_PARAM*),
                const OSSL_PARAM params[])
{
    // The one-shot context is built in the child library context with kOthers, which keeps this
    // provider out of the fetch. init is one of the EVP_PKEY_*_init_ex functions and receives the
    // caller's params directly.
    c->delegateKey = DelegateKey(key);
    if (!c->delegateKey)
        return false;
    c->delegated.reset(EVP_PKEY_CTX_new_from_pkey(c->prov->libctx, c->delegateKey.get(), kOthers));
    return c->delegated && init(c->delegated.get(), params) > 0;
}

using DigestInit = int (*)(EVP_MD_CTX*, EVP_PKEY_CTX**, const char*, OSSL_LIB_CTX*, const char*, EVP_PKEY*,
                           const OSSL_PARAM*);

bool delegateDigestTo(SigCtx* c, const KeyObject& key, DigestInit init, const char* mdname,
                      const OSSL_PARAM params[])
{
    c->delegateKey = DelegateKey(key);
    c->delegatedDigest.reset(EVP_MD_CTX_new());
    // The init gets null params on purpose. The default SM2 id goes in first, and setCtxParams
    // then forwards the caller's params to delegatedDigestCtx, so a "distid" given by the caller
    // overrides the default.
    if (!c->delegateKey || !c->delegatedDigest ||
        init(c->delegatedDigest.get(), &c->delegatedDigestCtx, mdname, c->prov->libctx, kOthers,
             c->delegateKey.get(), nullptr) != 1)
        return false;
    if (key.data && c->kind == KeyKind::kSm2 &&
        EVP_PKEY_CTX_set1_id(c->delegatedDigestCtx, c->id.data(), static_cast<int>(c->id.size())) <= 0)
        return false;
    return setCtxParams(c, params) == 1;
}

// Software keys sign in the other providers. Token keys sign here, and their params are read by
// setCtxParams on the token path, since no delegate is set.
int signInit(void* p, void* provkey, const OSSL_PARAM params[])
{
    SigCtx* c = ctxOf(p);
    const KeyObject* key = c ? keyFor(c, provkey) : nullptr;
    if (!key)
        return 0;
    if (key->software)
        return delegateTo(c, *key, EVP_PKEY_sign_init_ex, params);
    return tokenSigner(c, *key) && setCtxParams(c, params);
}

// The token signature of tbs: a digest of c->md when one is named, else (RSA)
// the block to pad as it is.
int signOnToken(SigCtx* c, unsigned char* sig, size_t* siglen, size_t sigsize, const unsigned char* tbs,
                size_t tbslen)
{
    // A null sig is the size query: it returns maxSize without touching the token. When a digest
    // is named, tbs must be exactly one digest of it; for example, 32 bytes for SHA-256 and
    // anything else is refused.
    const size_t max = static_cast<size_t>(c->key->maxSize());
    if (!sig) {
        *siglen = max;
        return 1;
    }
    if (c->md && static_cast<size_t>(EVP_MD_get_size(c->md.get())) != tbslen) {
        ERR_raise_data(ERR_LIB_PROV, PROV_R_INVALID_DIGEST_LENGTH, "%zu bytes are not a %s digest", tbslen,
                       EVP_MD_get0_name(c->md.get()));
        return 0;
    }
    TokenKeyOps& ops = *c->key->ops;
    // SM2 passes tbs to the token as it is; only RSA builds a block below.
    if (c->kind == KeyKind::kSm2)
        return token_key_path::Sm2Sign(ops, tbs, tbslen, sig, siglen, sigsize) ? 1 : 0;
    // RSA output is checked against the full maxSize, whatever the input length.
    if (sigsize < max) {
        ERR_raise(ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
        return 0;
    }
    std::vector<unsigned char> block(tbs, tbs + tbslen);
    // A DigestInfo wraps only a named digest under PKCS#1 padding. With no digest, or with no
    // padding, tbs is used as the block unchanged, so the caller supplies what the token pads or,
    // with none, the whole block. For SHA-256, the DigestInfo is a 19-byte header plus the 32-byte
    // digest, 51 bytes in all.
    if (c->md && c->pad == RSA_PKCS1_PADDING) {
        // DigestInfo ::= SEQUENCE { digestAlgorithm (with NULL), digest }
        using SigPtr = OsslPtr<X509_SIG, X509_SIG_free>;
        SigPtr info(X509_SIG_new());
        X509_ALGOR* alg = nullptr;
        ASN1_OCTET_STRING* value = nullptr;
        if (!info)
            return 0;
        X509_SIG_getm(info.get(), &alg, &value);
        unsigned char* der = nullptr;
        int n = 0;
        if (!X509_ALGOR_set0(alg, OBJ_nid2obj(EVP_MD_get_type(c->md.get())), V_ASN1_NULL, nullptr) ||
            !ASN1_OCTET_STRING_set(value, tbs, static_cast<int>(tbslen)) || (n = i2d_X509_SIG(info.get(), &der)) <= 0)
            return 0;
        OsslBytesPtr hold(der);
        block.assign(der, der + n);
    }
    const int n = token_key_path::RsaPrivateEncrypt(ops, c->pad, block.data(), block.size(), max, sig);
    // A negative result from the token path is a failure; otherwise it is the signature length.
    if (n < 0)
        return 0;
    *siglen = static_cast<size_t>(n);
    return 1;
}

// A delegated sign is called with len set to sigsize, or to 0 for a size query, and its answer is
// copied to siglen. With neither a delegate nor a token key, because no init succeeded, it fails.
int sign(void* p, unsigned char* sig, size_t* siglen, size_t sigsize, const unsigned char* tbs, size_t tbslen)
{
    SigCtx* c = ctxOf(p);
    if (!c || !siglen)
        return 0;
    if (c->delegated) {
        size_t len = sig ? sigsize : 0;
        if (EVP_PKEY_sign(c->delegated.get(), sig, &len, tbs, tbslen) <= 0)
            return 0;
        *siglen = len;
        return 1;
    }
    return c->key && signOnToken(c, sig, siglen, sigsize, tbs, tbslen);
}

// Verification never runs here. Even a token key is checked by the other providers, through the
// key returned by DelegateKey.
int verifyInit(void* p, void* provkey, const OSSL_PARAM params[])
{
    SigCtx* c = ctxOf(p);
    const KeyObject* key = c ? keyFor(c, provkey) : nullptr;
    return key && delegateTo(c, *key, EVP_PKEY_verify_init_ex, params);
}

int verify(void* p, const unsigned char* sig, size_t siglen, const unsigned char* tbs, size_t tbslen)
{
    SigCtx* c = ctxOf(p);
    // Any result other than 1, including a negative error, is reported as a failed verification.
    return c && c->delegated && EVP_PKEY_verify(c->delegated.get(), sig, siglen, tbs, tbslen) == 1;
}

int verifyRecoverInit(void* p, void* provkey, const OSSL_PARAM params[])
{
    SigCtx* c = ctxOf(p);
    const KeyObject* key = c ? keyFor(c, provkey) : nullptr;
    return key && delegateTo(c, *key, EVP_PKEY_verify_recover_init_ex, params);
}

int verifyRecover(void* p, unsigned char* rout, size_t* routlen, size_t routsize, const unsigned char* sig,
                  size_t siglen)
{
    SigCtx* c = ctxOf(p);
    if (!c || !c->delegated || !routlen)
        return 0;
    size_t len = rout ? routsize : 0;
    if (EVP_PKEY_verify_recover(c->delegated.get(), rout, &len, sig, siglen) <= 0)
        return 0;
    *routlen = len;
    return 1;
}

// Z must precede the message in the SM3 hash. It is fed once: on the first update, or at final if
// no data came. zFed stops a second call from hashing it again. RSA needs nothing here.
bool feedZ(SigCtx* c)
{
    if (c->kind != KeyKind::kSm2 || c->zFed)
        return true;
    unsigned char z[32];
    if (!Sm2ZDigest(c->prov->libctx, c->key->point.data(), c->key->point.size(), c->id.data(), c->id.size(), z) ||
        !EVP_DigestUpdate(c->digest.get(), z, sizeof z)) {
        ERR_raise_data(ERR_LIB_PROV, PROV_R_FAILED_TO_SIGN, "cannot compute the SM2 signer digest Z");
        return false;
    }
    c->zFed = true;
    return true;
}

// mdname is set before the params are read, so a digest also named in params is refused. A null or
// empty mdname falls back to the kind's default digest.
int digestSignInit(void* p, const char* mdname, void* provkey, const OSSL_PARAM params[])
{
    SigCtx* c = ctxOf(p);
    const KeyObject* key = c ? keyFor(c, provkey) : nullptr;
    if (!key)
        return 0;
    if (key->software)
        return delegateDigestTo(c, *key, EVP_DigestSignInit_ex, mdname, params);
    if (!tokenSigner(c, *key) || !setDigest(c, mdname, nullptr))
        return 0;
    c->digest.reset(EVP_MD_CTX_new());
    // The running hash starts from c->md, which setDigest fetched from the other providers.
    if (!c->digest || !EVP_DigestInit_ex2(c->digest.get(), c->md.get(), nullptr))
        return 0;
    return setCtxParams(c, params);
}

int digestSignUpdate(void* p, const unsigned char* data, size_t len)
{
    SigCtx* c = ctxOf(p);
    if (!c)
        return 0;
    if (c->delegatedDigest)
        return EVP_DigestSignUpdate(c->delegatedDigest.get(), data, len);
    // Z is fed before the first data, so it leads the hash.
    if (!c->digest || !feedZ(c))
        return 0;
    return EVP_DigestUpdate(c->digest.get(), data, len);
}

int digestSignFinal(void* p, unsigned char* sig, size_t* siglen, size_t sigsize)
{
    SigCtx* c = ctxOf(p);
    if (!c || !siglen)
        return 0;
    if (c->delegatedDigest) {
        size_t len = sig ? sigsize : 0;
        if (EVP_DigestSignFinal(c->delegatedDigest.get(), sig, &len) != 1)
            return 0;
        *siglen = len;
        return 1;
    }
    if (!c->digest)
        return 0;
    // The size query returns maxSize without finishing the hash, so a later call with a buffer
    // still signs all the data.
    if (!sig) {
        *siglen = static_cast<size_t>(c->key->maxSize());
        return 1;
    }
    unsigned char dgst[EVP_MAX_MD_SIZE];
    unsigned int dlen = 0;
    // For an empty message, feedZ runs here, so an SM2 hash covers Z alone.
    if (!feedZ(c) || !EVP_DigestFinal_ex(c->digest.get(), dgst, &dlen))
        return 0;
    // The digest comes from c->md itself, so the length check in signOnToken always passes here.
    return signOnToken(c, sig, siglen, sigsize, dgst, dlen);
}

int digestVerifyInit(void* p, const char* mdname, void* provkey, const OSSL_PARAM params[])
{
    SigCtx* c = ctxOf(p);
    const KeyObject* key = c ? keyFor(c, provkey) : nullptr;
    // A streaming verify is delegated the same way as a digest-sign with a software key, with the
    // SM2 default id set first when the key has data.
    return key && delegateDigestTo(c, *key, EVP_DigestVerifyInit_ex, mdname, params);
}

int digestVerifyUpdate(void* p, const unsigned char* data, size_t len)
{
    SigCtx* c = ctxOf(p);
    return c && c->delegatedDigest && EVP_DigestVerifyUpdate(c->delegatedDigest.get(), data, len) == 1;
}

int digestVerifyFinal(void* p, const unsigned char* sig, size_t siglen)
{
    SigCtx* c = ctxOf(p);
    return c && c->delegatedDigest && EVP_DigestVerifyFinal(c->delegatedDigest.get(), sig, siglen) == 1;
}

} // namespace

// These entries are shared by both kinds. The two tables differ only in newctx, which fixes the
// kind, and in the settable and gettable lists, which come from the other providers for that kind.
#define ZIR_SIGNATURE_COMMON                                                                          \
    {OSSL_FUNC_SIGNATURE_FREECTX, fn(freeCtx)}, {OSSL_FUNC_SIGNATURE_DUPCTX, fn(dupCtx)},              \
        {OSSL_FUNC_SIGNATURE_SIGN_INIT, fn(signInit)}, {OSSL_FUNC_SIGNATURE_SIGN, fn(sign)},           \
        {OSSL_FUNC_SIGNATURE_VERIFY_INIT, fn(verifyInit)}, {OSSL_FUNC_SIGNATURE_VERIFY, fn(verify)},   \
        {OSSL_FUNC_SIGNATURE_VERIFY_RECOVER_INIT, fn(verifyRecoverInit)},                              \
        {OSSL_FUNC_SIGNATURE_VERIFY_RECOVER, fn(verifyRecover)},                                       \
        {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, fn(digestSignInit)},                                    \
        {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE, fn(digestSignUpdate)},                                \
        {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL, fn(digestSignFinal)},                                  \
        {OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_INIT, fn(digestVerifyInit)},                                \
        {OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_UPDATE, fn(digestVerifyUpdate)},                            \
        {OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_FINAL, fn(digestVerifyFinal)},                              \
        {OSSL_FUNC_SIGNATURE_GET_CTX_PARAMS, fn(getCtxParams)},                                        \
        {OSSL_FUNC_SIGNATURE_SET_CTX_PARAMS, fn(setCtxParams)}

const OSSL_DISPATCH kRsaSignature[] = {
    {OSSL_FUNC_SIGNATURE_NEWCTX, fn(rsaNewCtx)},
    ZIR_SIGNATURE_COMMON,
    {OSSL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS, fn(rsaSettable)},
    {OSSL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS, fn(rsaGettable)},
    {0, nullptr}};

const OSSL_DISPATCH kSm2Signature[] = {
    {OSSL_FUNC_SIGNATURE_NEWCTX, fn(sm2NewCtx)},
    ZIR_SIGNATURE_COMMON,
    {OSSL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS, fn(sm2Settable)},
    {OSSL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS, fn(sm2Gettable)},
    {0, nullptr}};

#undef ZIR_SIGNATURE_COMMON

} // namespace zir_provider
