// Enrolment flows on the current SKF token (see CertManager.h).
#include "enrol/CertManager.h"

#include <openssl/core_names.h>

#include <cstring>
#include <functional>
#include <memory>

#include "enrol/CertRequest.h"
#include "core/CBase64.h"
#include "core/LastError.h"
#include "core/QLogger.h"
#include "crypto/Engine.h"
#include "device/SkfUKey.h"
#include "device/TokenRegistry.h"
#include "device/UKeyManager.h"
#include "device/UsbKeyOps.h"
#include "net/CHttpClient.h"

namespace {

const char kFile[] = "CertManager";
const char kSm2Container[] = "CntSM2256";
constexpr int kCoordLen = 32;
constexpr unsigned kRsaBits = 2048;  // the key size of every RSA request

// The current token when it is an SKF token; null otherwise (none, or one of
// the second kind).
std::shared_ptr<SkfUKey> currentSkf()
{
    auto token = TokenRegistry().GetCurrentUKey();
    if (!token || token->getType() == 2)
        return nullptr;
    return std::dynamic_pointer_cast<SkfUKey>(token);
}

// Deletes the container a flow created once a later step failed. The failing
// step's message stays the last-error text.
void removeCreated(SkfUKey& skf, std::string name, const CResult& failure)
{
    if (name.empty())
        return;
    CResult r = skf.DeleteContainer(name);
    if (!r.ok())
        ZLOG_ERROR("container " << name << " made for a failed request could not be removed: " << r.GetErrorMsg());
    g_USBLastError = failure.GetErrorMsg();
}

bool sameBignumParam(const EVP_PKEY* a, const EVP_PKEY* b, const char* param)
{
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    bool ok = EVP_PKEY_get_bn_param(a, param, &x) == 1 && EVP_PKEY_get_bn_param(b, param, &y) == 1;
    BignumPtr ox(x), oy(y);
    return ok && BN_cmp(x, y) == 0;
}

// Whether the public-key blob a container exports is `key`.
bool blobHoldsKey(const ByteArray& blob, const EVP_PKEY* key)
{
    EvpPkeyPtr own;
    if (blob.length() == static_cast<int>(sizeof(ECCPUBLICKEYBLOB))) {
        ECCPUBLICKEYBLOB b;
        std::memcpy(&b, blob.data(), sizeof b);
        own = cert_request::Sm2KeyOfBlob(b);
        return own && sameBignumParam(own.get(), key, OSSL_PKEY_PARAM_EC_PUB_X) &&
               sameBignumParam(own.get(), key, OSSL_PKEY_PARAM_EC_PUB_Y);
    }
    if (blob.length() == static_cast<int>(sizeof(RSAPUBLICKEYBLOB))) {
        RSAPUBLICKEYBLOB b;
        std::memcpy(&b, blob.data(), sizeof b);
        own = cert_request::RsaKeyOfBlob(b);
        return own && sameBignumParam(own.get(), key, OSSL_PKEY_PARAM_RSA_N) &&
               sameBignumParam(own.get(), key, OSSL_PKEY_PARAM_RSA_E);
    }
    return false;
}

// Where a certificate may go on the token. With an empty name: the container
// holding the certificate's key, opened and named (name stays empty when the
// certificate cannot be read or no container holds its key). With a name:
// whether that container holds a signing key the certificate does not
// certify (`foreignKey`); a container without a key may take any certificate.
void placeCertificate(SkfUKey& skf, const ByteArray& certDer, std::string& name, bool& foreignKey)
{
    foreignKey = false;
    const unsigned char* p = certDer.data();
    X509Ptr cert(certDer.IsEmpty() ? nullptr : d2i_X509(nullptr, &p, certDer.length()));
    const EVP_PKEY* key = cert ? X509_get0_pubkey(cert.get()) : nullptr;
    if (!key) {
        DrainOpensslErrors();
        return;  // the import itself refuses what is not a certificate
    }
    if (name.empty()) {
        skf.OpenContainerOfKey(
            [key](const std::string&, const ByteArray& blob) { return blobHoldsKey(blob, key); }, name);
    } else {
        const std::string wanted = name;
        std::string found;
        skf.OpenContainerOfKey(
            [&](const std::string& container, const ByteArray& blob) {
                if (container != wanted)
                    return false;
                foreignKey = !blobHoldsKey(blob, key);
                return !foreignKey;
            },
            found);
    }
    DrainOpensslErrors();
}

// One RSA request flow: request on the token, then the service call without
// holding the token; the new container is removed when the service refuses.
CResult requestSingle(const char* operation, int line, std::string& dn,
                      const std::function<CResult(std::string& p10, const std::string& deviceId)>& send)
{
    auto skf = currentSkf();
    if (!skf)
        return CResult::Fail(25, kFile, operation, line);
    ZLOG_DEBUG("start " << operation);
    Engine::InitRsaEngine();
    std::string current, made;
    CResult r;
    ByteArray p10 = CertManager::GenP10CertRequest(dn, 0, kRsaBits, 0, CERT_TYPE_SIGN, current, made, r);
    if (!r.ok())
        return r;  // code 30 included: that container existed before and stays
    std::string text = CBase64::Encode(p10);
    r = send(text, skf->GetDeviceId());
    if (!r.ok())
        removeCreated(*skf, made, r);
    return r;
}

} // namespace

std::string CertManager::EscapeDnValue(const std::string& value)
{
    std::string out;
    for (char c : value) {
        if (c == ',' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

X509NamePtr CertManager::CreateDN(const std::string& dn)
{
    if (dn.empty())
        return nullptr;
    struct Part {
        std::string key, value;
        bool hasEquals = false;
    };
    std::vector<Part> parts(1);
    for (size_t i = 0; i < dn.size(); ++i) {
        Part& part = parts.back();
        std::string& target = part.hasEquals ? part.value : part.key;
        const char c = dn[i];
        if (c == '\\' && i + 1 < dn.size())
            target += dn[++i];
        else if (c == ',')
            parts.emplace_back();
        else if (c == '=' && !part.hasEquals)
            part.hasEquals = true;
        else
            target += c;
    }
    X509NamePtr name(X509_NAME_new());
    if (!name)
        return nullptr;
    for (const Part& part : parts) {
        // A part without "=" has no value: OpenSSL would refuse it anyway.
        if (!part.hasEquals)
            continue;
        if (X509_NAME_add_entry_by_txt(name.get(), part.key.c_str(), V_ASN1_UTF8STRING,
                                       reinterpret_cast<const unsigned char*>(part.value.c_str()), -1, -1, 0) != 1)
            ZLOG_DEBUG("CreateDN: unknown name attribute left out: " << part.key);
    }
    DrainOpensslErrors();
    return name;
}

std::string CertManager::NextRsaContainerName(unsigned bits, bool containerOpen, const std::string& created,
                                              const std::vector<std::string>& existing)
{
    const std::string prefix = "CntRSA" + std::to_string(bits) + "_";
    if (!containerOpen)
        return prefix + "0";
    if (created == "CntRSA2048")
        return "CntRSA2048_1";
    const size_t underscore = created.rfind('_');
    if (underscore != std::string::npos) {
        const std::string digits = created.substr(underscore + 1);
        if (!digits.empty() && digits.size() <= 9 && digits.find_first_not_of("0123456789") == std::string::npos)
            return created.substr(0, underscore + 1) + std::to_string(std::stoul(digits) + 1);
    }
    // A container opened without being created here (for example by reading
    // the certificate) has no number to continue from.
    for (unsigned n = 0;; ++n) {
        std::string candidate = prefix + std::to_string(n);
        bool taken = false;
        for (const auto& e : existing)
            taken = taken || e == candidate;
        if (!taken)
            return candidate;
    }
}

ByteArray CertManager::GenP10CertRequest(std::string& dn, unsigned, unsigned bits, unsigned, EnCertTypeTag,
                                         std::string& currentContainer, std::string& newContainer,
                                         CResult& result)
{
    auto skf = currentSkf();
    if (!skf) {
        result = CResult::Fail(25, kFile, "GenP10CertRequest", __LINE__);
        return ByteArray();
    }
    X509NamePtr subject = CreateDN(dn);
    if (!subject || X509_NAME_entry_count(subject.get()) == 0) {
        result = CResult::Fail(10, kFile, "GenP10CertRequest", __LINE__);
        return ByteArray();
    }
    auto hold = skf->LockForSequence();
    const bool open = skf->ContainerHandle() != nullptr;
    const std::string created = skf->GetCreatedContainerName();
    if (open)
        currentContainer = created;
    const std::string name = NextRsaContainerName(bits, open, created, skf->GetContainers());
    newContainer = name;
    CResult r = skf->CreateContainer(name.c_str());
    if (!r.ok()) {
        result = r;
        return ByteArray();
    }
    RSAPUBLICKEYBLOB blob{};
    r = skf->GenKeyPair(kRsaBits, &blob);  // 2048 bits whatever `bits` names
    ByteArray der;
    if (r.ok())
        r = cert_request::BuildRsa(subject.get(), blob, std::make_shared<UsbKeyOps>(*skf), der);
    if (!r.ok()) {
        removeCreated(*skf, name, r);
        result = r;
        return ByteArray();
    }
    return der;
}

ByteArray CertManager::GenSM2P10CertRequest(std::string& dn, unsigned, unsigned bits, unsigned, EnCertTypeTag,
                                            CResult& result)
{
    auto skf = currentSkf();
    if (!skf) {
        result = CResult::Fail(25, kFile, "GenSM2P10CertRequest", __LINE__);
        return ByteArray();
    }
    X509NamePtr subject = CreateDN(dn);
    if (!subject || X509_NAME_entry_count(subject.get()) == 0) {
        result = CResult::Fail(10, kFile, "GenSM2P10CertRequest", __LINE__);
        return ByteArray();
    }
    auto hold = skf->LockForSequence();
    CResult r = skf->DeleteEmptyContainer();
    if (r == 58) {
        result = r;
        return ByteArray();
    }
    const std::string name = "CntSM2" + std::to_string(bits);
    r = skf->CreateContainer(name.c_str());
    if (!r.ok()) {
        result = r;
        return ByteArray();
    }
    ECCPUBLICKEYBLOB blob{};
    r = skf->GenSM2KeyPair(bits, &blob);
    ByteArray der;
    if (r.ok())
        r = cert_request::BuildSm2(subject.get(), blob, std::make_shared<UsbKeyOps>(*skf), der);
    if (!r.ok()) {
        removeCreated(*skf, name, r);
        result = r;
        return ByteArray();
    }
    return der;
}

CResult CertManager::GenerateP10(std::string dn, ByteArray& out)
{
    if (!currentSkf())
        return CResult::Fail(25, kFile, "GenerateP10", 51);
    ZLOG_DEBUG("start GenerateP10");
    Engine::InitRsaEngine();
    CResult r;
    ByteArray request = GenSM2P10CertRequest(dn, 0, 256, 0, CERT_TYPE_SIGN, r);
    if (r.ok() && request.IsEmpty())
        r = CResult::Fail(10, kFile, "GenerateP10", __LINE__);
    if (r.ok())
        out = request;
    return r;
}

CResult CertManager::GenECCKeyPair(ByteArray& x, ByteArray& y)
{
    auto skf = currentSkf();
    if (!skf)
        return CResult::Fail(25, kFile, "GenECCKeyPair", __LINE__);
    auto hold = skf->LockForSequence();
    CResult r = skf->DeleteEmptyContainer();
    if (r == 58)
        return r;
    r = skf->CreateContainer(kSm2Container);
    if (!r.ok())
        return r;
    ECCPUBLICKEYBLOB blob{};
    r = skf->GenSM2KeyPair(256, &blob);
    if (!r.ok()) {
        removeCreated(*skf, kSm2Container, r);
        return r;
    }
    x = ByteArray(blob.XCoordinate + sizeof blob.XCoordinate - kCoordLen, kCoordLen);
    y = ByteArray(blob.YCoordinate + sizeof blob.YCoordinate - kCoordLen, kCoordLen);
    return CResult();
}

CResult CertManager::RequestCert(std::string dn, std::string name, std::string docID, std::string telephone,
                                 std::string email, std::string validity, std::string orderId, std::string caType,
                                 std::string platformName, std::string customerId)
{
    return requestSingle("RequestCert", 18, dn, [&](std::string& p10, const std::string& deviceId) {
        return CHttpClient::RequestCert(p10, deviceId, name, docID, telephone, email, validity, orderId, caType,
                                        platformName, customerId);
    });
}

CResult CertManager::PersonalRequestCert(std::string dn, std::string name, std::string docID,
                                         std::string telephone, std::string email, std::string validity,
                                         std::string orderId, std::string caType, std::string platformName,
                                         std::string customerId)
{
    return requestSingle("PersonalRequestCert", 95, dn, [&](std::string& p10, const std::string& deviceId) {
        return CHttpClient::PersonalRequestCert(p10, deviceId, name, docID, telephone, email, validity, orderId,
                                                caType, platformName, customerId);
    });
}

CResult CertManager::RequestCertOnGW(std::string& dn, std::string& name, std::string& docId,
                                     std::string& tenantType, std::string& customerId, std::string& caType,
                                     std::string& validity, std::string& orderId, std::string& contact,
                                     std::string& ukeyOrderCertId)
{
    // Checked like the other flows: without an SKF token there is no request,
    // and nothing may be reported as sent.
    return requestSingle("RequestCertOnGW", __LINE__, dn, [&](std::string& p10, const std::string& deviceId) {
        return CHttpClient::RequestCertOnGW(p10, deviceId, name, docId, tenantType, customerId, caType, validity,
                                            orderId, contact, ukeyOrderCertId);
    });
}

CResult CertManager::RequestDoubleCert(const std::string& dn, std::string orderId)
{
    auto skf = currentSkf();
    if (!skf)
        return CResult::Fail(25, kFile, "RequestDoubleCert", __LINE__);
    ByteArray p10;
    CResult r = GenerateP10(dn, p10);
    if (!r.ok())
        return r;
    std::string text = CBase64::Encode(p10);
    r = CHttpClient::RequestDoubleCert(text, skf->GetDeviceId(), orderId);
    if (!r.ok())
        removeCreated(*skf, kSm2Container, r);
    return r;
}

CResult CertManager::ImportCert(std::string& containerName, std::string& signCertBase64, std::string encCertBase64,
                                std::string envelopeBase64)
{
    auto skf = currentSkf();
    if (!skf)
        return CResult::Fail(25, kFile, "ImportCert", 300);
    ByteArray sign = CBase64::Decode(signCertBase64);
    auto hold = skf->LockForSequence();
    const bool pair = !encCertBase64.empty() && !envelopeBase64.empty();
    const int line = pair ? 300 : 304;
    // An empty name means the container that holds the certificate's key
    // (only when none does, the token's first container, as the import
    // itself would choose). A named container that holds another key would
    // end up with a certificate its key cannot sign for: refused.
    std::string name = containerName;
    bool foreignKey = false;
    placeCertificate(*skf, sign, name, foreignKey);
    if (foreignKey) {
        ZLOG_ERROR("ImportCert: the certificate does not certify the key of container " << name);
        return CResult::Fail(121, kFile, "ImportCert", line);
    }
    CResult r;
    if (pair) {
        r = skf->ImportDoubleCertWithCntName(sign, CBase64::Decode(encCertBase64), CBase64::Decode(envelopeBase64),
                                             name);
    } else {
        r = skf->ImportCertWithCntName(sign, name);
    }
    if (!r.ok()) {
        r.SetErrorLocation(kFile, "ImportCert", line);
        g_USBLastError = r.GetErrorMsg();
        return r;
    }
    containerName = name;
    return r;
}

CResult CertManager::ImportSm2DoubleCert(const ByteArray& signCert, const ByteArray& encCert,
                                         const ByteArray& envelope)
{
    auto skf = currentSkf();
    if (!skf)
        return CResult::Fail(25, kFile, "ImportSm2DoubleCert", __LINE__);
    auto hold = skf->LockForSequence();
    // The envelope is encrypted to the signing key: the pair belongs in the
    // container that holds it. Without one the import takes the open (or
    // the first) container.
    std::string name;
    bool foreignKey = false;
    placeCertificate(*skf, signCert, name, foreignKey);
    return skf->ImportDoubleCert(signCert, encCert, envelope);
}
