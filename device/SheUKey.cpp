// SheUKey: the middleware, the session, the PIN, the certificate with its
// person data, the stamp image and the release.
//
// Invariant: m_session is null or an open session of m_library, and
// CloseSession() is the only place that closes it. A new session always
// replaces the old one (closed first), so no session is leaked when a step
// fails half-way.
#include "device/SheUKey.h"

#include <cstdio>
#include <vector>

#include "cert/CertSnapshot.h"
#include "core/LastError.h"
#include "core/QLogger.h"
#include "core/Settings.h"

namespace {

// Device strings and kinds the middleware is addressed with.
const char kCertDevice[] = "com1";
const char kStampDevice[] = "usb1";
constexpr int32_t kReadKind = 10;

constexpr uint16_t kCertBuffer = 2048;
constexpr uint16_t kDetailBuffer = 100;
constexpr uint32_t kStampQueryLength = 1000000;
// A stamp image larger than this is not read (a middleware that reports a
// huge length must not make the library allocate it).
constexpr uint32_t kMaxStampLength = 16u << 20;
constexpr int kStampSide = 44;
constexpr int kRetriesReported = 6;

std::string hex(ZSHE_RV rv)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(rv));
    return text;
}

} // namespace

SheUKey::SheUKey(const std::string& libraryPath) : m_libraryPath(libraryPath)
{
    m_libName = kLibName;
    m_type = 2;
    Init();
}

SheUKey::~SheUKey()
{
    auto lock = Guard();
    Release();
}

CResult SheUKey::Unsupported(const char* operation, int line, const char* text)
{
    CResult r = CResult::Fail(CRESULT_CUSTOMISED, "SheUKey", operation, line, false);
    r.SetCustomizedMessage(text);
    g_USBLastError = r.GetErrorMsg();
    return r;
}

ZSHE_RV SheUKey::OpenSession(int32_t kind, const char* device, const char* pin, const char* certDevice)
{
    auto lock = Guard();
    CloseSession();
    if (!m_library)
        return ZSHE_ERR_SESSION;
    ZSHE_SESSION session = nullptr;
    ZSHE_RV rv = m_library->fn().OpenSession(&session, kind, device, pin, 0, kind, certDevice, "");
    if (rv == ZSHE_OK)
        m_session = session;
    return rv;
}

void SheUKey::CloseSession()
{
    auto lock = Guard();
    if (m_session && m_library)
        m_library->fn().CloseSession(m_session);
    m_session = nullptr;
}

bool SheUKey::Init()
{
    auto lock = Guard();
    // Opening again starts with a fresh session (the PIN is kept for later
    // logins). Readers keep seeing the previous certificate until the new one
    // is published whole; a failed open drops it.
    CloseSession();
    if (Open())
        return true;
    SetCertificate(nullptr);
    m_stampImage.reset();
    m_isInit = false;
    return false;
}

bool SheUKey::Open()
{
    if (!m_library) {
        std::string why;
        m_library = SheLibrary::Open(m_libraryPath.empty() ? Settings::Get()->sheLibrary : m_libraryPath, why);
        if (!m_library) {
            ZLOG_ERROR("second-kind token not usable: middleware " << why);
            return false;
        }
    }
    ZSHE_RV rv = OpenSession(ZSHE_KIND_PUBLIC, "", "", "");
    if (rv != ZSHE_OK) {
        ZLOG_ERROR("second-kind token: the middleware opened no session, code " << hex(rv));
        return false;
    }
    ByteArray der;
    if (!ReadCertificate(der))
        return false;
    auto record = std::make_shared<LegalPersonInfo>(der);
    if (!record->getX509()) {
        ZLOG_ERROR("second-kind token: the middleware's certificate does not decode");
        return false;
    }
    // The record is complete before anyone can see it.
    initPersonInfo(*record);
    auto snapshot = CertSnapshot::FromRecord(record);
    if (!snapshot)
        return false;
    initStampImage();
    {
        std::lock_guard<std::mutex> idLock(m_idMutex);
        m_deviceId = record->getSN();
    }
    SetCertificate(snapshot);
    m_isInit = true;
    ZLOG_DEBUG("second-kind token opened: " << record->getSN());
    return true;
}

bool SheUKey::ReadCertificate(ByteArray& der)
{
    // A middleware that needs more room says how much.
    std::vector<uint8_t> buffer(kCertBuffer);
    uint16_t length = kCertBuffer;
    ZSHE_RV rv = m_library->fn().ReadCertificate(m_session, kReadKind, kCertDevice, "", buffer.data(), &length);
    if (rv == ZSHE_ERR_BUFFER_TOO_SMALL && length > buffer.size()) {
        buffer.resize(length);
        rv = m_library->fn().ReadCertificate(m_session, kReadKind, kCertDevice, "", buffer.data(), &length);
    }
    if (rv != ZSHE_OK || length == 0 || length > buffer.size()) {
        ZLOG_ERROR("second-kind token: no certificate read, code " << hex(rv));
        return false;
    }
    der = ByteArray(buffer.data(), length);
    return true;
}

ZSHE_RV SheUKey::ReadCertText(const ByteArray& der, unsigned short item, const char* oid, std::string& out)
{
    auto lock = Guard();
    if (!m_library || der.IsEmpty())
        return ZSHE_ERR_SESSION;
    const auto derLength = static_cast<uint16_t>(der.length());
    char buffer[kDetailBuffer] = {0};
    uint16_t length = kDetailBuffer;
    ZSHE_RV rv = oid ? m_library->fn().CertValueByOid(m_session, der.data(), derLength, oid, buffer, &length)
                     : m_library->fn().CertDetail(m_session, der.data(), derLength, item, buffer, &length);
    if (rv == ZSHE_OK && length > kDetailBuffer)
        rv = ZSHE_ERR_BUFFER_TOO_SMALL;
    if (rv == ZSHE_OK)
        out.assign(buffer, length);
    return rv;
}

void SheUKey::initPersonInfo(LegalPersonInfo& p)
{
    // Each value is optional: a failed read leaves its field empty. Init runs
    // on the listener thread, so these reads leave the client's last-error
    // text alone.
    const ByteArray der = p.getByteCertData();
    ReadCertText(der, LegalPersonInfo::kNameItem, nullptr, p.m_detailName);
    ReadCertText(der, LegalPersonInfo::kSerialItem, nullptr, p.m_detailSerial);
    ReadCertText(der, 0, LegalPersonInfo::kPersonCodeOid, p.m_personCode);
    ReadCertText(der, 0, LegalPersonInfo::kOrganizationCodeOid, p.m_organizationCode);
}

CResult SheUKey::getCertDetail(unsigned short item, std::string& out)
{
    auto cert = Certificate();
    if (!cert || ReadCertText(cert->der(), item, nullptr, out) != ZSHE_OK)
        return CResult::Fail(11, "SheUKey", "getCertDetail", 426);
    return CResult();
}

CResult SheUKey::getCertInfoByOID(const char* oid, std::string& out)
{
    auto cert = Certificate();
    if (!oid || !cert || ReadCertText(cert->der(), 0, oid, out) != ZSHE_OK)
        return CResult::Fail(11, "SheUKey", "getCertInfoByOID", 439);
    return CResult();
}

void SheUKey::initStampImage()
{
    auto lock = Guard();
    m_stampImage.reset();
    if (!m_library)
        return;
    uint32_t length = kStampQueryLength;
    ZSHE_RV rv = m_library->fn().ReadStamp(kReadKind, kStampDevice, "", ZSHE_STAMP_KIND, nullptr, &length);
    if (rv != ZSHE_OK || length == 0)
        return;
    if (length > kMaxStampLength) {
        ZLOG_ERROR("second-kind token: stamp image of " << length << " bytes not read");
        return;
    }
    std::vector<uint8_t> image(length, 0);
    uint32_t got = length;
    rv = m_library->fn().ReadStamp(kReadKind, kStampDevice, "", ZSHE_STAMP_KIND, image.data(), &got);
    if (rv != ZSHE_OK || got == 0 || got > length || image[0] == 0)
        return;
    m_stampImage = std::make_unique<ByteArray>(image.data(), got);
}

std::shared_ptr<const LegalPersonInfo> SheUKey::getPersonInfo()
{
    auto cert = Certificate();
    return cert ? std::dynamic_pointer_cast<const LegalPersonInfo>(cert->record()) : nullptr;
}

int SheUKey::getCertType()
{
    return CurrentCertType();
}

std::string SheUKey::GetDeviceId()
{
    if (!m_isInit)
        return std::string();
    std::lock_guard<std::mutex> idLock(m_idMutex);
    return m_deviceId;
}

std::string SheUKey::GetIssuerCN()
{
    auto cert = Certificate();
    return cert ? cert->issuerCN() : std::string();
}

CResult SheUKey::GetCertData()
{
    // The certificate was read by Init; this kind reads nothing more.
    if (!Certificate())
        return CResult::Fail(57, "SheUKey", "GetCertData", 300);
    return CResult();
}

CResult SheUKey::GetStampImg(ByteArray& image, int& width, int& height, std::string&, std::string&)
{
    auto lock = Guard();
    if (m_stampImage) {
        image = *m_stampImage;
        width = height = kStampSide;
    } else {
        width = height = 0;
    }
    return CResult();
}

CResult SheUKey::VerifyPin(std::string& pin, int& retries)
{
    auto lock = Guard();
    m_pin = std::make_unique<SecureString>(pin);
    CloseSession();
    ZSHE_RV rv = OpenSession(ZSHE_KIND_USER, kCertDevice, m_pin->c_str(), kCertDevice);
    // The middleware reports no retry count; the kind's fixed count is given.
    retries = kRetriesReported;
    if (rv == ZSHE_OK) {
        m_isVerifyPin = true;
        return CResult();
    }
    m_isVerifyPin = false;
    ZLOG_ERROR("second-kind token: PIN refused, code " << hex(rv));
    return CResult::Fail(20, "SheUKey", "VerifyPin", rv == ZSHE_ERR_PIN_INCORRECT ? 85 : 88);
}

CResult SheUKey::EncryptDataByPrivKey(ByteArray& in, ByteArray& out)
{
    auto lock = Guard();
    // A fresh session with the stored PIN before each operation.
    ZSHE_RV rv = OpenSession(ZSHE_KIND_USER, kCertDevice, m_pin ? m_pin->c_str() : "", kCertDevice);
    if (rv != ZSHE_OK) {
        ZLOG_ERROR("second-kind token: no session for the private-key operation, code " << hex(rv));
        return CResult::Fail(1, "SheUKey", "EncryptDataByPrivKey", 140);
    }
    SecureBytes buffer(512);
    uint32_t length = 512;
    rv = m_library->fn().PrivateKeyOperation(m_session, in.data(), static_cast<uint32_t>(in.length()),
                                             buffer.data(), &length);
    if (rv != ZSHE_OK || length == 0 || length > buffer.size()) {
        ZLOG_ERROR("second-kind token: private-key operation failed, code " << hex(rv));
        return CResult::Fail(1, "SheUKey", "EncryptDataByPrivKey", 146);
    }
    out = ByteArray(buffer.data(), length);
    return CResult();
}

void SheUKey::Release()
{
    CloseSession();
    SetCertificate(nullptr);
    m_stampImage.reset();
    m_isInit = false;
    m_pin.reset();
    m_isVerifyPin = false;
}

void SheUKey::Remove()
{
    auto lock = Guard();
    Release();
}
