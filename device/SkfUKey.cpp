// SkfUKey driver core: library, device, application, containers, device id,
// signing certificate and release.
//
// Invariant: m_hDev/m_hApp/m_hContainer are either null or open handles of
// m_library, and CloseHandles() is the only place that closes them, so no
// handle is closed twice or leaked when a step fails half-way.
#include "device/SkfUKey.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "cert/CertInfo.h"
#include "core/QLogger.h"
#include "core/Settings.h"
#include "device/SkfUKeyHelpers.h"

namespace {

// A fixed-size character field up to its first NUL (or its full size).
std::string fixedText(const char* field, size_t size)
{
    const void* nul = std::memchr(field, '\0', size);
    return std::string(field, nul ? static_cast<const char*>(nul) - field : size);
}

bool slowVendor(const std::string& libName)
{
    static const char* const names[] = {"gdca_dal_ecc27.dll", "gdca_dal_szd3003_sm2.dll", "gdca_dal_szd3003_2.dll",
                                        "mtoken_gm3000_schca.dll", "mtoken_gm3000.dll"};
    for (const char* name : names) {
        if (libName == name)
            return true;
    }
    return false;
}

} // namespace

SkfUKey::SkfUKey(const std::string& libName, SerialTaken taken, const std::string& libraryPath)
    : m_libraryPath(libraryPath), m_serialTaken(std::move(taken))
{
    m_libName = libName;
    m_type = 0;
    InitFuncList();
    InitUKey();
}

SkfUKey::~SkfUKey()
{
    auto lock = Guard();
    ReleaseRecords();
    CloseHandles();
}

CResult SkfUKey::MissingFunction(const char* function, int code, const char* operation, int line)
{
    ZLOG_ERROR("SKF library lacks " << function);
    return CResult::Fail(code, "SkfUKey", operation, line);
}

CResult SkfUKey::InitFuncList()
{
    auto lock = Guard();
    m_library.reset();
    const std::string path = m_libraryPath.empty() ? Settings::Get()->skfLibrary : m_libraryPath;
    CResult result;
    m_library = SkfLibrary::Open(path, result);
    return result;
}

int SkfUKey::SettleMs() const
{
    int configured = Settings::Get()->settleMs;
    if (configured >= 0)
        return configured;
    return slowVendor(m_libName) ? 3000 : 1000;
}

CResult SkfUKey::InitUKey()
{
    auto lock = Guard();
    CResult r = OpenDevice();
    if (!r.ok()) {
        r.SetErrorLocation("SkfUKey", "InitUKey", 1542);
        return r;
    }
    r = OpenApp();
    if (!r.ok()) {
        r.SetErrorLocation("SkfUKey", "InitUKey", 1543);
        return r;
    }
    m_isInit = true;
    r = OpenContainer();
    if (!r.ok()) {
        r.SetErrorLocation("SkfUKey", "InitUKey", 1545);
        return r;
    }
    return r;
}

CResult SkfUKey::OpenDevice()
{
    auto lock = Guard();
    // The vendor library needs a moment after the USB arrival before it
    // lists the device.
    const int settle = SettleMs();
    if (settle > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(settle));
    ZLOG_DEBUG("start openDevice");
    const SkfFunctionTable* f = fn();
    if (!f || !f->EnumDev)
        return f ? MissingFunction("SKF_EnumDev", 5, "OpenDevice", 1693)
                 : CResult::Fail(5, "SkfUKey", "OpenDevice", 1693);

    ZLOG_DEBUG("start enum Device");
    char list[400 + 2] = {0};  // two spare NULs: the list always ends inside the buffer
    ULONG size = 400;
    ULONG rv = f->EnumDev(TRUE, list, &size);
    if (rv != SAR_OK) {
        ZLOG_ERROR("EnumDev fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(5, "SkfUKey", "OpenDevice", 1699);
    }
    ZLOG_DEBUG("start connect Device");
    const auto names = skf_manage::ParseNameList(list, std::min<size_t>(size, 400));
    if (names.empty())
        return CResult::Fail(5, "SkfUKey", "OpenDevice", 1729);
    if (!f->ConnectDev)
        return MissingFunction("SKF_ConnectDev", 6, "OpenDevice", 1710);
    if (!f->GetDevInfo)
        return MissingFunction("SKF_GetDevInfo", 7, "OpenDevice", 1717);

    CloseHandles();  // re-opening: never leak the previous device
    // A token that was open before re-opens its own device only: the
    // registry lists it under that serial, and it must not move to another.
    std::string previous;
    {
        std::lock_guard<std::mutex> idLock(m_idMutex);
        previous = m_deviceId;
    }
    for (const auto& name : names) {
        ZLOG_DEBUG("devName is:" << name);
        DEVHANDLE dev = nullptr;
        rv = f->ConnectDev(const_cast<char*>(name.c_str()), &dev);
        if (rv != SAR_OK) {
            ZLOG_ERROR("ConectDev fail,error is:" << SkfCodeHex(rv));
            return CResult::Fail(6, "SkfUKey", "OpenDevice", 1710);
        }
        m_hDev = dev;
        DEVINFO info{};
        rv = f->GetDevInfo(m_hDev, &info);
        if (rv != SAR_OK) {
            ZLOG_ERROR("GetDevInfo fail,error is:" << SkfCodeHex(rv));
            return CResult::Fail(7, "SkfUKey", "OpenDevice", 1717);
        }
        const std::string serial = fixedText(info.SerialNumber, sizeof(info.SerialNumber));
        const bool mine = previous.empty() ? !serial.empty() && !(m_serialTaken && m_serialTaken(serial))
                                           : serial == previous;
        if (mine) {
            m_devName = name;
            m_devInfo = info;
            std::lock_guard<std::mutex> idLock(m_idMutex);
            m_deviceId = serial;
            return CResult();
        }
        // That device belongs to a registered token already.
        if (f->DisConnectDev)
            f->DisConnectDev(m_hDev);
        m_hDev = nullptr;
    }
    return CResult::Fail(5, "SkfUKey", "OpenDevice", 1729);
}

CResult SkfUKey::OpenApp()
{
    auto lock = Guard();
    const SkfFunctionTable* f = fn();
    if (!f || !f->EnumApplication)
        return MissingFunction("SKF_EnumApplication", 12, "OpenApp", 1745);
    char list[1024 + 2] = {0};
    ULONG size = 1024;
    ULONG rv = f->EnumApplication(m_hDev, list, &size);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_EnumApplication fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(12, "SkfUKey", "OpenApp", 1745);
    }
    const auto names = skf_manage::ParseNameList(list, std::min<size_t>(size, 1024));
    if (!f->OpenApplication)
        return MissingFunction("SKF_OpenApplication", 15, "OpenApp", 1751);
    if (names.empty()) {
        ZLOG_ERROR("SKF_OpenApplication fail: the device lists no application");
        return CResult::Fail(15, "SkfUKey", "OpenApp", 1751);
    }
    HAPPLICATION app = nullptr;
    rv = f->OpenApplication(m_hDev, const_cast<char*>(names.front().c_str()), &app);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_OpenApplication fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(15, "SkfUKey", "OpenApp", 1751);
    }
    m_hApp = app;
    return CResult();
}

CResult SkfUKey::OpenContainer()
{
    auto lock = Guard();
    if (m_hContainer)
        return CResult();
    ZLOG_DEBUG("enum container");
    const SkfFunctionTable* f = fn();
    if (!f || !f->EnumContainer)
        return MissingFunction("SKF_EnumContainer", 16, "OpenContainer", 1770);
    char list[260 + 2] = {0};
    ULONG size = 260;
    ULONG rv = f->EnumContainer(m_hApp, list, &size);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_EnumContainer fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(16, "SkfUKey", "OpenContainer", 1770);
    }
    if (!f->OpenContainer || !f->CloseContainer)
        return MissingFunction("SKF_OpenContainer/SKF_CloseContainer", 17, "OpenContainer", 1791);
    m_containers.clear();
    for (const auto& name : skf_manage::ParseNameList(list, std::min<size_t>(size, 260))) {
        ZLOG_DEBUG("open container" << name);
        HCONTAINER h = nullptr;
        rv = f->OpenContainer(m_hApp, const_cast<char*>(name.c_str()), &h);
        if (rv != SAR_OK) {
            ZLOG_ERROR("SKF_OpenContainer fail,error is:" << SkfCodeHex(rv));
            continue;
        }
        f->CloseContainer(h);
        m_containers.push_back(name);
    }
    if (m_containers.empty())
        return CResult::Fail(17, "SkfUKey", "OpenContainer", 1791);
    return CResult();
}

std::string SkfUKey::GetDeviceId()
{
    // Not under m_mutex: the registry asks for ids while an operation may be
    // busy on the device.
    if (!m_isInit)
        return std::string();
    std::lock_guard<std::mutex> idLock(m_idMutex);
    return m_deviceId;
}

std::string SkfUKey::GetDevName()
{
    auto lock = Guard();
    return m_devName;
}

std::vector<std::string> SkfUKey::GetContainers()
{
    auto lock = Guard();
    return m_containers;
}

int SkfUKey::getCertType()
{
    auto lock = Guard();
    return m_certType;
}

bool SkfUKey::IsUkeyExist()
{
    auto lock = Guard();
    const SkfFunctionTable* f = fn();
    if (!f || !f->GetDevState || m_devName.empty())
        return false;
    ULONG state = 2;
    ULONG rv = f->GetDevState(const_cast<char*>(m_devName.c_str()), &state);
    return rv == SAR_OK && state == 1;
}

CResult SkfUKey::GetCertData()
{
    auto lock = Guard();
    if (!m_isInit)
        return CResult::Fail(25, "SkfUKey", "GetCertData", 1568);
    const SkfFunctionTable* f = fn();
    if (!f->OpenContainer || !f->ExportCertificate || !f->CloseContainer)
        return MissingFunction("SKF_OpenContainer/SKF_ExportCertificate/SKF_CloseContainer", 57, "GetCertData",
                               1598);
    // A container left open by an earlier read is closed before the scan
    // opens one again, so repeated reads do not pile up handles.
    if (m_hContainer) {
        f->CloseContainer(m_hContainer);
        m_hContainer = nullptr;
    }
    std::vector<unsigned char> buffer(10240);
    for (const auto& name : m_containers) {
        HCONTAINER h = nullptr;
        if (f->OpenContainer(m_hApp, const_cast<char*>(name.c_str()), &h) != SAR_OK)
            continue;
        // Each export gets the whole buffer: a length left by an earlier
        // failed export must not shrink it.
        ULONG length = static_cast<ULONG>(buffer.size());
        ULONG rv = f->ExportCertificate(h, TRUE, buffer.data(), &length);
        X509* cert = nullptr;
        if (rv == SAR_OK && length <= buffer.size()) {
            const unsigned char* p = buffer.data();
            cert = d2i_X509(nullptr, &p, static_cast<long>(length));
        }
        if (cert) {
            // GetX509() hands out the raw pointer to API threads; replace it
            // only when the token really holds another certificate, so the
            // usual re-read never frees a certificate someone is encoding.
            if (m_x509 && X509_cmp(m_x509, cert) == 0) {
                X509_free(cert);
            } else {
                if (m_x509)
                    X509_free(m_x509);
                m_x509 = cert;
                m_certInfo.reset();  // describes the certificate just replaced
            }
            m_hContainer = h;
            break;
        }
        ZLOG_ERROR("SKF_ExportCertificate fail,error is:" << SkfCodeHex(rv == SAR_OK ? SAR_INDATAERR : rv));
        f->CloseContainer(h);
    }
    if (!m_x509)
        return CResult::Fail(57, "SkfUKey", "GetCertData", 1598);
    if (!m_certInfo)
        m_certInfo = std::make_shared<CertInfo>(m_x509);
    m_certType = m_certInfo->getCertAlg() == "SM2" ? 1 : 0;
    m_issuerCN = m_certInfo->getIssuerCN();
    return CResult();
}

std::string SkfUKey::GetIssuerCN()
{
    auto lock = Guard();
    return GetCertData().ok() ? m_issuerCN : std::string();
}

void SkfUKey::CloseHandles()
{
    auto lock = Guard();
    const SkfFunctionTable* f = fn();
    if (m_hContainer && f && f->CloseContainer)
        f->CloseContainer(m_hContainer);
    m_hContainer = nullptr;
    if (m_hApp && f && f->CloseApplication)
        f->CloseApplication(m_hApp);
    m_hApp = nullptr;
    if (m_hDev && f && f->DisConnectDev)
        f->DisConnectDev(m_hDev);
    m_hDev = nullptr;
}

void SkfUKey::Remove()
{
    auto lock = Guard();
    ReleaseRecords();
    CloseHandles();
}

void SkfUKey::RemoveUKey()
{
    auto lock = Guard();
    m_isInit = false;
    CloseHandles();
}
