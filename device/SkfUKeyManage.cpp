// SkfUKey token management: the user PIN (verify, change, unblock, clear the
// login state), the application (clearing the token), containers, key pairs
// and certificate import. Seal files are in SkfUKeySeal.cpp.
//
// Invariants kept by every operation here:
//   * handles live in their owners (device/skf/SkfHandles.h): replacing one
//     closes the previous, so nothing leaks when operations follow one
//     another or a step fails;
//   * PIN texts handed to the library live in SecureString copies, wiped when
//     the call returns; PINs never reach the log;
//   * outside input (certificates, enveloped keys) is checked before the
//     token is touched, so a bad input leaves the token as it was.
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include "core/LastError.h"
#include "core/OsslPtr.h"
#include "core/QLogger.h"
#include "core/SecureString.h"
#include "core/Settings.h"
#include "device/SkfUKey.h"
#include "device/SkfUKeyHelpers.h"
#include "device/VendorQuirks.h"

using namespace skf_manage;

namespace {

// The application ClearUkey creates, and the fixed wrong PIN that UnBlockPin
// uses to exhaust the user PIN's tries (not a secret: it must be wrong).
const char kAppName[] = "UtksoJdrYqwWxehC4";
const char kWrongUserPin[] = "9071";
const char kSm2ContainerName[] = "CntSM2256";

// Upper bound of wrong verifications in UnBlockPin: a library that never
// lowers the count must not keep us looping.
constexpr int kMaxExhaustTries = 64;

// A DER certificate and nothing else (trailing bytes refused).
bool isDerCertificate(const ByteArray& bytes)
{
    if (bytes.IsEmpty())
        return false;
    const unsigned char* p = bytes.data();
    X509Ptr cert(d2i_X509(nullptr, &p, bytes.length()));
    return cert && p == bytes.data() + bytes.length();
}

} // namespace

// ---------------------------------------------------------------- PIN

CResult SkfUKey::VerifyPin(std::string& pin, int& retries)
{
    auto lock = Guard();
    if (Quirks().reopenBeforeVerifyPin) {
        RemoveUKey();
        InitUKey();  // re-opens this token's own device
    }
    // A failure before the library is asked reports no tries left rather
    // than leaving the caller's value (-1 means success to the client).
    if (!m_isInit) {
        retries = 0;
        return CResult::Fail(25, kFile, "VerifyPin", 294);
    }
    const SkfFunctionTable* f = fn();
    if (!f || !f->VerifyPIN) {
        retries = 0;
        return MissingFunction("SKF_VerifyPIN", 20, "VerifyPin", 301);
    }
    ULONG count = 0;
    ULONG rv = f->VerifyPIN(m_app.get(), USER_TYPE, Text(pin), &count);
    retries = static_cast<int>(count);
    if (rv == SAR_OK) {
        m_isVerifyPin = true;
        return CResult();
    }
    m_isVerifyPin = false;
    ZLOG_ERROR("SKF_VerifyPIN fail,error is:" << SkfCodeHex(rv));
    return CResult::Fail(20, kFile, "VerifyPin", 301);
}

CResult SkfUKey::ChangePin(std::string newPin, std::string oldPin)
{
    SecureString oldText(std::move(oldPin));
    SecureString newText(std::move(newPin));
    auto lock = Guard();
    if (oldText.size() < 6)
        return CResult::Fail(54, kFile, "ChangePin", 1136);
    const SkfFunctionTable* f = fn();
    if (!f || !m_app)
        return CResult::Fail(25, kFile, "ChangePin", 1136);
    if (!f->ChangePIN)
        return MissingFunction("SKF_ChangePIN", 53, "ChangePin", 1139);
    ULONG retry = 0;
    ULONG rv = f->ChangePIN(m_app.get(), USER_TYPE, Text(oldText), Text(newText), &retry);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_ChangePIN fail,error is:" << SkfCodeHex(rv) << " retries left " << retry);
        return CResult::Fail(53, kFile, "ChangePin", 1139);
    }
    return CResult();
}

CResult SkfUKey::UnBlockPin(std::string newPin)
{
    SecureString newText(std::move(newPin));
    SecureString adminPin(Settings::Get()->adminPin);
    auto lock = Guard();
    const SkfFunctionTable* f = fn();
    if (!f || !m_app)
        return CResult::Fail(25, kFile, "UnBlockPin", 1160);
    if (!f->GetPINInfo || !f->VerifyPIN || !f->UnblockPIN)
        return MissingFunction("SKF_GetPINInfo/SKF_VerifyPIN/SKF_UnblockPIN", 55, "UnBlockPin", 1160);

    // Use up the user PIN's tries first, so that the unblock applies whether
    // or not the PIN was locked before (some libraries refuse to unblock an
    // unlocked PIN). An unknown count (GetPINInfo failed) is treated as "not
    // locked yet"; the loop is bounded and stops when the library says the
    // PIN is locked or answers something other than "wrong PIN".
    ULONG maxRetry = 0, remaining = 1;
    BOOL isDefault = FALSE;
    if (f->GetPINInfo(m_app.get(), USER_TYPE, &maxRetry, &remaining, &isDefault) != SAR_OK)
        remaining = 1;
    for (int i = 0; remaining != 0 && i < kMaxExhaustTries; ++i) {
        ULONG rv = f->VerifyPIN(m_app.get(), USER_TYPE, const_cast<char*>(kWrongUserPin), &remaining);
        if (rv == SAR_PIN_LOCKED)
            break;
        if (rv != SAR_PIN_INCORRECT) {
            // SAR_OK (the user PIN happens to be the fixed wrong one) or a
            // device error: nothing more to use up; let the unblock decide.
            ZLOG_DEBUG("UnBlockPin: stopped exhausting tries, code " << SkfCodeHex(rv));
            break;
        }
    }
    // The wrong verifications ended any login of this application.
    m_isVerifyPin = false;

    ULONG retry = 0;
    ULONG rv = f->UnblockPIN(m_app.get(), Text(adminPin), Text(newText), &retry);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_UnblockPIN fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(55, kFile, "UnBlockPin", 1160);
    }
    return CResult();
}

ULONG SkfUKey::ClearSecureState()
{
    auto lock = Guard();
    const SkfFunctionTable* f = fn();
    if (!f || !f->ClearSecureState || !m_app)
        return SAR_INVALIDHANDLEERR;
    ULONG rv = f->ClearSecureState(m_app.get());
    // The library has logged the user out: the flag follows it, so the API
    // asks for the PIN again instead of letting the token refuse later.
    if (rv == SAR_OK)
        m_isVerifyPin = false;
    return rv;
}

// ---------------------------------------------------------------- application

CResult SkfUKey::ClearUkey()
{
    auto lock = Guard();
    const SkfFunctionTable* f = fn();
    if (!f || !m_device)
        return CResult::Fail(25, kFile, "ClearUkey", 1175);
    if (!f->EnumApplication || !f->DeleteApplication || !f->CreateApplication)
        return MissingFunction("SKF_EnumApplication/SKF_DeleteApplication/SKF_CreateApplication", 12,
                               "ClearUkey", 1175);
    std::vector<std::string> apps;
    ULONG rv = EnumNames(f->EnumApplication, m_device.get(), 1024, apps);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_EnumApplication fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(12, kFile, "ClearUkey", 1175);
    }
    // The administrator login's outcome becomes the result's code; the
    // clearing goes on regardless (the library decides what it allows).
    CResult login = AdminLoginForClear(apps);

    // After a failure part-way (application deleted, new one not created) a
    // second ClearUkey finds no application and only creates it.
    if (!apps.empty()) {
        rv = f->DeleteApplication(m_device.get(), Text(apps.front()));
        if (rv != SAR_OK) {
            ZLOG_ERROR("SKF_DeleteApplication fail,error is:" << SkfCodeHex(rv));
            return CResult::Fail(13, kFile, "ClearUkey", 1180);
        }
    }
    ForgetApplication();
    CResult created = CreateClearedApplication();
    if (!created.ok())
        return created;
    if (!login.ok())
        g_USBLastError = login.GetErrorMsg();
    return login;
}

CResult SkfUKey::AdminLoginForClear(const std::vector<std::string>& apps)
{
    const SkfFunctionTable* f = fn();
    SecureString adminPin(Settings::Get()->adminPin);
    // After a failure part-way this object has no application handle; the
    // administrator logs in to the application about to be deleted.
    if (!m_app && !apps.empty() && f->OpenApplication) {
        HAPPLICATION h = nullptr;
        if (f->OpenApplication(m_device.get(), Text(apps.front()), &h) == SAR_OK)
            m_app = SkfApplication(m_library, h);
    }
    if (!m_app || !f->VerifyPIN)
        return CResult();
    ULONG retry = 0;
    ULONG rv = f->VerifyPIN(m_app.get(), ADMIN_TYPE, Text(adminPin), &retry);
    if (rv == SAR_OK)
        return CResult();
    ZLOG_ERROR("SKF_VerifyPIN(admin) fail,error is:" << SkfCodeHex(rv));
    CResult result;
    result = static_cast<int>(rv);
    result.SetErrorLocation(kFile, "ClearUkey", 1177);
    return result;
}

void SkfUKey::ForgetApplication()
{
    // Everything this object knew about the old application is gone with it:
    // its handles, containers, certificate and login. The initialised flag
    // stays clear until the new application is open.
    m_container.reset();
    m_app.reset();
    m_containers.clear();
    m_createdContainer.clear();
    SetCertificate(nullptr);
    m_isInit = false;
    m_isVerifyPin = false;
}

CResult SkfUKey::CreateClearedApplication()
{
    const auto settings = Settings::Get();
    SecureString adminPin(settings->adminPin);
    SecureString userPin(settings->userPinDefault);
    HAPPLICATION app = nullptr;
    ULONG rv = fn()->CreateApplication(m_device.get(), const_cast<char*>(kAppName), Text(adminPin), 6,
                                       Text(userPin), 6, SECURE_ANYONE_ACCOUNT, &app);
    if (rv != SAR_OK || !app) {
        ZLOG_ERROR("SKF_CreateApplication fail,error is:" << SkfCodeHex(rv));
        // No application now: operations fail with "初始化失败" until a
        // ClearUkey succeeds or the token is plugged in again.
        return CResult::Fail(14, kFile, "ClearUkey", 1183);
    }
    // The token object now works on the new application, so callers need no
    // re-plug and no new object.
    m_app = SkfApplication(m_library, app);
    m_isInit = true;
    return CResult();
}

// ---------------------------------------------------------------- containers

CResult SkfUKey::OpenFirstContainerIfNone(const char* operation, int enumLine, int openLine, int emptyCode,
                                          int openCode)
{
    if (m_container)
        return CResult();
    std::string first;
    CResult r = FirstContainerName(fn(), m_app.get(), first, operation, enumLine, openLine, emptyCode);
    if (!r.ok())
        return r;
    ULONG rv = OpenContainerNamed(first, m_container);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_OpenContainer fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(openCode, kFile, operation, openLine);
    }
    return CResult();
}

CResult SkfUKey::OpenNamedOrFirstContainer(std::string& name, const char* operation, int enumLine, int firstLine,
                                           int openLine)
{
    m_container.reset();
    if (name.empty()) {
        CResult r = FirstContainerName(fn(), m_app.get(), name, operation, enumLine, firstLine);
        if (!r.ok())
            return r;
    }
    ULONG rv = OpenContainerNamed(name, m_container);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_OpenContainer fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(15, kFile, operation, openLine);
    }
    return CResult();
}

CResult SkfUKey::CreateContainer(const char* name)
{
    auto lock = Guard();
    if (!m_isInit)
        return CResult::Fail(25, kFile, "CreateContainer", 781);
    const SkfFunctionTable* f = fn();
    if (!f->OpenContainer || !f->CreateContainer || !f->CloseContainer)
        return MissingFunction("SKF_OpenContainer/SKF_CreateContainer", 9, "CreateContainer", 789);
    if (!name || !*name)
        return CResult::Fail(9, kFile, "CreateContainer", 789);
    m_container.reset();
    if (OpenContainerNamed(name, m_container) == SAR_OK)
        return CResult::Fail(30, kFile, "CreateContainer", 785);  // stays open: the caller may go on with it
    HCONTAINER h = nullptr;
    ULONG rv = f->CreateContainer(m_app.get(), const_cast<char*>(name), &h);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_CreateContainer fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(9, kFile, "CreateContainer", 789);
    }
    m_container = SkfContainer(m_library, h);
    m_createdContainer = name;
    if (std::find(m_containers.begin(), m_containers.end(), m_createdContainer) == m_containers.end())
        m_containers.push_back(m_createdContainer);
    return CResult();
}

std::string SkfUKey::GetCreatedContainerName()
{
    auto lock = Guard();
    return m_createdContainer;
}

CResult SkfUKey::DeleteContainer(std::string& name)
{
    auto lock = Guard();
    if (!m_isInit)
        return CResult::Fail(25, kFile, "DeleteContainer", 1192);
    const SkfFunctionTable* f = fn();
    if (!f->EnumContainer || !f->DeleteContainer)
        return MissingFunction("SKF_EnumContainer/SKF_DeleteContainer", 28, "DeleteContainer", 1203);
    std::vector<std::string> names;
    ULONG rv = EnumNames(f->EnumContainer, m_app.get(), 260, names);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_EnumContainer fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(16, kFile, "DeleteContainer", 1199);
    }
    // The container may be the open one; never delete under an open handle.
    m_container.reset();
    rv = f->DeleteContainer(m_app.get(), Text(name));
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_DeleteContainer fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(28, kFile, "DeleteContainer", 1203);
    }
    m_containers.erase(std::remove(m_containers.begin(), m_containers.end(), name), m_containers.end());
    return CResult();
}

CResult SkfUKey::DeleteEmptyContainer()
{
    auto lock = Guard();
    if (!m_isInit)
        return CResult::Fail(25, kFile, "DeleteEmptyContainer", 738);
    const SkfFunctionTable* f = fn();
    if (!f->EnumContainer || !f->OpenContainer || !f->ExportCertificate || !f->CloseContainer ||
        !f->DeleteContainer)
        return MissingFunction("SKF container functions", 16, "DeleteEmptyContainer", 743);
    std::vector<std::string> names;
    ULONG rv = EnumNames(f->EnumContainer, m_app.get(), 260, names);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_EnumContainer fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(16, kFile, "DeleteEmptyContainer", 743);
    }
    std::vector<unsigned char> buffer(10240);
    for (const auto& name : names) {
        m_container.reset();
        SkfContainer container;
        rv = OpenContainerNamed(name, container);
        if (rv != SAR_OK) {
            ZLOG_ERROR("SKF_OpenContainer fail,error is:" << SkfCodeHex(rv));
            return CResult::Fail(28, kFile, "DeleteEmptyContainer", 752);
        }
        ULONG length = static_cast<ULONG>(buffer.size());
        if (f->ExportCertificate(container.get(), TRUE, buffer.data(), &length) == SAR_OK) {
            m_container = std::move(container);
            if (name == kSm2ContainerName)
                return CResult::Fail(58, kFile, "DeleteEmptyContainer", 759);
            continue;  // a container with a certificate is kept
        }
        container.reset();
        rv = f->DeleteContainer(m_app.get(), Text(name));
        if (rv != SAR_OK) {
            ZLOG_ERROR("SKF_DeleteContainer fail,error is:" << SkfCodeHex(rv));
            return CResult::Fail(28, kFile, "DeleteEmptyContainer", 769);
        }
        m_containers.erase(std::remove(m_containers.begin(), m_containers.end(), name), m_containers.end());
    }
    return CResult();
}

// ---------------------------------------------------------------- key pairs

CResult SkfUKey::GenKeyPair(unsigned int bits, RSAPUBLICKEYBLOB* out)
{
    auto lock = Guard();
    if (bits != 1024 && bits != 2048 && bits != 4096)
        return CResult::Fail(4, kFile, "GenKeyPair", 844);
    const SkfFunctionTable* f = fn();
    if (!f || !f->GenRSAKeyPair)
        return MissingFunction("SKF_GenRSAKeyPair", 2, "GenKeyPair", 841);
    if (!m_container || !out)
        return CResult::Fail(17, kFile, "GenKeyPair", 841);
    ULONG rv = f->GenRSAKeyPair(m_container.get(), bits, out);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_GenRSAKeyPair fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(2, kFile, "GenKeyPair", 841);
    }
    return CResult();
}

CResult SkfUKey::GenSM2KeyPair(unsigned int bits, ECCPUBLICKEYBLOB* out)
{
    auto lock = Guard();
    if (bits != 256)
        return CResult::Fail(4, kFile, "GenSM2KeyPair", 805);
    const SkfFunctionTable* f = fn();
    if (!f || !f->GenECCKeyPair)
        return MissingFunction("SKF_GenECCKeyPair", 2, "GenSM2KeyPair", 802);
    if (!m_container || !out)
        return CResult::Fail(17, kFile, "GenSM2KeyPair", 802);
    ULONG rv = f->GenECCKeyPair(m_container.get(), SGD_SM2_1, out);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_GenECCKeyPair fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(2, kFile, "GenSM2KeyPair", 802);
    }
    return CResult();
}

// ---------------------------------------------------------------- certificates

CResult SkfUKey::ImportCertWithCntName(ByteArray cert, std::string& containerName)
{
    auto lock = Guard();
    if (!m_isInit)
        return CResult::Fail(25, kFile, "ImportCertWithCntName", 882);
    if (!isDerCertificate(cert))
        return CResult::Fail(121, kFile, "ImportCertWithCntName", 907);
    const SkfFunctionTable* f = fn();
    if (!f->ImportCertificate || !f->OpenContainer || !f->CloseContainer || !f->EnumContainer)
        return MissingFunction("SKF_ImportCertificate", 3, "ImportCertWithCntName", 907);
    CResult r = OpenNamedOrFirstContainer(containerName, "ImportCertWithCntName", 896, 899, 904);
    if (!r.ok())
        return r;
    ULONG rv = f->ImportCertificate(m_container.get(), TRUE, cert.data(), static_cast<ULONG>(cert.length()));
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_ImportCertificate fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(3, kFile, "ImportCertWithCntName", 907);
    }
    return CResult();
}

CResult SkfUKey::ImportDoubleCert(ByteArray signCert, ByteArray encCert, ByteArray envelopedKey)
{
    auto lock = Guard();
    if (!m_isInit)
        return CResult::Fail(25, kFile, "ImportDoubleCert", 854);
    // Check all three inputs before the first write: a bad one must not leave
    // half a pair on the token.
    if (!isDerCertificate(signCert))
        return CResult::Fail(121, kFile, "ImportDoubleCert", 868);
    if (!isDerCertificate(encCert))
        return CResult::Fail(121, kFile, "ImportDoubleCert", 874);
    if (!IsEnvelopedKeyBlob(envelopedKey))
        return CResult::Fail(static_cast<int>(SAR_INDATALENERR), kFile, "ImportDoubleCert", 871);
    const SkfFunctionTable* f = fn();
    if (!f->ImportCertificate || !f->ImportECCKeyPair || !f->OpenContainer || !f->EnumContainer)
        return MissingFunction("SKF_ImportCertificate/SKF_ImportECCKeyPair", 47, "ImportDoubleCert", 868);
    CResult r = OpenFirstContainerIfNone("ImportDoubleCert", 860, 863, 15, 15);
    if (!r.ok())
        return r;
    ULONG rv = f->ImportCertificate(m_container.get(), TRUE, signCert.data(), static_cast<ULONG>(signCert.length()));
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_ImportCertificate(sign) fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(47, kFile, "ImportDoubleCert", 868);
    }
    rv = f->ImportECCKeyPair(m_container.get(), reinterpret_cast<ENVELOPEDKEYBLOB*>(envelopedKey.data()));
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_ImportECCKeyPair fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(48, kFile, "ImportDoubleCert", 871);
    }
    rv = f->ImportCertificate(m_container.get(), FALSE, encCert.data(), static_cast<ULONG>(encCert.length()));
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_ImportCertificate(enc) fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(49, kFile, "ImportDoubleCert", 874);
    }
    return CResult();
}

CResult SkfUKey::ImportDoubleCertWithCntName(ByteArray signCert, ByteArray encCert, ByteArray envelope,
                                             std::string& containerName)
{
    constexpr int kWrappedKeyBytes = 256;
    auto lock = Guard();
    if (!m_isInit)
        return CResult::Fail(25, kFile, "ImportDoubleCertWithCntName", 916);
    if (!isDerCertificate(signCert))
        return CResult::Fail(121, kFile, "ImportDoubleCertWithCntName", 941);
    if (!isDerCertificate(encCert))
        return CResult::Fail(121, kFile, "ImportDoubleCertWithCntName", 958);
    // The wrapped session key comes first; without the key pair after it
    // there is nothing to import.
    if (envelope.length() <= kWrappedKeyBytes)
        return CResult::Fail(static_cast<int>(SAR_INDATALENERR), kFile, "ImportDoubleCertWithCntName", 955);
    const SkfFunctionTable* f = fn();
    if (!f->ImportCertificate || !f->ImportRSAKeyPair || !f->OpenContainer || !f->CloseContainer ||
        !f->EnumContainer)
        return MissingFunction("SKF_ImportCertificate/SKF_ImportRSAKeyPair", 3, "ImportDoubleCertWithCntName",
                               941);
    CResult r = OpenNamedOrFirstContainer(containerName, "ImportDoubleCertWithCntName", 930, 933, 938);
    if (!r.ok())
        return r;
    ULONG rv = f->ImportCertificate(m_container.get(), TRUE, signCert.data(), static_cast<ULONG>(signCert.length()));
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_ImportCertificate(sign) fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(3, kFile, "ImportDoubleCertWithCntName", 941);
    }
    rv = f->ImportRSAKeyPair(m_container.get(), SGD_SM4_ECB, envelope.data(), kWrappedKeyBytes,
                             envelope.data() + kWrappedKeyBytes,
                             static_cast<ULONG>(envelope.length() - kWrappedKeyBytes));
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_ImportRSAKeyPair fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(48, kFile, "ImportDoubleCertWithCntName", 955);
    }
    rv = f->ImportCertificate(m_container.get(), FALSE, encCert.data(), static_cast<ULONG>(encCert.length()));
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_ImportCertificate(enc) fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(49, kFile, "ImportDoubleCertWithCntName", 958);
    }
    return CResult();
}

CResult SkfUKey::GetEncCertData(ByteArray& out)
{
    auto lock = Guard();
    if (!m_isInit)
        return CResult::Fail(25, kFile, "GetEncCertData", 1075);
    const SkfFunctionTable* f = fn();
    if (!f->ExportCertificate || !f->OpenContainer || !f->EnumContainer)
        return MissingFunction("SKF_ExportCertificate", 29, "GetEncCertData", 1092);
    CResult r = OpenFirstContainerIfNone("GetEncCertData", 1081, 1084, 15, 15);
    if (!r.ok())
        return r;
    std::vector<unsigned char> buffer(10240);
    ULONG length = static_cast<ULONG>(buffer.size());
    ULONG rv = f->ExportCertificate(m_container.get(), FALSE, buffer.data(), &length);
    if (rv != SAR_OK || length > buffer.size()) {
        ZLOG_ERROR("SKF_ExportCertificate(enc) fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(29, kFile, "GetEncCertData", 1092);
    }
    out = ByteArray(buffer.data(), length);
    return CResult();
}

CResult SkfUKey::OpenContainerOfKey(const KeyMatch& matches, std::string& name)
{
    auto lock = Guard();
    name.clear();
    if (!m_isInit)
        return CResult::Fail(25, kFile, "OpenContainerOfKey", __LINE__);
    const SkfFunctionTable* f = fn();
    if (!f->EnumContainer || !f->OpenContainer || !f->CloseContainer || !f->ExportPublicKey)
        return MissingFunction("SKF_EnumContainer/SKF_OpenContainer/SKF_ExportPublicKey", 16, "OpenContainerOfKey",
                               __LINE__);
    std::vector<std::string> names;
    ULONG rv = EnumNames(f->EnumContainer, m_app.get(), 260, names);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_EnumContainer fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(16, kFile, "OpenContainerOfKey", __LINE__);
    }
    // The open container stays open unless another one matches.
    for (const auto& candidate : names) {
        SkfContainer container;
        if (OpenContainerNamed(candidate, container) != SAR_OK)
            continue;
        // Room for the larger of the two public-key blobs.
        unsigned char blob[sizeof(RSAPUBLICKEYBLOB)] = {};
        ULONG length = sizeof blob;
        if (f->ExportPublicKey(container.get(), TRUE, blob, &length) == SAR_OK && length <= sizeof blob &&
            matches(candidate, ByteArray(blob, length))) {
            m_container = std::move(container);
            name = candidate;
            return CResult();
        }
    }
    return CResult();
}
