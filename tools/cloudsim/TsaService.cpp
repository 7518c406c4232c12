// Time-stamp authority of the simulator (see TsaService.h).
#include "TsaService.h"

#include "Pki.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <chrono>
#include <cstdlib>

namespace cloudsim {
namespace {

// Policy set as the default in respond(). OBJ_txt2obj is called with 1, so the text is read only
// as a dotted number and never as an object name.
const char* kPolicyOid = "1.2.3.4.1";

// Encodes in two passes. The first i2d_TS_RESP call, with a null output, only measures the length;
// the second writes into a buffer of exactly that size. A local pointer is used because i2d
// advances it. A response that cannot be encoded gives empty Bytes, which respond() returns as it
// is.
Bytes derOfResp(TS_RESP* resp)
{
    int n = i2d_TS_RESP(resp, nullptr);
    if (n <= 0) return {};
    Bytes out(static_cast<size_t>(n));
    unsigned char* p = out.data();
    i2d_TS_RESP(resp, &p);
    return out;
}

// Re-encodes the request with its imprint or nonce changed, so the
// (correctly signed) token answers a request that was never made.
bool tamperRequest(Bytes& request, FaultKind kind)
{
    // d2i_TS_REQ advances p past the parsed bytes, so a copy of the data pointer is passed. A
    // request that does not parse returns false and leaves request unchanged.
    const unsigned char* p = request.data();
    TsReqPtr req(d2i_TS_REQ(nullptr, &p, static_cast<long>(request.size())));
    if (!req) return false;
    // BadImprint XORs the first imprint byte with 0x5a, so 0x00 becomes 0x5a. Because the mask is
    // nonzero, the byte always changes and the token stamps a hash the client never sent. An empty
    // imprint has no byte to flip and counts as failure.
    if (kind == FaultKind::BadImprint) {
        ASN1_OCTET_STRING* msg = TS_MSG_IMPRINT_get_msg(TS_REQ_get_msg_imprint(req.get()));
        if (msg == nullptr || ASN1_STRING_length(msg) == 0) return false;
        // The imprint buffer is changed in place, so its length stays the same.
        const_cast<unsigned char*>(ASN1_STRING_get0_data(msg))[0] ^= 0x5a;
    } else {
        // Any other kind (respond() only passes BadNonce) adds one to the nonce, so 41 becomes 42.
        // BN_new starts at zero, so a request without a nonce then carries nonce 1.
        const ASN1_INTEGER* nonce = TS_REQ_get_nonce(req.get());
        BnPtr bn(nonce ? ASN1_INTEGER_to_BN(nonce, nullptr) : BN_new());
        if (!bn || !BN_add_word(bn.get(), 1)) return false;
        IntPtr changed(BN_to_ASN1_INTEGER(bn.get(), nullptr));
        if (!changed || !TS_REQ_set_nonce(req.get(), changed.get())) return false;
    }
    // Uses the same measure-then-write encoding as derOfResp. request is resized first because the
    // new nonce can need more bytes. For example, 127 encodes in one content byte but 128 needs
    // two.
    int n = i2d_TS_REQ(req.get(), nullptr);
    if (n <= 0) return false;
    request.assign(static_cast<size_t>(n), 0);
    unsigned char* w = request.data();
    i2d_TS_REQ(req.get(), &w);
    return true;
}

// Flips the lowest bit of the middle byte of the first signer's encrypted digest; in a 256-byte
// value that is byte 128. The content and certificates stay intact, so only signature checking
// fails. It returns false when there is no token (as in a rejection) or when the value is shorter
// than 8 bytes.
bool breakSignature(TS_RESP* resp)
{
    PKCS7* token = TS_RESP_get_token(resp);
    STACK_OF(PKCS7_SIGNER_INFO)* infos = token ? PKCS7_get_signer_info(token) : nullptr;
    PKCS7_SIGNER_INFO* si = infos ? sk_PKCS7_SIGNER_INFO_value(infos, 0) : nullptr;
    if (si == nullptr || si->enc_digest == nullptr || ASN1_STRING_length(si->enc_digest) < 8) return false;
    const_cast<unsigned char*>(ASN1_STRING_get0_data(si->enc_digest))[ASN1_STRING_length(si->enc_digest) / 2] ^= 0x01;
    return true;
}

}  // namespace

// The serial counter starts at the wall-clock time in milliseconds, so a later run starts from a
// larger value than an earlier one, provided the clock moved forward.
TsaService::TsaService(const Pki& pki)
    : pki_(pki),
      serial_(static_cast<unsigned long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::system_clock::now().time_since_epoch()).count()))
{
}

// Serial callback registered by respond(); self is the TsaService given as callback data. The
// atomic pre-increment gives each concurrent call its own value: a counter at 1700000000000 hands
// out 1700000000001 first. On failure it records a rejection status in ctx and returns null.
ASN1_INTEGER* TsaService::nextSerial(TS_RESP_CTX* ctx, void* self)
{
    auto* tsa = static_cast<TsaService*>(self);
    unsigned long long v = ++tsa->serial_;
    BnPtr bn(BN_new());
    ASN1_INTEGER* out = nullptr;
    // out stays null if the BIGNUM allocation, the set or the conversion fails.
    if (bn && BN_set_word(bn.get(), static_cast<BN_ULONG>(v))) out = BN_to_ASN1_INTEGER(bn.get(), nullptr);
    if (out == nullptr) {
        TS_RESP_CTX_set_status_info(ctx, TS_STATUS_REJECTION, "serial number error");
        TS_RESP_CTX_add_failure_info(ctx, TS_INFO_ADD_INFO_NOT_AVAILABLE);
    }
    return out;
}

// Builds a fresh TS_RESP_CTX on every call, so concurrent calls share only pki_ and the serial
// counter. The flow is: optionally corrupt a copy of the request, configure the context, then
// either build a bare rejection (NotSuccess) or let OpenSSL answer, damaging the token afterwards
// for BadSig. An empty result with err set means nothing could be built.
Bytes TsaService::respond(const Bytes& requestIn, FaultKind kind, std::string& err)
{
    // Works on a copy, so tamperRequest never touches the caller's bytes.
    Bytes request = requestIn;
    // If tampering fails, for example on a request that does not parse, the original bytes go
    // ahead. The queued OpenSSL errors are dropped so they cannot show up in a later
    // opensslErrors() text.
    if ((kind == FaultKind::BadImprint || kind == FaultKind::BadNonce) && !tamperRequest(request, kind))
        ERR_clear_error();  // a malformed request is answered with a rejection anyway

    TsCtxPtr ctx(TS_RESP_CTX_new());
    ObjPtr policy(OBJ_txt2obj(kPolicyOid, 1));
    X509StackPtr chain(sk_X509_new_null());
    // Imprints hashed with SHA-1, SHA-256/384/512 or SM3 are accepted. The token is signed with
    // SHA-256, carries an accuracy of one second and has three fractional digits in its time.
    if (!ctx || !policy || !chain ||
        !TS_RESP_CTX_set_signer_cert(ctx.get(), pki_.tsaCert()) ||
        !TS_RESP_CTX_set_signer_key(ctx.get(), pki_.tsaKey()) ||
        !TS_RESP_CTX_set_signer_digest(ctx.get(), EVP_sha256()) ||
        !TS_RESP_CTX_set_def_policy(ctx.get(), policy.get()) ||
        !TS_RESP_CTX_add_md(ctx.get(), EVP_sha1()) || !TS_RESP_CTX_add_md(ctx.get(), EVP_sha256()) ||
        !TS_RESP_CTX_add_md(ctx.get(), EVP_sha384()) || !TS_RESP_CTX_add_md(ctx.get(), EVP_sha512()) ||
        !TS_RESP_CTX_add_md(ctx.get(), EVP_sm3()) ||
        !TS_RESP_CTX_set_accuracy(ctx.get(), 1, 0, 0) ||
        !TS_RESP_CTX_set_clock_precision_digits(ctx.get(), 3)) {
        err = "cannot set up the time-stamp context: " + opensslErrors();
        return {};
    }
    // this is passed as callback data; that is only valid while ctx lives, which is within this
    // call.
    TS_RESP_CTX_set_serial_cb(ctx.get(), &TsaService::nextSerial, this);
    // Issued tokens carry ordering set to true.
    TS_RESP_CTX_add_flags(ctx.get(), TS_ORDERING);

    // The request is not parsed on this path, so any bytes, even garbage, get the same status-only
    // answer with no failure info.
    if (kind == FaultKind::NotSuccess) {
        // A well-formed rejection: status only, no token.
        TsRespPtr resp(TS_RESP_new());
        Owned<TS_STATUS_INFO, TS_STATUS_INFO_free> si(TS_STATUS_INFO_new());
        if (!resp || !si || !TS_STATUS_INFO_set_status(si.get(), TS_STATUS_REJECTION) ||
            !TS_RESP_set_status_info(resp.get(), si.get())) {
            err = "cannot build a rejection: " + opensslErrors();
            return {};
        }
        return derOfResp(resp.get());
    }

    BioPtr in(BIO_new_mem_buf(request.data(), static_cast<int>(request.size())));
    TsRespPtr resp(in ? TS_RESP_create_response(ctx.get(), in.get()) : nullptr);
    // A null resp means building failed outright. A request OpenSSL refuses still yields a
    // response, carrying a rejection status.
    if (!resp) {
        err = "time-stamp response failed: " + opensslErrors();
        return {};
    }
    // When the response has no token, err is set but the bytes are still returned, so the caller
    // gets both.
    if (kind == FaultKind::BadSig && !breakSignature(resp.get())) {
        err = "no signature to break (request rejected?)";
    }
    // Drops errors queued during a build that still succeeded, so they do not leak into later
    // messages on this thread.
    ERR_clear_error();
    return derOfResp(resp.get());
}

// A header pair passes only if both parts are non-empty and the timestamp is a number of at most
// 19 characters. The token must equal the lowercase hex MD5 of the timestamp text directly
// followed by the salt. For timestamp "1700000000000" and salt "s", the hashed text is
// "1700000000000s".
bool checkTsaToken(const std::string& timestamp, const std::string& token, const std::string& salt,
                   long windowSeconds, std::string& err)
{
    if (timestamp.empty() || token.empty()) {
        err = "missing x-zir-timestamp or x-zir-timestamp-token";
        return false;
    }
    char* end = nullptr;
    long long t = std::strtoll(timestamp.c_str(), &end, 10);
    // Text after the digits, as in "12ab", leaves end on 'a' and is refused.
    if (*end != '\0' || timestamp.size() > 19) {
        err = "x-zir-timestamp is not a decimal number";
        return false;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    std::string text = timestamp + salt;
    if (!EVP_Digest(text.data(), text.size(), md, &mdLen, EVP_md5(), nullptr)) {
        err = "MD5 unavailable";
        return false;
    }
    std::string want = hexLower(md, mdLen);
    // The lengths are compared first, then CRYPTO_memcmp checks every byte in time independent of
    // where they differ. Case counts, so an upper-case hex token does not match.
    if (want.size() != token.size() || CRYPTO_memcmp(want.data(), token.data(), want.size()) != 0) {
        err = "x-zir-timestamp-token does not match";
        return false;
    }
    // The timestamp counts milliseconds, so a window of 300 allows up to 300000 ms either way,
    // past or future. A windowSeconds of zero or less skips this check.
    if (windowSeconds > 0) {
        long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
        long long diff = now > t ? now - t : t - now;
        if (diff > windowSeconds * 1000LL) {
            err = "x-zir-timestamp is outside the accepted window";
            return false;
        }
    }
    return true;
}

}  // namespace cloudsim
