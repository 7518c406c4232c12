// UsbKey: one USB security token the library can drive. Two kinds derive from
// it: SkfUKey (token type 0, through an SKF library) and SheUKey (type 2,
// through the second kind's middleware). The registry (UKeyManager) owns the
// objects through shared_ptr, so an API call that holds one keeps the token
// alive even if the device leaves meanwhile.
//
// The token's certificate is one immutable CertSnapshot (certificate, record,
// type, issuer, signer chain) held by shared_ptr and replaced as a whole when
// the certificate changes. Certificate() hands out the current snapshot, so a
// reader keeps what it read alive while the token moves on.
//
// Threads: API caller threads and the listener thread. The snapshot and the
// two flags have locks of their own, so reading them never waits behind a
// device operation that holds the token's lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/ByteArray.h"
#include "core/CResult.h"

class CertSnapshot;
struct VendorQuirks;

typedef int BOOL_T;

class UsbKey {
public:
    UsbKey() = default;
    UsbKey(const UsbKey&) = delete;
    UsbKey& operator=(const UsbKey&) = delete;
    virtual ~UsbKey();

    bool IsInit() const { return m_isInit; }
    bool IsVerifyPin() const { return m_isVerifyPin; }
    // The certificate as last read (GetCertData), null before the first read
    // and after Remove.
    std::shared_ptr<const CertSnapshot> Certificate() const;
    std::string GetLibName() const { return m_libName; }
    // What sets this token's library apart (VendorQuirks.h).
    const VendorQuirks& Quirks() const;
    // Stamp images of this token are text already: they travel as they are,
    // not Base64-encoded.
    bool StampImageIsRaw() const;

    virtual void Remove() = 0;
    virtual int getType() = 0;
    virtual int getCertType() = 0;
    virtual std::string GetDeviceId() = 0;
    virtual std::string GetIssuerCN() = 0;
    virtual CResult GetCertData() = 0;
    virtual CResult GetStampImg(ByteArray& image, int& width, int& height, std::string& fileName,
                                std::string& extra) = 0;
    virtual CResult VerifyPin(std::string& pin, int& retries) = 0;
    virtual CResult EncryptDataByPrivKey(ByteArray& in, ByteArray& out) = 0;
    virtual CResult SignDigest(ByteArray digest, ByteArray& signature) = 0;
    virtual CResult SignData(ByteArray data, ByteArray& signature, int mode) = 0;
    virtual CResult Sign(ByteArray& data, ByteArray& signature) = 0;
    virtual CResult SM2SignWithFormat(ByteArray& data, ByteArray& signature) = 0;
    virtual CResult SM2SignDigest(ByteArray& digest, ByteArray& signature) = 0;
    virtual CResult SM2VerifyDigest(ByteArray& digest, ByteArray& signature) = 0;
    virtual CResult SignSM2P7(ByteArray& data, ByteArray& signature) = 0;
    virtual CResult VerifySM2P7(ByteArray& data, ByteArray& signature) = 0;
    virtual CResult DecryptRSAData(ByteArray& cipher, ByteArray& plain, BOOL_T flag) = 0;

protected:
    // Publishes a new snapshot (null: the token has no certificate).
    void SetCertificate(std::shared_ptr<const CertSnapshot> snapshot);
    // Certificate type of the current snapshot (1 SM2, 0 otherwise or none).
    int CurrentCertType() const;

    // Atomic: read by the API guards and the registry on one thread while the
    // token's own operation sets them on another.
    std::atomic<bool> m_isInit{false};
    std::atomic<bool> m_isVerifyPin{false};
    std::string m_libName;  // set by the constructor, read-only afterwards
    int m_type = 0;

private:
    mutable std::mutex m_certMutex;  // guards m_cert only; never held across a call
    std::shared_ptr<const CertSnapshot> m_cert;
};
