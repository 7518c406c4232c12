// OCSP queries (see OCSP.h). The order of the steps and their log texts are
// what operators grep for; the checks on the answer are what keeps anyone on
// the network path from answering "good" for a revoked certificate.
#include "net/OCSP.h"

#include <openssl/err.h>

#include <climits>
#include <cstdio>

#include "cert/IssuerSignature.h"
#include "core/ByteArray.h"
#include "core/CBase64.h"
#include "core/QLogger.h"
#include "core/StdoutDiagnostics.h"
#include "core/Settings.h"
#include "core/utils.h"
#include "net/CHttp.h"

namespace {

// Return values of CheckResponse and OCSP_Query. Any refused or failed step gives kUndetermined,
// so only a fully checked answer can produce 0 or 2.
constexpr int kNotRevoked = 0;
constexpr int kUndetermined = 1;
constexpr int kRevoked = 2;

// The transport's diagnostics: the standard-output diagnostics channel, and
// the log.
void Diagnostic(const char* text)
{
    // Each transport failure is reported twice: on standard output, and as an error log line
    // prefixed with "OCSP transport".
    StdoutDiagnostic(text);
    ZLOG_ERROR("OCSP transport: " << text);
}

X509Ptr ParseBase64Cert(const std::string& text)
{
    // An empty decode (bad Base64 or empty input) stops here. Otherwise the DER goes to
    // parse_certdata, and the callers treat a null result as a parse error.
    ByteArray der = CBase64::Decode(text);
    if (der.IsEmpty())
        return nullptr;
    return X509Ptr(parse_certdata(der.data(), der.length()));
}

// The first OCSP address of the certificate's authorityInfoAccess.
std::string FirstOcspAddress(X509* cert)
{
    // X509_get1_ocsp returns a copied stack that the holder frees. Only the first listed responder
    // is tried; a null entry, or a certificate without the extension, gives an empty string.
    OpensslStringStackPtr list(X509_get1_ocsp(cert));
    if (!list || sk_OPENSSL_STRING_num(list.get()) <= 0)
        return std::string();
    const char* first = sk_OPENSSL_STRING_value(list.get(), 0);
    return first ? std::string(first) : std::string();
}

// Holds the three strings OCSP_parse_url allocates, each freed with OPENSSL_free by its holder.
// useTls is 1 when the URL is https.
struct ResponderUrl {
    OpensslCharPtr host;
    OpensslCharPtr port;
    OpensslCharPtr path;
    int useTls = 0;
};

bool SplitUrl(const std::string& url, ResponderUrl& out)
{
    char* host = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    int ok = OCSP_parse_url(url.c_str(), &host, &port, &path, &out.useTls);
    // The holders take the strings before the result is tested, so whatever the parser allocated
    // is freed even when parsing failed.
    out.host.reset(host);
    out.port.reset(port);
    out.path.reset(path);
    ERR_clear_error();
    // A parse that succeeds but leaves an empty host is refused too, since no request address can
    // be built from it.
    return ok == 1 && host && *host;
}

// Whether the answer's signature belongs to the issuer: made with the
// issuer's key, or with a responder certificate the issuer signed for OCSP
// signing that is valid now. `why` names the failed check.
bool SignedForIssuer(OCSP_BASICRESP* basic, X509* issuer, std::string& why)
{
    // The issuer key is borrowed, not freed here. It serves both for the direct signature check
    // and for verifying a delegated responder's certificate.
    EVP_PKEY* issuerKey = X509_get0_pubkey(issuer);
    if (!issuerKey) {
        why = "issuer certificate has no usable public key";
        return false;
    }
    if (revocation::OcspResponseSignedBy(basic, issuerKey))
        return true;

    // A delegated responder must identify itself among the answer's own
    // certificates; the issuer itself already failed above.
    X509* signer = nullptr;
    if (OCSP_resp_get0_signer(basic, &signer, nullptr) != 1 || !signer) {
        ERR_clear_error();
        why = "signature does not verify under the issuer's key and no responder certificate is included";
        return false;
    }
    if (X509_check_issued(issuer, signer) != X509_V_OK || !revocation::CertSignedBy(signer, issuerKey)) {
        why = "responder certificate is not signed by the issuer";
        return false;
    }
    if (!(X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) ||
        !(X509_get_extended_key_usage(signer) & XKU_OCSP_SIGN)) {
        why = "responder certificate is not authorised for OCSP signing";
        return false;
    }
    // X509_cmp_current_time returns 0 on error, so an unreadable date also counts as outside the
    // period. A responder valid from yesterday to next year gives -1 for notBefore and 1 for
    // notAfter, and passes.
    if (X509_cmp_current_time(X509_get0_notBefore(signer)) >= 0 ||
        X509_cmp_current_time(X509_get0_notAfter(signer)) <= 0) {
        why = "responder certificate is outside its validity period";
        return false;
    }
    // Only after the responder certificate has passed every check above is its key used to verify
    // the answer itself.
    if (!revocation::OcspResponseSignedBy(basic, X509_get0_pubkey(signer))) {
        why = "signature does not verify under the responder certificate";
        return false;
    }
    return true;
}

} // namespace

std::string parse_ASN1_INTEGER(const ASN1_INTEGER* value)
{
    // A null INTEGER gives an empty string. Otherwise each content byte, without DER tag and
    // length, is written as hex.
    if (!value)
        return std::string();
    return ToHex(ASN1_STRING_get0_data(value), static_cast<size_t>(ASN1_STRING_length(value)));
}

OcspResponsePtr OCSP::DecodeResponse(const unsigned char* der, size_t len)
{
    // d2i takes a long length, so sizes above LONG_MAX are refused rather than truncated by the
    // cast.
    if (!der || len == 0 || len > static_cast<size_t>(LONG_MAX))
        return nullptr;
    const unsigned char* p = der;
    OcspResponsePtr response(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(len)));
    // p moves past the decoded structure. If it does not land exactly on der + len, bytes followed
    // the response and the whole input is refused.
    if (!response || p != der + len) {
        ERR_clear_error();
        return nullptr;
    }
    return response;
}

int OCSP::add_ocsp_cert(OcspRequestPtr& request, X509* cert, const EVP_MD* md, X509* issuer,
                        STACK_OF(OCSP_CERTID)* ids)
{
    if (!issuer) {
        Diagnostic("No issuer certificate specified");
        return 0;
    }
    if (!request)
        request.reset(OCSP_REQUEST_new());
    if (!request || !cert || !ids) {
        Diagnostic("Error Creating OCSP request");
        return 0;
    }
    // SHA-1 is used when md is null. The id goes into the request and an independent copy goes
    // into ids, so the caller can match the answer after the request is gone.
    OcspCertIdPtr id(OCSP_cert_to_id(md ? md : EVP_sha1(), cert, issuer));
    OcspCertIdPtr kept(id ? OCSP_CERTID_dup(id.get()) : nullptr);
    if (!id || !kept || !sk_OCSP_CERTID_push(ids, kept.get())) {
        ERR_clear_error();
        return 0;
    }
    // Each holder is released only after the call that takes ownership has succeeded. On a failed
    // push or add, the holder still frees its object.
    kept.release(); // owned by ids
    if (!OCSP_request_add0_id(request.get(), id.get())) {
        ERR_clear_error();
        return 0;
    }
    id.release(); // owned by the request
    return 1;
}

OcspResponsePtr OCSP::process_responder(OCSP_REQUEST* request, const char* host, const char* path,
                                        const char* port, int useTls, const std::vector<std::string>* headers,
                                        long timeoutMs)
{
    if (!request || !host || !*host)
        return nullptr;
    unsigned char* raw = nullptr;
    int n = i2d_OCSP_REQUEST(request, &raw);
    OsslBytesPtr der(raw);
    if (n <= 0) {
        ERR_clear_error();
        Diagnostic("Error Creating OCSP request");
        return nullptr;
    }

    // An IPv6 literal goes back into brackets.
    std::string hostPart = std::string(host).find(':') != std::string::npos ? "[" + std::string(host) + "]" : host;
    std::string url = std::string(useTls == 1 ? "https://" : "http://") + hostPart;
    if (port && *port)
        url += ":" + std::string(port);
    url += (path && *path == '/') ? std::string(path) : "/" + std::string(path ? path : "");

    std::vector<std::string> lines = {"Content-Type: application/ocsp-request"};
    if (headers)
        lines.insert(lines.end(), headers->begin(), headers->end());

    // A positive timeoutMs wins; otherwise the setting is used. If that is not positive either,
    // both timeouts are 10000 ms.
    long limit = timeoutMs > 0 ? timeoutMs : Settings::Get()->ocspTimeoutMs;
    if (limit <= 0)
        limit = 10000;
    CHttp http;
    http.SetTimeouts(limit, limit);
    ByteArray answer;
    // Any nonzero return from Posts is a failed transfer; the answer is only decoded when Posts
    // returned 0.
    int rc = http.Posts(url, lines, ByteArray(der.get(), static_cast<unsigned long>(n)), answer, nullptr);
    if (rc != 0) {
        ZLOG_ERROR("OCSP request to " << url << " failed, curl code " << rc);
        Diagnostic("Error querying OCSP responder");
        return nullptr;
    }
    // The answer must decode as a whole. A non-OCSP body, such as an error page or a truncated
    // answer, yields null and is logged with its byte count.
    OcspResponsePtr response = DecodeResponse(answer.data(), static_cast<size_t>(answer.length()));
    if (!response) {
        ZLOG_ERROR("answer of " << url << " is not a DER OCSP response (" << answer.length() << " bytes)");
        Diagnostic("Error querying OCSP responder");
    }
    return response;
}

int OCSP::CheckResponse(OCSP_RESPONSE* response, OCSP_REQUEST* request, OCSP_CERTID* id, X509* issuer)
{
    if (!response || !id || !issuer)
        return kUndetermined;
    // A responder status other than successful carries no basic response and cannot be judged.
    if (OCSP_response_status(response) != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
        ZLOG_ERROR("Responder Error");
        return kUndetermined;
    }
    OcspBasicPtr basic(OCSP_response_get1_basic(response));
    if (!basic) {
        ERR_clear_error();
        ZLOG_ERROR("Error parsing response");
        return kUndetermined;
    }
    std::string why;
    // The signature is checked before the nonce and the status, so nothing from an unauthenticated
    // answer affects the result.
    if (!SignedForIssuer(basic.get(), issuer, why)) {
        ZLOG_ERROR("OCSP answer not used: " << why);
        return kUndetermined;
    }
    // 1: equal nonces, -1: the responder did not echo one (allowed); 0: they
    // differ, 3: the answer carries one we never sent; 2 cannot occur with a
    // request that has a nonce.
    if (request) {
        int nonce = OCSP_check_nonce(request, basic.get());
        if (nonce == 0 || nonce == 3) {
            ZLOG_ERROR("OCSP answer not used: its nonce is not the request's");
            return kUndetermined;
        }
    }
    int status = -1;
    int reason = -1;
    ASN1_GENERALIZEDTIME* revokedAt = nullptr;
    ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
    ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
    // The status is looked up for the caller's id only. An answer about a different certificate
    // finds nothing and stays undetermined.
    if (!OCSP_resp_find_status(basic.get(), id, &status, &reason, &revokedAt, &thisUpdate, &nextUpdate)) {
        ERR_clear_error();
        ZLOG_ERROR("ERROR: No Status found.\n");
        return kUndetermined;
    }
    long skew = Settings::Get()->revocationSkewSeconds;
    // A zero or negative skew setting allows no clock difference. Passing -1 as maxsec sets no
    // limit on the age of thisUpdate.
    if (!OCSP_check_validity(thisUpdate, nextUpdate, skew > 0 ? skew : 0, -1)) {
        ERR_clear_error();
        ZLOG_ERROR("OCSP answer not used: thisUpdate/nextUpdate do not hold now (stale or not yet valid)");
        return kUndetermined;
    }
    // Any status other than good or revoked, such as unknown, is undetermined.
    const std::string text = OCSP_cert_status_str(status);
    ZLOG_DEBUG("OCSP status: " << text);
    if (text == "good")
        return kNotRevoked;
    if (text == "revoked")
        return kRevoked;
    return kUndetermined;
}

int OCSP::OCSP_Query(const std::string& cert, const std::string& issuerCert, std::string& ocspResponse)
{
    ZLOG_DEBUG("start OCSP_Query");
    // The issuer is parsed first, so a bad issuer is reported even when the subject is also bad.
    X509Ptr issuer = ParseBase64Cert(issuerCert);
    if (!issuer) {
        ZLOG_ERROR("issuer_x509 parse error");
        return kUndetermined;
    }
    X509Ptr subject = ParseBase64Cert(cert);
    if (!subject) {
        ZLOG_ERROR("X509 parse error");
        return kUndetermined;
    }
    const std::string address = FirstOcspAddress(subject.get());
    if (address.empty()) {
        ZLOG_ERROR("uri parse error");
        return kUndetermined;
    }
    ResponderUrl url;
    if (!SplitUrl(address, url)) {
        ZLOG_ERROR("Error parsing URL");
        return kUndetermined;
    }

    // request starts null and is created by add_ocsp_cert. A fresh random nonce is then added so
    // that CheckResponse can match the answer to this request.
    OcspRequestPtr request;
    OcspCertIdStackPtr ids(sk_OCSP_CERTID_new_null());
    if (!ids || !add_ocsp_cert(request, subject.get(), EVP_sha1(), issuer.get(), ids.get()) ||
        !OCSP_request_add1_nonce(request.get(), nullptr, -1)) {
        ERR_clear_error();
        StdoutDiagnostic("Error Creating OCSP request");
        ZLOG_ERROR("add_ocsp_cert failure");
        return kUndetermined;
    }

    OcspResponsePtr response = process_responder(request.get(), url.host.get(), url.path.get(), url.port.get(),
                                                 url.useTls, nullptr, -1);
    if (!response) {
        ZLOG_ERROR("process_responder error");
        return kUndetermined;
    }

    // The evidence is handed back before it is judged, also when refused.
    unsigned char* raw = nullptr;
    // If encoding fails, ocspResponse keeps whatever value the caller passed in.
    int n = i2d_OCSP_RESPONSE(response.get(), &raw);
    OsslBytesPtr der(raw);
    if (n > 0)
        ocspResponse = CBase64::Encode(ByteArray(der.get(), static_cast<unsigned long>(n)));

    // One id was asked for; its status decides.
    int result = kUndetermined;
    for (int i = 0; i < sk_OCSP_CERTID_num(ids.get()); ++i)
        result = CheckResponse(response.get(), request.get(), sk_OCSP_CERTID_value(ids.get(), i), issuer.get());
    return result;
}
