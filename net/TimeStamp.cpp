// RFC 3161 client. The request form is what the time-stamp service expects;
// the checks on the answer are ours: an unchecked token would let anyone on
// the path (or a broken service) put any time on a signature.
#include "net/TimeStamp.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <vector>

#include "core/OsslPtr.h"
#include "core/QLogger.h"
#include "core/LastError.h"
#include "core/Settings.h"
#include "net/CHttpClient.h"

namespace {

// kFile is the location tag in every CResult failure. kNoTimeStamp is the message that replaces
// any failure GetTimeStamp reports.
const char kFile[] = "TimeStamp";
const char kNoTimeStamp[] = "未能从配置的时间戳服务器地址上获取时间戳";

using TsReqPtr = OsslPtr<TS_REQ, TS_REQ_free>;
using TsRespPtr = OsslPtr<TS_RESP, TS_RESP_free>;
using TsMsgImprintPtr = OsslPtr<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using TsVerifyCtxPtr = OsslPtr<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;
using X509AlgorPtr = OsslPtr<X509_ALGOR, X509_ALGOR_free>;
using Asn1ObjectPtr = OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;

// Trust anchors for time-stamp signers: the dedicated file when configured,
// else the TLS bundle setting, else the system store.
X509StorePtr TsaTrustStore(std::string& source)
{
    auto settings = Settings::Get();
    X509StorePtr store(X509_STORE_new());
    if (!store)
        return store;
    // source is set before loading so that a refusal message can name what failed to load.
    const std::string& file = !settings->tsaTrustFile.empty() ? settings->tsaTrustFile : settings->caBundle;
    int ok;
    if (!file.empty()) {
        source = file;
        ok = X509_STORE_load_file(store.get(), file.c_str());
    } else {
        source = "system store";
        ok = X509_STORE_set_default_paths(store.get());
    }
    // On a failed load the store is dropped and null is returned. The caller then refuses instead
    // of verifying against a partial or empty store.
    if (ok != 1)
        store.reset();
    return store;
}

// Every verification refusal logs its reason and returns code 44 with the same location, so
// callers cannot tell the checks apart by code.
CResult Refuse(const std::string& why)
{
    ZLOG_ERROR("time-stamp response rejected: " << why);
    return CResult::Fail(44, kFile, "GetTSFromResp", 280);
}

} // namespace

std::string TimeStamp::m_TimeStampServerUrl = "https://tsa.zircloud.com/timestamp/get";

CResult TimeStamp::GetTimeStamp(const ByteArray& content, ByteArray& token)
{
    ZLOG_SCOPE("TimeStamp::GetTimeStamp");
    ByteArray request;
    ByteArray response;
    CResult r;
    // Empty content is refused before any request is built; 999 only selects the failure path
    // below.
    if (content.IsEmpty()) {
        ZLOG_ERROR("time-stamp requested for empty content");
        r = 999;
    } else {
        // Each step runs only if the previous one succeeded: build the DER request, send it, then
        // extract the token after checking it against that same request.
        r = CreateTSAQuery(content, request);
        if (r.ok())
            r = CHttpClient::GetTimeStamp(request, response);
        if (r.ok())
            r = GetTSFromResp(response, request, token);
    }
    if (r.ok())
        return r;
    // Any failure is replaced by one result with the fixed message and location, which is also
    // stored in g_USBLastError. The specific cause survives only in the log.
    CResult failed;
    failed.SetCustomizedMessage(kNoTimeStamp);
    failed.SetErrorLocation(kFile, "GetTimeStamp", 26);
    g_USBLastError = failed.GetErrorMsg();
    return failed;
}

CResult TimeStamp::CreateTSAQuery(const ByteArray& content, ByteArray& request)
{
    BioPtr data(BIO_new_mem_buf(content.data(), content.length()));
    if (!data)
        return CResult::Fail(40, kFile, "CreateTSAQuery", 60);
    // The request uses a SHA-1 imprint over the whole content, no policy, a nonce (noNonce 0) and
    // a request for the signer certificate (certReq 1).
    TsReqPtr query(create_query(data.get(), nullptr, EVP_sha1(), nullptr, 0, 1));
    if (!query) {
        ZLOG_ERROR("could not build the time-stamp request: " << DrainOpensslErrors());
        return CResult::Fail(40, kFile, "CreateTSAQuery", 64);
    }
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || i2d_TS_REQ_bio(out.get(), query.get()) != 1) {
        ZLOG_ERROR("could not encode the time-stamp request: " << DrainOpensslErrors());
        return CResult::Fail(44, kFile, "CreateTSAQuery", 70);
    }
    return BIO2Byte(out.get(), request);
}

TS_REQ* TimeStamp::create_query(BIO* data, const char* digestHex, const EVP_MD* md, const char* policy,
                                int noNonce, int certReq)
{
    if (!md) {
        // A null md falls back to SHA-1 looked up by name. If none is available, no request is
        // built.
        md = EVP_get_digestbyname("sha1");
        if (!md)
            return nullptr;
    }
    TsReqPtr req(TS_REQ_new());
    if (!req || !TS_REQ_set_version(req.get(), 1))
        return nullptr;

    X509AlgorPtr algo(X509_ALGOR_new());
    if (!algo)
        return nullptr;
    // OBJ_nid2obj returns a built-in object, so set0 can take it without a copy. The algorithm
    // parameters are an explicit NULL.
    ASN1_OBJECT* mdObj = OBJ_nid2obj(EVP_MD_get_type(md));
    if (!mdObj || !X509_ALGOR_set0(algo.get(), mdObj, V_ASN1_NULL, nullptr))
        return nullptr;
    unsigned char* digestRaw = nullptr;
    int digestLen = create_digest(data, digestHex, md, &digestRaw);
    OsslBytesPtr digest(digestRaw);
    if (digestLen == 0)
        return nullptr;
    TsMsgImprintPtr imprint(TS_MSG_IMPRINT_new());
    // The TS setters store copies of algo, imprint and the policy object, so the local holders
    // still free the originals on every return.
    if (!imprint || !TS_MSG_IMPRINT_set_algo(imprint.get(), algo.get()) ||
        !TS_MSG_IMPRINT_set_msg(imprint.get(), digest.get(), digestLen) ||
        !TS_REQ_set_msg_imprint(req.get(), imprint.get()))
        return nullptr;

    if (policy) {
        Asn1ObjectPtr policyObj(txt2obj(policy));
        if (!policyObj || !TS_REQ_set_policy_id(req.get(), policyObj.get()))
            return nullptr;
    }

    if (!noNonce) {
        // The service expects a nonce whose DER INTEGER is exactly 10 bytes:
        // 8 content bytes without a sign pad. Draws of another length are
        // repeated (about half of all draws pass).
        for (;;) {
            Asn1IntegerPtr nonce(create_nonce(64));
            if (!nonce)
                return nullptr;
            if (i2d_ASN1_INTEGER(nonce.get(), nullptr) == 10) {
                if (!TS_REQ_set_nonce(req.get(), nonce.get()))
                    return nullptr;
                break;
            }
        }
    }
    if (!TS_REQ_set_cert_req(req.get(), certReq))
        return nullptr;
    // Ownership of the finished request passes to the caller, who frees it with TS_REQ_free.
    return req.release();
}

int TimeStamp::create_digest(BIO* data, const char* digestHex, const EVP_MD* md, unsigned char** out)
{
    // Returns the digest length (20 for SHA-1), or 0 on any failure. On success *out is
    // OPENSSL_malloc memory that the caller frees.
    int size = EVP_MD_get_size(md);
    if (size <= 0 || !out)
        return 0;
    *out = nullptr;
    if (data) {
        EvpMdCtxPtr ctx(EVP_MD_CTX_new());
        OsslBytesPtr buf(static_cast<unsigned char*>(OPENSSL_malloc(static_cast<size_t>(size))));
        if (!ctx || !buf || !EVP_DigestInit(ctx.get(), md))
            return 0;
        unsigned char chunk[4096];
        int n;
        // The BIO is read to its end in 4096-byte chunks, which consumes the data's read position.
        while ((n = BIO_read(data, chunk, sizeof(chunk))) > 0) {
            if (!EVP_DigestUpdate(ctx.get(), chunk, static_cast<size_t>(n)))
                return 0;
        }
        if (!EVP_DigestFinal(ctx.get(), buf.get(), nullptr))
            return 0;
        *out = buf.release();
        return size;
    }
    if (!digestHex)
        return 0;
    long len = 0;
    OsslBytesPtr decoded(OPENSSL_hexstr2buf(digestHex, &len));
    // A hex digest must decode to exactly the digest size: for SHA-1, 40 hex digits giving 20
    // bytes. Any other length is refused.
    if (!decoded || len != size)
        return 0;
    *out = decoded.release();
    return size;
}

ASN1_INTEGER* TimeStamp::create_nonce(int bits)
{
    // The 20-byte buffer limits bits to 1..160.
    if (bits <= 0 || bits > 160)
        return nullptr;
    unsigned char buf[20];
    // Bits round up to whole bytes: 64 gives 8, 65 gives 9.
    int len = (bits - 1) / 8 + 1;
    if (RAND_bytes(buf, len) <= 0)
        return nullptr;
    int i = 0;
    // Leading zero bytes are skipped so the INTEGER content is minimal. A draw of all zeros
    // becomes the value 0.
    while (i < len && buf[i] == 0)
        ++i;
    Asn1IntegerPtr nonce(ASN1_INTEGER_new());
    if (!nonce)
        return nullptr;
    if (i == len) {
        if (!ASN1_INTEGER_set(nonce.get(), 0))
            return nullptr;
    } else if (!ASN1_STRING_set(nonce.get(), buf + i, len - i)) {
        return nullptr;
    }
    return nonce.release();
}

ASN1_OBJECT* TimeStamp::txt2obj(const char* text)
{
    // Flag 0 accepts registered short or long names as well as dotted numeric OIDs.
    return OBJ_txt2obj(text, 0);
}

CResult TimeStamp::BIO2Byte(BIO* bio, ByteArray& out)
{
    if (!bio)
        return CResult::Fail(43, kFile, "BIO2Byte", 300);
    std::vector<unsigned char> bytes;
    for (;;) {
        unsigned char chunk[1024];
        int n = BIO_read(bio, chunk, sizeof(chunk));
        if (n > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        // A read shorter than the chunk ends the loop, including 0 or a negative error; only
        // positive counts are appended.
        if (n < static_cast<int>(sizeof(chunk)))
            break;
    }
    out = ByteArray(bytes.data(), bytes.size());
    return CResult();
}

CResult TimeStamp::GetTSFromResp(const ByteArray& response, ByteArray& token)
{
    if (response.IsEmpty()) {
        ZLOG_ERROR("time-stamp response is empty");
        return CResult::Fail(43, kFile, "GetTSFromResp", 259);
    }
    const unsigned char* p = response.data();
    TsRespPtr resp(d2i_TS_RESP(nullptr, &p, response.length()));
    if (!resp) {
        ZLOG_ERROR("time-stamp response is not a DER TimeStampResp: " << DrainOpensslErrors());
        return CResult::Fail(43, kFile, "GetTSFromResp", 259);
    }
    PKCS7* tok = TS_RESP_get_token(resp.get());
    unsigned char* der = nullptr;
    // The token is re-encoded from the parsed PKCS7, so a response without a token gives length 0
    // and code 44.
    int len = tok ? i2d_PKCS7(tok, &der) : 0;
    OsslBytesPtr owned(der);
    if (len <= 0) {
        ZLOG_ERROR("time-stamp response carries no token");
        // Clears the queued OpenSSL errors so they do not surface in a later report.
        DrainOpensslErrors();
        return CResult::Fail(44, kFile, "GetTSFromResp", 268);
    }
    token = ByteArray(owned.get(), static_cast<unsigned long>(len));
    return CResult();
}

CResult TimeStamp::GetTSFromResp(const ByteArray& response, const ByteArray& request, ByteArray& token)
{
    ByteArray extracted;
    CResult r = GetTSFromResp(response, extracted);
    if (!r.ok())
        return r;

    const unsigned char* p = request.data();
    // Both DER inputs are decoded again because the first extraction keeps no parsed objects.
    TsReqPtr req(d2i_TS_REQ(nullptr, &p, request.length()));
    p = response.data();
    TsRespPtr resp(d2i_TS_RESP(nullptr, &p, response.length()));
    if (!req || !resp)
        return Refuse("request or response cannot be decoded again");

    // Imprint, nonce and version from the request; the signature chain to
    // our anchors on top. TS_RESP_verify_response also requires the status
    // to be granted (or granted with modifications).
    TsVerifyCtxPtr ctx(TS_REQ_to_TS_VERIFY_CTX(req.get(), nullptr));
    if (!ctx)
        return Refuse("cannot prepare verification");
    std::string source;
    X509StorePtr store = TsaTrustStore(source);
    if (!store)
        return Refuse("cannot load trust anchors from " + source + ": " + DrainOpensslErrors());
    // TS_VFY_SIGNATURE is added to the checks derived from the request, so the signer chain is
    // verified against the store.
    TS_VERIFY_CTX_add_flags(ctx.get(), TS_VFY_SIGNATURE);
    // The context takes ownership of the store and frees it with itself, hence the release.
    TS_VERIFY_CTX_set_store(ctx.get(), store.release());
    if (TS_RESP_verify_response(ctx.get(), resp.get()) != 1)
        return Refuse("check against the request and trust anchors (" + source +
                      ") failed: " + DrainOpensslErrors());

    // token is written only after every check has passed; on refusal it keeps its previous
    // content.
    token = extracted;
    return CResult();
}
