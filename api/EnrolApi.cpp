// Exported functions: enrolment. Each checks that a token is present and its
// PIN verified (in that order), builds the subject name from the applicant's
// data, and hands the work to CertManager (requests, imports) and
// CHttpClient (downloads). Outputs are written only on success.
//
// Subject names: values are escaped (a "," inside a name stays part of it),
// then joined in the fixed forms below.
#include "api/zir_enrol.h"

#include "api/ApiSupport.h"
#include "api/StrictBase64.h"
#include "enrol/CertManager.h"
#include "core/CBase64.h"
#include "device/SkfUKey.h"
#include "net/CHttpClient.h"

using namespace zir_api;

namespace {

// Every user value put into a subject name in this file passes through this helper before joining.
std::string esc(const std::string& value) { return CertManager::EscapeDnValue(value); }

// "CN=name@docID,O=name,C=CN"
std::string applicantDn(const std::string& name, const std::string& docID)
{
    // Example: name "Li" and docID "123" give "CN=Li@123,O=Li,C=CN". The name fills both CN and O.
    return "CN=" + esc(name) + "@" + esc(docID) + ",O=" + esc(name) + ",C=CN";
}

// The service knows terms of 12 and 24 months; anything else asks for 24.
std::string validityOrDefault(const std::string& validity)
{
    // Example: "36" or an empty text become "24". ZIRRequestCertOnGW does not use this and passes
    // its validity unchanged.
    return validity == "12" || validity == "24" ? validity : "24";
}

// The current token when it is an SKF token; otherwise "UKey不支持此功能",
// before anything is downloaded for a token that could not take it.
std::shared_ptr<SkfUKey> skfOrRefuse(const std::shared_ptr<UsbKey>& token)
{
    // A type 2 token is refused here before any cast. A null token gives null.
    auto skf = token && token->getType() != 2 ? std::dynamic_pointer_cast<SkfUKey>(token) : nullptr;
    // The text is set only when a token exists, so Guard's own text (no token, PIN not verified)
    // is kept.
    if (token && !skf)
        g_USBLastError = kNotSupported;
    return skf;
}

bool decodeOrRefuse(const std::string& text, ByteArray& out)
{
    if (DecodeStrictBase64(text, out))
        return true;
    // Replaces whatever text the decoder may have left with the one Base64 text.
    g_USBLastError = kBadBase64;
    return false;
}

// Installs a single certificate that the service issued (Base64 DER).
bool importIssued(std::string& certificate)
{
    // The decoded bytes are only a validity test. ImportCert receives the original Base64 text, an
    // empty container name and empty encryption certificate and envelope.
    ByteArray der;
    if (!decodeOrRefuse(certificate, der))
        return false;
    std::string container;
    return CertManager::ImportCert(container, certificate, "", "").ok();
}

} // namespace

ZIR_API bool ZIRRequestCert(std::string name, std::string docID, std::string telephone, std::string email,
                            std::string validity, std::string orderId, std::string caType,
                            std::string platformName, std::string customerId)
{
    return Boundary("ZIRRequestCert", false, [&] {
        // Only the outcome of Guard matters here. The request itself goes through CertManager.
        if (!Guard(kToken | kPin))
            return false;
        return CertManager::RequestCert(applicantDn(name, docID), name, docID, telephone, email,
                                        validityOrDefault(validity), orderId, caType, platformName, customerId)
            .ok();
    });
}

ZIR_API bool ZIRPersonalRequestCert(std::string name, std::string docID, std::string telephone,
                                    std::string email, std::string validity, std::string orderId,
                                    std::string caType, std::string platformName, std::string customerId)
{
    return Boundary("ZIRPersonalRequestCert", false, [&] {
        if (!Guard(kToken | kPin))
            return false;
        return CertManager::PersonalRequestCert(applicantDn(name, docID), name, docID, telephone, email,
                                                validityOrDefault(validity), orderId, caType, platformName,
                                                customerId)
            .ok();
    });
}

ZIR_API bool ZIRRequestCertOnGW(std::string& name, std::string& docId, std::string& tenantType,
                                std::string& customerId, std::string& caType, std::string& validity,
                                std::string& orderId, std::string& contact, std::string& ukeyOrderCertId)
{
    return Boundary("ZIRRequestCertOnGW", false, [&] {
        if (!Guard(kToken | kPin))
            return false;
        // Validity goes through unchanged here, unlike the 12/24 default of the other requests.
        std::string dn = applicantDn(name, docId);
        return CertManager::RequestCertOnGW(dn, name, docId, tenantType, customerId, caType, validity, orderId,
                                            contact, ukeyOrderCertId)
            .ok();
    });
}

ZIR_API bool ZIRRequestDoubleCert(std::string name, std::string unit, std::string docID, std::string orderId)
{
    return Boundary("ZIRRequestDoubleCert", false, [&] {
        if (!Guard(kToken | kPin))
            return false;
        // The order differs from applicantDn. Name "Li", docID "123" and unit "Sales" give
        // "CN=Li@123,C=CN,O=Li,OU=Sales". An empty unit leaves out OU.
        std::string dn = "CN=" + esc(name) + "@" + esc(docID) + ",C=CN,O=" + esc(name);
        if (!unit.empty())
            dn += ",OU=" + esc(unit);
        return CertManager::RequestDoubleCert(dn, orderId).ok();
    });
}

ZIR_API bool ZIRImportDoubleCert()
{
    return Boundary("ZIRImportDoubleCert", false, [] {
        // The token kind is checked before the download, so an unsuitable token causes no network
        // request.
        auto skf = skfOrRefuse(Guard(kToken | kPin));
        if (!skf)
            return false;
        std::string signText, encText, keyText;
        if (!CHttpClient::DnowLoadDoubleCert(skf->GetDeviceId(), signText, encText, keyText).ok())
            return false;
        ByteArray sign, enc, envelope;
        // The decodes stop at the first bad text, and its failure sets the one Base64 text.
        if (!decodeOrRefuse(signText, sign) || !decodeOrRefuse(encText, enc) || !decodeOrRefuse(keyText, envelope))
            return false;
        return CertManager::ImportSm2DoubleCert(sign, enc, envelope).ok();
    });
}

ZIR_API bool ZIRImportCertOnGW(std::string orderId, std::string& contact, std::string& ukeyOrderCertId)
{
    return Boundary("ZIRImportCertOnGW", false, [&] {
        auto skf = skfOrRefuse(Guard(kToken | kPin));
        if (!skf)
            return false;
        std::string certificate;
        // contact and ukeyOrderCertId are passed by reference to the download call.
        if (!CHttpClient::DnowLoadCertOnGW(skf->GetDeviceId(), orderId, contact, ukeyOrderCertId, certificate).ok())
            return false;
        return importIssued(certificate);
    });
}

ZIR_API bool ZIRRequestP10(std::string name, std::string organisation, std::string& deviceId,
                           std::string& requestText)
{
    return Boundary("ZIRRequestP10", false, [&] {
        auto token = Guard(kToken | kPin);
        if (!token)
            return false;
        ByteArray request;
        // This subject name has no docID. Name "Li" and organisation "X" give "CN=Li,C=CN,O=X".
        if (!CertManager::GenerateP10("CN=" + esc(name) + ",C=CN,O=" + esc(organisation), request).ok())
            return false;
        // Both outputs are written only after the request has been generated.
        requestText = CBase64::Encode(request);
        deviceId = token->GetDeviceId();
        return true;
    });
}

ZIR_API bool ZIRGenECCKeyPair(std::string& x, std::string& y)
{
    return Boundary("ZIRGenECCKeyPair", false, [&] {
        if (!Guard(kToken | kPin))
            return false;
        ByteArray xBytes, yBytes;
        if (!CertManager::GenECCKeyPair(xBytes, yBytes).ok())
            return false;
        // Each coordinate is returned as Base64 of the bytes CertManager produced. Neither is
        // written on failure.
        x = CBase64::Encode(xBytes);
        y = CBase64::Encode(yBytes);
        return true;
    });
}

ZIR_API bool ZIRRequestP10FromWEB(std::string name, std::string docID, std::string& deviceId,
                                  std::string& requestText, std::string& currentContainer,
                                  std::string& newContainer)
{
    return Boundary("ZIRRequestP10FromWEB", false, [&] {
        auto token = Guard(kToken | kPin);
        if (!token)
            return false;
        std::string dn = applicantDn(name, docID);
        std::string current, made;
        CResult result;
        ByteArray request = CertManager::GenP10CertRequest(dn, 65536, 2048, 4, CERT_TYPE_SIGN, current, made, result);
        // Code 30: the next container exists already; nothing was made.
        if (!result.ok() || request.IsEmpty())
            return false;
        // All four outputs are written only when the result is ok and the request is non-empty.
        requestText = CBase64::Encode(request);
        deviceId = token->GetDeviceId();
        currentContainer = current;
        newContainer = made;
        return true;
    });
}

ZIR_API bool ZIRImportCertFromJava(std::string orderId, std::string sealId)
{
    return Boundary("ZIRImportCertFromJava", false, [&] {
        auto skf = skfOrRefuse(Guard(kToken | kPin));
        if (!skf)
            return false;
        std::string certificate;
        // The certificate output comes first here, unlike the order in DnowLoadCertOnGW.
        if (!CHttpClient::DnowLoadCert(certificate, skf->GetDeviceId(), orderId, sealId).ok())
            return false;
        return importIssued(certificate);
    });
}

ZIR_API bool ZIRImportCertFromWEB(std::string signCert, std::string containerName)
{
    return Boundary("ZIRImportCertFromWEB", false, [&] {
        if (!Guard(kToken | kPin))
            return false;
        ByteArray der;
        if (!decodeOrRefuse(signCert, der))
            return false;
        // Like importIssued, only the caller's container name differs. The original Base64 text is
        // passed on.
        return CertManager::ImportCert(containerName, signCert, "", "").ok();
    });
}

ZIR_API bool ZIRImportDoubleCertFromWEB(std::string signCert, std::string encCert, std::string envelope,
                                        std::string containerName)
{
    return Boundary("ZIRImportDoubleCertFromWEB", false, [&] {
        if (!Guard(kToken | kPin))
            return false;
        ByteArray der;
        // One buffer is overwritten by each decode, only to check the three texts. The first bad
        // text ends the call.
        for (const std::string* text : {&signCert, &encCert, &envelope})
            if (!decodeOrRefuse(*text, der))
                return false;
        return CertManager::ImportCert(containerName, signCert, encCert, envelope).ok();
    });
}

ZIR_API bool ZIRImportSM2DoubleCert(std::string& signCert, std::string& encCert, std::string& envelope)
{
    return Boundary("ZIRImportSM2DoubleCert", false, [&] {
        // Only the refusal matters, and the token itself is discarded.
        if (!skfOrRefuse(Guard(kToken | kPin)))
            return false;
        ByteArray sign, enc, key;
        if (!decodeOrRefuse(signCert, sign) || !decodeOrRefuse(encCert, enc) || !decodeOrRefuse(envelope, key))
            return false;
        if (!CertManager::ImportSm2DoubleCert(sign, enc, key).ok())
            return false;
        // encCert is rewritten as CBase64's encoding of the decoded bytes, and only on success.
        // signCert and envelope are left as given.
        encCert = CBase64::Encode(enc);
        return true;
    });
}
