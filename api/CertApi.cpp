// Exported functions: certificates, seal images and containers of the
// current token. Each checks in the fixed order (token, PIN, SKF kind),
// converts Base64 at the boundary and writes its outputs only on success.
#include "api/zir_cert.h"

#include "api/ApiSupport.h"
#include "api/StrictBase64.h"
#include "cert/CertInfo.h"
#include "cert/CertSnapshot.h"
#include "core/CBase64.h"
#include "device/SheUKey.h"
#include "device/SkfUKey.h"
#include "device/TokenRegistry.h"
#include "device/UKeyManager.h"

using namespace zir_api;

namespace {

std::string joinNames(const std::vector<std::string>& names)
{
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i)
            out += ';';
        out += names[i];
    }
    return out;
}

std::shared_ptr<SkfUKey> asSkf(const std::shared_ptr<UsbKey>& token)
{
    return std::dynamic_pointer_cast<SkfUKey>(token);
}

// Reads bytes of the current SKF token (not of the second kind, which is
// refused without a text) into `out` as Base64; `out` is untouched on failure.
bool readSkfBase64(CResult (SkfUKey::*read)(ByteArray&), std::string& out)
{
    auto token = Guard(kToken);
    if (!token || token->getType() == 2)
        return false;
    auto skf = asSkf(token);
    if (!skf)
        return false;
    ByteArray bytes;
    if (!((*skf).*read)(bytes).ok())
        return false;
    out = CBase64::Encode(bytes);
    return true;
}

} // namespace

ZIR_API std::string ZIRGetContainers()
{
    return Boundary("ZIRGetContainers", std::string(), [] {
        auto skf = asSkf(Guard(kToken));
        return skf ? joinNames(skf->GetContainers()) : std::string();
    });
}

ZIR_API std::string ZIRGetUkeyStampImgNames()
{
    return Boundary("ZIRGetUkeyStampImgNames", std::string(), [] {
        auto skf = asSkf(Guard(kToken | kSkf));
        return skf ? joinNames(skf->GetImgNames()) : std::string();
    });
}

ZIR_API bool ZIRGetImgWithName(std::string& name, std::string& image)
{
    return Boundary("ZIRGetImgWithName", false, [&] {
        auto skf = asSkf(Guard(kToken | kSkf));
        if (!skf)
            return false;
        ByteArray bytes;
        if (!skf->GetImgByName(name, bytes).ok())
            return false;
        image = CBase64::Encode(bytes);
        return true;
    });
}

ZIR_API bool ZIRGetUkeyStampImg(int& width, int& height, std::string& extra, std::string& fileName,
                                std::string& image)
{
    return Boundary("ZIRGetUkeyStampImg", false, [&] {
        auto token = Guard(kToken);
        if (!token)
            return false;
        ByteArray bytes;
        int w = width, h = height;
        std::string name, ex = extra;
        if (!token->GetStampImg(bytes, w, h, name, ex).ok())
            return false;
        width = w;
        height = h;
        extra = ex;
        fileName = name;
        image = token->StampImageIsRaw() ? bytes.toString() : CBase64::Encode(bytes);
        return true;
    });
}

ZIR_API bool ZIRGetGMSeal(std::string& seal)
{
    return Boundary("ZIRGetGMSeal", false, [&] { return readSkfBase64(&SkfUKey::GetGmSeal, seal); });
}

ZIR_API bool ZIRGetCertInfo(std::string& deviceId, std::string& subjectCN, std::string& subjectCountry,
                            std::string& subjectOrganization, std::string& serialNumber,
                            std::string& validStart, std::string& validEnd, std::string& signatureAlgorithm,
                            std::string& issuerCN, std::string& issuerCountry, std::string& issuerLocality,
                            std::string& issuerState, std::string& issuerOrganization,
                            std::string& issuerOrganizationalUnit, std::string& issuerEmail,
                            std::string personField1, std::string personField2)
{
    return Boundary("ZIRGetCertInfo", false, [&] {
        auto token = Guard(kToken);
        if (!token)
            return false;
        // By value: the person data of a second-kind token is read into
        // these copies only, so it never reaches the caller.
        if (auto she = std::dynamic_pointer_cast<SheUKey>(token)) {
            if (auto person = she->getPersonInfo()) {
                personField1 = person->personCode();
                personField2 = person->organizationCode();
            }
        }
        if (!token->GetCertData().ok())
            return false;
        // The snapshot keeps the certificate and its record alive (and
        // consistent) while they are read, whatever the token does meanwhile.
        auto cert = token->Certificate();
        if (!cert) {
            g_USBLastError = ErrorMessageFor(57);
            return false;
        }
        const CertInfo& info = cert->info();
        auto item = [&](int id) {
            std::string text;
            info.findCertItem(id, text);
            return text;
        };
        deviceId = token->GetDeviceId();
        subjectCN = info.getCN();
        subjectCountry = item(CertInfo::kSubjectCountry);
        subjectOrganization = item(CertInfo::kSubjectOrganization);
        serialNumber = info.getSN();
        validStart = info.getValidStart();
        validEnd = info.getValidEnd();
        signatureAlgorithm = info.getCertAlg();
        issuerCN = info.getIssuerCN();
        issuerCountry = item(CertInfo::kIssuerCountry);
        issuerLocality = item(CertInfo::kIssuerLocality);
        issuerState = item(CertInfo::kIssuerState);
        issuerOrganization = item(CertInfo::kIssuerOrganization);
        issuerOrganizationalUnit = item(CertInfo::kIssuerOrganizationalUnit);
        issuerEmail = item(CertInfo::kIssuerEmail);
        return true;
    });
}

ZIR_API bool ZIRGetCertData(std::string& cert)
{
    return Boundary("ZIRGetCertData", false, [&] {
        auto token = Guard(kToken);
        if (!token)
            return false;
        if (!token->GetCertData().ok())
            return false;
        auto snapshot = token->Certificate();
        if (!snapshot || snapshot->der().IsEmpty()) {
            g_USBLastError = ErrorMessageFor(44);
            return false;
        }
        cert = CBase64::Encode(snapshot->der());
        return true;
    });
}

ZIR_API std::string ZIRGetCertDetail(const std::string& certBase64, int item)
{
    return Boundary("ZIRGetCertDetail", std::string(), [&] {
        ByteArray der;
        if (!DecodeStrictBase64(certBase64, der))
            return std::string();
        CertInfo info(der);
        std::string text;
        // An id outside the item table gives an empty text.
        info.findCertItem(item, text);
        return text;
    });
}

ZIR_API bool ZIRGetEncCertData(std::string& cert)
{
    // The incoming content is only a buffer the token's certificate
    // replaces; it is never sent anywhere.
    return Boundary("ZIRGetEncCertData", false, [&] { return readSkfBase64(&SkfUKey::GetEncCertData, cert); });
}

ZIR_API bool ZIRCurrentCertIsSM2()
{
    return Boundary("ZIRCurrentCertIsSM2", false, [] {
        auto token = TokenRegistry().GetCurrentUKey();
        return token && token->getCertType() == 1;
    });
}

ZIR_API bool ZIRImportSeal(std::string sealBase64, std::string name)
{
    return Boundary("ZIRImportSeal", false, [&] {
        auto token = Guard(kToken | kPin);
        if (!token)
            return false;
        // The second kind is refused without a text, before the input is looked at.
        auto skf = token->getType() == 2 ? nullptr : asSkf(token);
        if (!skf)
            return false;
        ByteArray bytes;
        if (!DecodeStrictBase64(sealBase64, bytes)) {
            g_USBLastError = kBadBase64;
            return false;
        }
        return skf->ImportSeal(bytes, name).ok();
    });
}

ZIR_API bool ZIRDeleteAllImg()
{
    return Boundary("ZIRDeleteAllImg", false, [] {
        auto skf = asSkf(Guard(kToken | kPin | kSkf));
        return skf && skf->DeleteAllImg().ok();
    });
}

ZIR_API bool ZIRClearUkey()
{
    return Boundary("ZIRClearUkey", false, [] {
        auto skf = asSkf(Guard(kToken | kSkf));
        if (!skf)
            return false;
        if (!skf->ClearUkey().ok())
            return false;
        // The cleared token already works on its new application, so it
        // stays registered (no re-plug, no re-enumeration and its settle
        // delay); as after a fresh enumeration, the first registered token
        // becomes current.
        auto& manager = TokenRegistry();
        auto entries = manager.Snapshot();
        if (!entries.empty())
            manager.ChangeCurrentUKey(entries.front().first);
        return true;
    });
}

ZIR_API bool ZIRClearUkeyCnt(std::string& containerName)
{
    return Boundary("ZIRClearUkeyCnt", false, [&] {
        auto skf = asSkf(Guard(kToken | kSkf));
        if (!skf)
            return false;
        if (!skf->DeleteContainer(containerName).ok())
            return false;
        // The registry forgets every token; the USB listener registers the
        // token again when it is plugged in anew.
        TokenRegistry().RemoveAll();
        return true;
    });
}
