// SkfUKey driver core: library, device, application, containers, device id,
// signing certificate and release.
//
// Invariant: m_device, m_app and m_container own open handles of m_library
// or nothing; a handle is closed by its owner only (SkfHandles.h), so none is
// closed twice or leaked when a step fails half-way.
#include "device/SkfUKey.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "cert/CertSnapshot.h"
#include "core/QLogger.h"
#include "core/Settings.h"
#include "device/SkfUKeyHelpers.h"
#include "device/VendorQuirks.h"

namespace {

// A fixed-size character field up to its first NUL (or its full size).
std::string fixedText(const char* field, size_t size)
{
    const void* nul = std::memchr(field, '\0', size);
    return std::string(field, nul ? static_cast<const char*>(nul) - field : size);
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
    return QuirksOf(m_libName).settleMs;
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

CResult SkfUKey::ListDevices(std::vector<std::string>& names)
{
    const SkfFunctionTable* f = fn();
    if (!f || !f->EnumDev)
        return f ? MissingFunction("SKF_EnumDev", 5, "OpenDevice", 1693)
                 : CResult::Fail(5, "SkfUKey", "OpenDevice", 1693);
    ZLOG_DEBUG("start enum Device");
    ULONG rv = skf_manage::ReadNameList([&](LPSTR list, ULONG* size) { return f->EnumDev(TRUE, list, size); }, 400,
                                        names);
    if (rv != SAR_OK) {
        ZLOG_ERROR("EnumDev fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(5, "SkfUKey", "OpenDevice", 1699);
    }
    ZLOG_DEBUG("start connect Device");
    if (names.empty())
        return CResult::Fail(5, "SkfUKey", "OpenDevice", 1729);
    if (!f->ConnectDev)
        return MissingFunction("SKF_ConnectDev", 6, "OpenDevice", 1710);
    if (!f->GetDevInfo)
        return MissingFunction("SKF_GetDevInfo", 7, "OpenDevice", 1717);
    return CResult();
}

CResult SkfUKey::ConnectDevice(const std::string& name, SkfDevice& device, DEVINFO& info)
{
    const SkfFunctionTable* f = fn();
    DEVHANDLE dev = nullptr;
    ULONG rv = f->ConnectDev(skf_manage::Text(name), &dev);
    if (rv != SAR_OK) {
        ZLOG_ERROR("ConectDev fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(6, "SkfUKey", "OpenDevice", 1710);
    }
    device = SkfDevice(m_library, dev);
    info = DEVINFO{};
    rv = f->GetDevInfo(device.get(), &info);
    if (rv != SAR_OK) {
        ZLOG_ERROR("GetDevInfo fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(7, "SkfUKey", "OpenDevice", 1717);
    }
    return CResult();
}

bool SkfUKey::IsOwnDevice(const std::string& serial, const std::string& previous) const
{
    // A token that was open before re-opens its own device only: the
    // registry lists it under that serial, and it must not move to another.
    if (!previous.empty())
        return serial == previous;
    return !serial.empty() && !(m_serialTaken && m_serialTaken(serial));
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
    std::vector<std::string> names;
    CResult r = ListDevices(names);
    if (!r.ok())
        return r;

    CloseHandles();  // re-opening: never leak the previous device
    std::string previous;
    {
        std::lock_guard<std::mutex> idLock(m_idMutex);
        previous = m_deviceId;
    }
    for (const auto& name : names) {
        ZLOG_DEBUG("devName is:" << name);
        SkfDevice device;
        DEVINFO info{};
        r = ConnectDevice(name, device, info);
        if (!r.ok()) {
            // A device that connected but gave no information stays connected
            // until the token is released.
            m_device = std::move(device);
            return r;
        }
        const std::string serial = fixedText(info.SerialNumber, sizeof(info.SerialNumber));
        if (IsOwnDevice(serial, previous)) {
            m_device = std::move(device);
            m_devName = name;
            m_devInfo = info;
            std::lock_guard<std::mutex> idLock(m_idMutex);
            m_deviceId = serial;
            return CResult();
        }
        // That device belongs to a registered token already; `device`
        // disconnects it here.
    }
    return CResult::Fail(5, "SkfUKey", "OpenDevice", 1729);
}

CResult SkfUKey::OpenApp()
{
    auto lock = Guard();
    const SkfFunctionTable* f = fn();
    if (!f || !f->EnumApplication)
        return MissingFunction("SKF_EnumApplication", 12, "OpenApp", 1745);
    std::vector<std::string> names;
    ULONG rv = skf_manage::EnumNames(f->EnumApplication, m_device.get(), 1024, names);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_EnumApplication fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(12, "SkfUKey", "OpenApp", 1745);
    }
    if (!f->OpenApplication)
        return MissingFunction("SKF_OpenApplication", 15, "OpenApp", 1751);
    if (names.empty()) {
        ZLOG_ERROR("SKF_OpenApplication fail: the device lists no application");
        return CResult::Fail(15, "SkfUKey", "OpenApp", 1751);
    }
    HAPPLICATION app = nullptr;
    rv = f->OpenApplication(m_device.get(), skf_manage::Text(names.front()), &app);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_OpenApplication fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(15, "SkfUKey", "OpenApp", 1751);
    }
    m_app = SkfApplication(m_library, app);
    return CResult();
}

ULONG SkfUKey::OpenContainerNamed(const std::string& name, SkfContainer& out)
{
    const SkfFunctionTable* f = fn();
    if (!f || !f->OpenContainer)
        return SAR_NOTSUPPORTYETERR;
    HCONTAINER h = nullptr;
    ULONG rv = f->OpenContainer(m_app.get(), skf_manage::Text(name), &h);
    if (rv == SAR_OK && !h)
        rv = SAR_FAIL;
    if (rv == SAR_OK)
        out = SkfContainer(m_library, h);
    return rv;
}

CResult SkfUKey::OpenContainer()
{
    auto lock = Guard();
    if (m_container)
        return CResult();
    ZLOG_DEBUG("enum container");
    const SkfFunctionTable* f = fn();
    if (!f || !f->EnumContainer)
        return MissingFunction("SKF_EnumContainer", 16, "OpenContainer", 1770);
    std::vector<std::string> names;
    ULONG rv = skf_manage::EnumNames(f->EnumContainer, m_app.get(), 260, names);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_EnumContainer fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(16, "SkfUKey", "OpenContainer", 1770);
    }
    if (!f->OpenContainer || !f->CloseContainer)
        return MissingFunction("SKF_OpenContainer/SKF_CloseContainer", 17, "OpenContainer", 1791);
    // Only records which names open; each probe is closed again at once.
    m_containers.clear();
    for (const auto& name : names) {
        ZLOG_DEBUG("open container" << name);
        SkfContainer probe;
        rv = OpenContainerNamed(name, probe);
        if (rv != SAR_OK) {
            ZLOG_ERROR("SKF_OpenContainer fail,error is:" << SkfCodeHex(rv));
            continue;
        }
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
    return CurrentCertType();
}

bool SkfUKey::IsUkeyExist()
{
    auto lock = Guard();
    const SkfFunctionTable* f = fn();
    if (!f || !f->GetDevState || m_devName.empty())
        return false;
    ULONG state = 2;
    ULONG rv = f->GetDevState(skf_manage::Text(m_devName), &state);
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
    m_container.reset();
    std::vector<unsigned char> buffer(10240);
    for (const auto& name : m_containers) {
        SkfContainer container;
        if (OpenContainerNamed(name, container) != SAR_OK)
            continue;
        // Each export gets the whole buffer: a length left by an earlier
        // failed export must not shrink it.
        ULONG length = static_cast<ULONG>(buffer.size());
        ULONG rv = f->ExportCertificate(container.get(), TRUE, buffer.data(), &length);
        if (rv == SAR_OK && length <= buffer.size() && TakeCertificate(ByteArray(buffer.data(), length))) {
            m_container = std::move(container);  // stays open for signing
            break;
        }
        ZLOG_ERROR("SKF_ExportCertificate fail,error is:" << SkfCodeHex(rv == SAR_OK ? SAR_INDATAERR : rv));
    }
    if (!Certificate())
        return CResult::Fail(57, "SkfUKey", "GetCertData", 1598);
    return CResult();
}

bool SkfUKey::TakeCertificate(const ByteArray& der)
{
    // The usual re-read finds the same certificate: the snapshot readers hold
    // stays the current one. A changed certificate gets a new snapshot, its
    // record, type and chain rebuilt from it.
    auto current = Certificate();
    if (current && current->SameAs(der))
        return true;
    auto fresh = CertSnapshot::FromDer(der);
    if (!fresh)
        return false;
    SetCertificate(std::move(fresh));
    return true;
}

std::string SkfUKey::GetIssuerCN()
{
    auto lock = Guard();
    if (!GetCertData().ok())
        return std::string();
    auto cert = Certificate();
    return cert ? cert->issuerCN() : std::string();
}

void SkfUKey::CloseHandles()
{
    auto lock = Guard();
    m_container.reset();
    m_app.reset();
    m_device.reset();
}

void SkfUKey::Remove()
{
    auto lock = Guard();
    SetCertificate(nullptr);
    m_isInit = false;
    CloseHandles();
}

void SkfUKey::RemoveUKey()
{
    auto lock = Guard();
    m_isInit = false;
    CloseHandles();
}
