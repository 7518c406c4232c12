// UsbKey: one USB security token the library can drive. Two kinds derive from
// it: SkfUKey (token type 0, through an SKF library) and SheUKey (type 2,
// through the second kind's middleware). The registry (UKeyManager) owns the
// objects through shared_ptr, so an API call that holds one keeps the token
// alive even if the device leaves meanwhile.
#pragma once

#include <openssl/x509.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/ByteArray.h"
#include "core/CResult.h"

class CertInfo;

typedef int BOOL_T;

class UsbKey {
public:
    UsbKey() = default;
    UsbKey(const UsbKey&) = delete;
    UsbKey& operator=(const UsbKey&) = delete;
    virtual ~UsbKey();

    bool IsInit() const { return m_isInit; }
    bool IsVerifyPin() const { return m_isVerifyPin; }
    X509* GetX509() const { return m_x509; }
    std::string GetLibName() const { return m_libName; }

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
    // Frees the certificate and both records and clears the initialised flag;
    // subclasses call it from Remove().
    void ReleaseRecords();

    // Atomic: read by the API guards and the registry on one thread while the
    // token's own operation sets them on another.
    std::atomic<bool> m_isInit{false};
    std::atomic<bool> m_isVerifyPin{false};
    std::string m_issuerCN;
    std::string m_libName;
    std::shared_ptr<CertInfo> m_certInfo;  // shared_ptr: CertInfo may stay incomplete here
    std::unique_ptr<ByteArray> m_stampImage;
    X509* m_x509 = nullptr;
    int m_certType = 0;
    int m_type = 0;
};
