// SheUKey: a token of the second kind (USB id 1EA8&C102, token type 2),
// driven through the seven entry points of its middleware (ZIR_SHE_LIBRARY,
// device/she/SheApi.h) instead of an SKF library. Its certificate carries
// person data (LegalPersonInfo); the token may hold a stamp image.
//
// What the kind offers: PIN verification, the signing certificate and its
// person data, the stamp image, the raw private-key operation and the RSA
// PKCS#7 signatures built on it. Everything else (raw and SM2 signatures,
// SM2 messages, decryption) is refused with a last-error text.
//
// Files: SheUKey.cpp (middleware, session, PIN, certificate, person data,
// stamp, release), SheUKeySign.cpp (signatures and the refusals).
//
// The certificate and its person data are one snapshot (CertSnapshot over a
// LegalPersonInfo record), published whole by Init and dropped by Remove.
//
// Threads: created by the USB listener thread (or the thread of the start-up
// walk), then used by API caller threads while the listener may ask for its
// device id. Every operation that touches the session, the PIN or the stamp
// holds m_mutex (recursive); a PKCS#7 build holds no lock, only the
// private-key operation it asks for does. GetDeviceId and Certificate() take
// small locks of their own.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/SecureString.h"
#include "device/LegalPersonInfo.h"
#include "device/UsbKey.h"
#include "device/she/SheLibrary.h"

class SheUKey : public UsbKey {
public:
    // The fixed library name of this kind (GetLibName()).
    static constexpr const char* kLibName = "SafeEngine.dll";

    // Resolves the middleware named by ZIR_SHE_LIBRARY (libraryPath, when
    // given, instead) and runs Init(). Construction always completes;
    // IsInit() tells whether the token can be used.
    explicit SheUKey(const std::string& libraryPath = {});
    ~SheUKey() override;

    // Opens the public session and reads the certificate, the person data and
    // the stamp. False (token unusable) when the middleware is missing or
    // incomplete, or the session or the certificate cannot be had.
    virtual bool Init();

    void Remove() override;
    int getType() override { return 2; }
    int getCertType() override;
    std::string GetDeviceId() override;
    std::string GetIssuerCN() override;
    CResult GetCertData() override;
    CResult GetStampImg(ByteArray& image, int& width, int& height, std::string& fileName,
                        std::string& extra) override;
    CResult VerifyPin(std::string& pin, int& retries) override;
    CResult EncryptDataByPrivKey(ByteArray& in, ByteArray& out) override;
    CResult SignDigest(ByteArray digest, ByteArray& signature) override;
    CResult SignData(ByteArray data, ByteArray& signature, int mode) override;
    CResult Sign(ByteArray& data, ByteArray& signature) override;
    CResult SM2SignWithFormat(ByteArray& data, ByteArray& signature) override;
    CResult SM2SignDigest(ByteArray& digest, ByteArray& signature) override;
    CResult SM2VerifyDigest(ByteArray& digest, ByteArray& signature) override;
    CResult SignSM2P7(ByteArray& data, ByteArray& signature) override;
    CResult VerifySM2P7(ByteArray& data, ByteArray& signature) override;
    CResult DecryptRSAData(ByteArray& cipher, ByteArray& plain, BOOL_T flag) override;

    // The person record (the record of the certificate snapshot); null
    // before a successful Init and after Remove.
    std::shared_ptr<const LegalPersonInfo> getPersonInfo();

    // Reads of the middleware on the current session (codes of SheUKey.cpp).
    CResult getCertDetail(unsigned short item, std::string& out);
    CResult getCertInfoByOID(const char* oid, std::string& out);

protected:
    using Lock = std::unique_lock<std::recursive_mutex>;
    Lock Guard() { return Lock(m_mutex); }

    // The steps of Init: middleware, session, certificate with its person
    // data, stamp image; the snapshot is published last.
    bool Open();
    // Reads the person data of record from the middleware into it (before
    // the record is published).
    void initPersonInfo(LegalPersonInfo& record);
    void initStampImage();
    // The certificate bytes from the middleware; false when it gives none.
    bool ReadCertificate(ByteArray& der);
    // Opens a session of `kind` in place of the current one (which is closed
    // first); returns the middleware's code.
    ZSHE_RV OpenSession(int32_t kind, const char* device, const char* pin, const char* certDevice);
    void CloseSession();
    // One text of the certificate der from the middleware: detail `item`, or
    // the extension `oid` when oid is not null. Returns the middleware's
    // code; out is written only on success.
    ZSHE_RV ReadCertText(const ByteArray& der, unsigned short item, const char* oid, std::string& out);
    // Remove() without the lock (the destructor's path too).
    void Release();
    // The refusal of an operation this kind does not offer.
    static CResult Unsupported(const char* operation, int line, const char* text);

    std::recursive_mutex m_mutex;
    std::shared_ptr<const SheLibrary> m_library;
    std::string m_libraryPath;
    ZSHE_SESSION m_session = nullptr;
    // The last PIN given to VerifyPin, kept for later logins; replacing or
    // resetting it wipes the old copy.
    std::unique_ptr<SecureString> m_pin;
    std::unique_ptr<ByteArray> m_stampImage;
    std::mutex m_idMutex;  // guards m_deviceId (listener and API threads)
    std::string m_deviceId;
};
