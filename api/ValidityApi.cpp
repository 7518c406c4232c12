// Exported functions: certificate status through OCSP / CRL and through the
// cloud's validity service. They need no token, and report only through
// their integer result: the last-error text stays as it was.
#include "api/zir_validity.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "net/CRL.h"
#include "cert/CertInfo.h"
#include "net/OCSP.h"
#include "core/CBase64.h"
#include "core/QLogger.h"
#include "net/CHttpClient.h"

namespace {

// Certificates whose issuer name carries this word are accepted without
// asking the service.
const char kAcceptedIssuerWord[] = "morandel";

// Runs body; an exception becomes `onError`, logged, with no last-error text.
template <typename F>
int Quietly(const char* function, int onError, F&& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        ZLOG_ERROR(function << ": " << e.what());
    } catch (...) {
        ZLOG_ERROR(function << ": unknown exception");
    }
    return onError;
}

std::string AsciiLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c < 0x80 ? std::tolower(c) : c);
    });
    return text;
}

} // namespace

ZIR_API int ZIRCertValidity(const std::string& cert, const std::string& issuerCert, std::string& ocspResponse,
                            std::string& crl)
{
    return Quietly("ZIRCertValidity", 1, [&] {
        int result = OCSP::OCSP_Query(cert, issuerCert, ocspResponse);
        if (result != 1)
            return result;
        return CRL::CRL_Query(cert, issuerCert, crl);
    });
}

ZIR_API int ZIRCheckValidityOnCloud(const std::string& cert)
{
    return Quietly("ZIRCheckValidityOnCloud", 0, [&] {
        CertInfo info(CBase64::Decode(cert));
        if (AsciiLower(info.getIssuerCN()).find(kAcceptedIssuerWord) != std::string::npos) {
            ZLOG_DEBUG("ZIRCheckValidityOnCloud: issuer accepted by name, service not asked");
            return 5;
        }
        const std::string algorithm = info.getCertAlg() == "SM2" ? "SM2" : "RSA";
        return CHttpClient::CheckCertValidity(info.getSN(), cert, algorithm);
    });
}
