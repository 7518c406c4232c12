// CRL queries (see CRL.h).
#include "net/CRL.h"

#include <openssl/err.h>

#include <climits>
#include <cstring>
#include <ctime>

#include "cert/CAList.h"
#include "cert/CertInfo.h"
#include "cert/IssuerSignature.h"
#include "net/OCSP.h"
#include "core/ByteArray.h"
#include "core/CBase64.h"
#include "core/QLogger.h"
#include "core/Settings.h"
#include "core/utils.h"
#include "net/CHttpClient.h"

namespace {

// A CRL that cannot be fetched or believed yields kUndetermined, never kNotRevoked.
constexpr int kNotRevoked = 0;
constexpr int kUndetermined = 1;
constexpr int kRevoked = 2;

// Returns null for empty text, for Base64 that decodes to nothing, and for whatever parse_certdata
// refuses. An empty issuer text therefore falls through to the CA list in Query.
X509Ptr ParseBase64Cert(const std::string& text)
{
    if (text.empty())
        return nullptr;
    ByteArray der = CBase64::Decode(text);
    if (der.IsEmpty())
        return nullptr;
    return X509Ptr(parse_certdata(der.data(), der.length()));
}

// The built-in (or trusted-folder) CA certificate named as cert's issuer.
X509Ptr IssuerFromCaList(X509* cert)
{
    CertInfo info(cert);
    const std::string name = info.getIssuerCN();
    if (name.empty())
        return nullptr;
    CertInfo* ca = CAList::getInstance()->GetCACertInfoByName(name);
    // X509_up_ref adds a reference that the returned X509Ptr takes over, so the CA list keeps its
    // own reference. A failed up-ref gives null rather than a borrowed pointer.
    if (!ca || !ca->getX509() || X509_up_ref(ca->getX509()) != 1)
        return nullptr;
    return X509Ptr(ca->getX509());
}

// lastUpdate not in the future and nextUpdate (when present) not in the
// past, each with the allowed clock difference.
bool CurrentNow(X509_CRL* crl)
{
    // A negative skew is treated as zero. Example: with skew 300 and now T, lastUpdate must lie
    // before T+300 and nextUpdate after T-300. X509_cmp_time gives 0 for an unreadable time, and
    // that fails both tests.
    long skew = Settings::Get()->revocationSkewSeconds;
    if (skew < 0)
        skew = 0;
    const std::time_t now = std::time(nullptr);
    std::time_t latest = now + skew;
    std::time_t earliest = now - skew;
    const ASN1_TIME* last = X509_CRL_get0_lastUpdate(crl);
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    if (!last || X509_cmp_time(last, &latest) != -1)
        return false;
    return !next || X509_cmp_time(next, &earliest) == 1;
}

int Query(X509* cert, X509Ptr issuer, std::string& out)
{
    X509CrlPtr crl = CRL::getCRLFormX509(cert);
    if (!crl)
        return kUndetermined;
    // The CRL is encoded into out before it is judged, so the caller gets it even when CheckCrl
    // answers 1. When encoding yields no bytes, out keeps its old value.
    unsigned char* raw = nullptr;
    int n = i2d_X509_CRL(crl.get(), &raw);
    OsslBytesPtr der(raw);
    if (n > 0)
        out = CBase64::Encode(ByteArray(der.get(), static_cast<unsigned long>(n)));
    // An issuer that the caller supplied and that decoded is used; otherwise the CA list is
    // searched by the certificate's issuer common name.
    if (!issuer)
        issuer = IssuerFromCaList(cert);
    return CRL::CheckCrl(crl.get(), cert, issuer.get());
}

} // namespace

X509CrlPtr CRL::DecodeCrl(const unsigned char* der, size_t len)
{
    // d2i_X509_CRL takes a long length, hence the LONG_MAX bound.
    if (!der || len == 0 || len > static_cast<size_t>(LONG_MAX))
        return nullptr;
    const unsigned char* p = der;
    X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(len)));
    // p must have advanced exactly len bytes, so a valid CRL followed by extra data is refused.
    // Clearing the error queue keeps a failed decode from leaving errors for later OpenSSL calls
    // on this thread.
    if (!crl || p != der + len) {
        ERR_clear_error();
        return nullptr;
    }
    return crl;
}

const char* CRL::get_dp_url(DIST_POINT* dp)
{
    // Type 0 is the fullName form; a relative name yields null.
    if (!dp || !dp->distpoint || dp->distpoint->type != 0)
        return nullptr;
    GENERAL_NAMES* names = dp->distpoint->name.fullname;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        int type = 0;
        ASN1_STRING* uri = static_cast<ASN1_STRING*>(GENERAL_NAME_get0_value(name, &type));
        if (type != GEN_URI || !uri)
            continue;
        const char* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri));
        const int len = ASN1_STRING_length(uri);
        // A zero byte inside the name would make the address end early.
        if (len >= 7 && std::strncmp(text, "http://", 7) == 0 && std::strlen(text) == static_cast<size_t>(len))
            return text;
    }
    return nullptr;
}

void CRL::load_cert_crl_http(const char* url, X509CrlPtr& crl)
{
    // crl is cleared first, so any failure below leaves it null, even when it held a CRL from an
    // earlier distribution point.
    crl.reset();
    if (!url)
        return;
    std::string body;
    if (!CHttpClient::GetCRLData(url, body)) {
        ZLOG_ERROR("CRL download from " << url << " failed");
        return;
    }
    crl = DecodeCrl(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    if (!crl)
        ZLOG_ERROR("answer of " << url << " is not a DER CRL (" << body.size() << " bytes)");
}

X509CrlPtr CRL::getCRLFormX509(X509* cert)
{
    X509CrlPtr result;
    if (!cert)
        return result;
    CrlDistPointsPtr points(
        static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr)));
    // X509_get_ext_d2i also returns null when the extension is simply absent; the queue is cleared
    // either way.
    ERR_clear_error();
    if (!points)
        return result;
    // Each point with an http address overwrites result. Example: point A fetches fine, then point
    // B fails, and the result is null.
    for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
        const char* url = get_dp_url(sk_DIST_POINT_value(points.get(), i));
        if (url)
            load_cert_crl_http(url, result);
    }
    return result;
}

int CRL::CheckCrl(X509_CRL* crl, X509* cert, X509* issuer)
{
    if (!crl || !cert)
        return kUndetermined;
    if (!issuer) {
        ZLOG_ERROR("CRL not used: no issuer certificate to check it against");
        return kUndetermined;
    }
    // Checks run in order and each failure gives 1: the issuer really is named by cert, the CRL
    // names the same issuer, the signature verifies under the issuer's key, then the time window.
    // Only after all of them is the revoked list read.
    X509_NAME* issuerName = X509_get_subject_name(issuer);
    if (X509_NAME_cmp(X509_get_issuer_name(cert), issuerName) != 0) {
        ZLOG_ERROR("CRL not used: the issuer certificate did not issue the certificate");
        return kUndetermined;
    }
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl), issuerName) != 0) {
        ZLOG_ERROR("CRL not used: it was issued by another CA");
        return kUndetermined;
    }
    if (!revocation::CrlSignedBy(crl, X509_get0_pubkey(issuer))) {
        ZLOG_ERROR("CRL not used: its signature does not verify under the issuer's key");
        return kUndetermined;
    }
    if (!CurrentNow(crl)) {
        ZLOG_ERROR("CRL not used: past its nextUpdate or not yet valid");
        return kUndetermined;
    }
    // Serials are compared as the text parse_ASN1_INTEGER produces, and the first match returns 2.
    // A null revoked stack has an OpenSSL count of -1, so the loop is skipped and the result is 0.
    const std::string serial = parse_ASN1_INTEGER(X509_get0_serialNumber(cert));
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl);
    for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
        if (parse_ASN1_INTEGER(X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(revoked, i))) == serial)
            return kRevoked;
    }
    return kNotRevoked;
}

int CRL::CRL_Query(const std::string& cert, std::string& crl)
{
    // An empty issuer text never decodes, so this form always uses the CA list.
    return CRL_Query(cert, std::string(), crl);
}

int CRL::CRL_Query(const std::string& cert, const std::string& issuerCert, std::string& crl)
{
    ZLOG_DEBUG("start CRL_Query");
    X509Ptr subject = ParseBase64Cert(cert);
    // An undecodable subject gives 1 without any download, and crl is left untouched.
    if (!subject)
        return kUndetermined;
    return Query(subject.get(), ParseBase64Cert(issuerCert), crl);
}
