// SkfUKey: a token driven through an SKF (GM/T 0016) library. The class is
// split over files by concern:
//   SkfUKey.cpp          loading, opening device/application/containers,
//                        device id, signing certificate, release
//   SkfUKeyManage.cpp    PIN, containers, key pairs, certificate import,
//                        clearing
//   SkfUKeySeal.cpp      seal files (stamp images and "seal.dat")
//   SkfUKeySign.cpp      signing, verification and decryption on the token
//   SkfUKeyMessages.cpp  PKCS#7 and SM2 signed messages over the token's key
//
// Threads: created by the USB listener thread (or the thread that runs the
// start-up walk), then used by API caller threads while the listener may ask
// for its device id. Every operation that touches SKF handles holds m_mutex
// (recursive, so one operation may call another); it is never held across a
// message build, only across the private-key operation the build asks for.
// GetDeviceId and Certificate() take small locks of their own, so listing ids
// or reading the certificate snapshot never waits behind a device operation.
// The registry hands tokens out as shared_ptr, so a token whose device left is
// destroyed, and its handles closed, only when its last user lets go.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/UsbKey.h"
#include "device/skf/SkfHandles.h"
#include "device/skf/SkfLibrary.h"
#include "device/skf/SkfTypes.h"

class SkfUKey : public UsbKey {
public:
    // Tells OpenDevice whether an SKF device serial number already belongs to
    // a registered token (so a new token takes the next free device).
    using SerialTaken = std::function<bool(const std::string& serial)>;

    // libName: the vendor library name from the VID/PID table (kept as
    // GetLibName(); it picks the vendor's quirks). libraryPath: the file that
    // is loaded; empty means the ZIR_SKF_LIBRARY setting. Construction always
    // completes; IsInit() tells whether the token can be used.
    explicit SkfUKey(const std::string& libName, SerialTaken taken = {}, const std::string& libraryPath = {});
    ~SkfUKey() override;

    // ---- driver core (SkfUKey.cpp) ----
    CResult InitFuncList();
    CResult InitUKey();
    CResult OpenDevice();
    CResult OpenApp();
    CResult OpenContainer();
    std::string GetDevName();
    std::vector<std::string> GetContainers();
    // SKF_GetDevState reports the device present (false when the library
    // lacks SKF_GetDevState).
    bool IsUkeyExist();
    // Clears the initialised flag and closes the three handles; keeps the
    // certificate snapshot.
    void RemoveUKey();

    void Remove() override;
    int getType() override { return 0; }
    int getCertType() override;
    std::string GetDeviceId() override;
    std::string GetIssuerCN() override;
    CResult GetCertData() override;

    // ---- token management (SkfUKeyManage.cpp) ----
    CResult VerifyPin(std::string& pin, int& retries) override;
    CResult GetStampImg(ByteArray& image, int& width, int& height, std::string& fileName,
                        std::string& extra) override;
    CResult ChangePin(std::string newPin, std::string oldPin);  // new PIN first
    CResult UnBlockPin(std::string newPin);
    ULONG ClearSecureState();  // the library's own code
    CResult ClearUkey();
    CResult CreateContainer(const char* name);
    std::string GetCreatedContainerName();
    CResult DeleteContainer(std::string& name);
    CResult DeleteEmptyContainer();
    CResult GenKeyPair(unsigned int bits, RSAPUBLICKEYBLOB* out);
    CResult GenSM2KeyPair(unsigned int bits, ECCPUBLICKEYBLOB* out);
    CResult ImportCertWithCntName(ByteArray cert, std::string& containerName);
    CResult ImportDoubleCert(ByteArray signCert, ByteArray encCert, ByteArray envelopedKey);
    CResult ImportDoubleCertWithCntName(ByteArray signCert, ByteArray encCert, ByteArray envelope,
                                        std::string& containerName);
    CResult GetEncCertData(ByteArray& out);
    // Opens, in the token's list order, the first container whose name and
    // signing public key (the RSAPUBLICKEYBLOB or ECCPUBLICKEYBLOB bytes the
    // library exports) satisfy `matches`, leaves it open and writes its name;
    // when none does, the name is empty and the open container stays as it
    // was. Containers without a signing key are not offered.
    using KeyMatch = std::function<bool(const std::string& container, const ByteArray& blob)>;
    CResult OpenContainerOfKey(const KeyMatch& matches, std::string& name);
    CResult ImportSeal(ByteArray& image, std::string fileName);
    std::vector<std::string> GetImgNames();
    CResult GetImgByName(std::string& fileName, ByteArray& out);
    CResult DeleteAllImg();
    CResult GetGmSeal(ByteArray& out);
    // Width and height carried in an image name; false (both unchanged) when
    // the name does not carry them.
    static bool getStampSizeByFileName(std::string fileName, int& width, int& height);

    // ---- signing, verification, decryption (SkfUKeySign.cpp) ----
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
    // SKF-only: raw SM2 signature blob of data hashed on the token with Z;
    // SM2 signed message over a given SM3 digest; SM2 decryption of the raw
    // (x || y || hash || cipher) and DER forms with the encryption key.
    CResult SM2Sign(ByteArray& data, ECCSIGNATUREBLOB& out);
    CResult SignSM2Digest(ByteArray digest, ByteArray& signature);
    CResult EccDeCrypt(ByteArray& cipher, ByteArray& out);
    CResult EccDeCryptWithFormat(ByteArray& cipher, ByteArray& out);
    // Hash on the token (SM3 with the Z value of pub and the default signer
    // id, or SHA-256); returns the SKF code. The hash handle is closed.
    ULONG SkfHash(ULONG algorithm, ECCPUBLICKEYBLOB* pub, const unsigned char* data, ULONG length,
                  unsigned char* out, ULONG* outLength);

    // Holds the token for a sequence of operations that must all see the same
    // open container (create it, generate the key pair, sign the request).
    // The operations lock as usual (the mutex is recursive). Never hold it
    // across a network call.
    using SequenceLock = std::unique_lock<std::recursive_mutex>;
    SequenceLock LockForSequence() { return SequenceLock(m_mutex); }

    // ---- for the files above ----
    // The loaded entry points; null before InitFuncList succeeded. Check each
    // pointer before calling it (MissingFunction gives the failure).
    const SkfFunctionTable* fn() const { return m_library ? &m_library->fn() : nullptr; }
    DEVHANDLE DeviceHandle() const { return m_device.get(); }
    HAPPLICATION AppHandle() const { return m_app.get(); }
    HCONTAINER ContainerHandle() const { return m_container.get(); }

protected:
    using Lock = std::unique_lock<std::recursive_mutex>;
    Lock Guard() { return Lock(m_mutex); }

    // Fails with code at (operation, line) after logging which entry point
    // the library lacks.
    static CResult MissingFunction(const char* function, int code, const char* operation, int line);
    // Closes the container, application and device handles that are open.
    void CloseHandles();
    // Settle delay before the device is looked for.
    int SettleMs() const;
    // Makes der the token's certificate: keeps the current snapshot when the
    // bytes are the same, else publishes a new one. False when der is not a
    // certificate.
    bool TakeCertificate(const ByteArray& der);

    // Opening steps of OpenDevice: list the devices the library sees; connect
    // one and read its information; decide whether it is this token's.
    CResult ListDevices(std::vector<std::string>& names);
    CResult ConnectDevice(const std::string& name, SkfDevice& device, DEVINFO& info);
    bool IsOwnDevice(const std::string& serial, const std::string& previous) const;

    // Steps of ClearUkey: the administrator's login to the application about
    // to go, the deletion, forgetting what the token knew about it, and the
    // new application.
    CResult AdminLoginForClear(const std::vector<std::string>& apps);
    void ForgetApplication();
    CResult CreateClearedApplication();

    // Container handles of the open application: open `name` into out
    // (returns the SKF code); open the first container listed.
    ULONG OpenContainerNamed(const std::string& name, SkfContainer& out);
    // Keeps an open container; without one, opens the first one listed.
    // Failures: 16 at enumLine when listing fails, emptyCode at openLine when
    // nothing is listed, openCode at openLine when the open fails.
    CResult OpenFirstContainerIfNone(const char* operation, int enumLine, int openLine, int emptyCode, int openCode);
    // Makes `name` the open container in place of the one open now; an empty
    // name means the first container listed and is set to it. Failures: 16 at
    // enumLine, 15 at firstLine (nothing listed), 15 at openLine.
    CResult OpenNamedOrFirstContainer(std::string& name, const char* operation, int enumLine, int firstLine,
                                      int openLine);

    // The certificate to sign with: the current snapshot, or the one a
    // GetCertData reads now; null (with the failure in result) when the
    // token has none.
    std::shared_ptr<const CertSnapshot> SigningCertificate(CResult& result);

    // Signing helpers (SkfUKeySign.cpp): open the first container when none is
    // open; sign a digest with the container's key; decrypt a cipher blob.
    CResult EnsureSignContainer(const char* operation, int enumLine, int openLine, int openCode);
    ULONG EccSignOnToken(const ByteArray& digest, ECCSIGNATUREBLOB& blob);
    CResult DecryptEccBlob(std::vector<unsigned char>& blobBytes, ByteArray& out, const char* operation, int line);

    std::recursive_mutex m_mutex;
    std::shared_ptr<const SkfLibrary> m_library;
    std::string m_libraryPath;
    SerialTaken m_serialTaken;
    std::string m_devName;
    DEVINFO m_devInfo{};
    std::mutex m_idMutex;    // guards m_deviceId (listener and API threads)
    std::string m_deviceId;
    // Declared after m_library: closed before the token lets go of it.
    SkfDevice m_device;
    SkfApplication m_app;
    SkfContainer m_container;
    std::vector<std::string> m_containers;
    std::string m_createdContainer;  // set by CreateContainer
};
