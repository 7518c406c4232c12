// Test helpers: software keys and certificates, a software signer behind the
// token interface, files and the openssl command line.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/ByteArray.h"
#include "core/OsslPtr.h"
#include "crypto/TokenKeyOps.h"

namespace zir_test {

EvpPkeyPtr GenSm2();
EvpPkeyPtr GenRsa(int bits);
X509Ptr SelfSignedCert(EVP_PKEY* key, const std::string& cn, long serial = 1);

// A token stand-in: performs the private-key operations with a software key.
class SoftSigner : public TokenKeyOps {
public:
    SoftSigner(EVP_PKEY* key, bool needsPadding);
    CResult RsaPrivateEncrypt(const ByteArray& in, ByteArray& out) override;
    CResult Sm2SignDigest(const ByteArray& e32, ByteArray& der) override;
    bool NeedsPkcs1Padding() const override { return m_needsPadding; }
    // PKCS#1 v1.5 and DER SM2 decryption with the software key.
    CResult RsaDecrypt(const ByteArray& cipher, ByteArray& plain) override;
    CResult Sm2Decrypt(const ByteArray& cipher, ByteArray& plain) override;

    std::atomic<int> calls{0};
    std::atomic<int> decryptions{0};
    std::atomic<bool> fail{false};
    ByteArray lastInput; // written under lastInputMutex
    std::mutex lastInputMutex;

private:
    EvpPkeyPtr m_key;
    bool m_needsPadding;
};

// SM2 signature with OpenSSL's own code (id given; null id: OpenSSL default).
ByteArray OsslSm2Sign(EVP_PKEY* key, const ByteArray& msg, const char* id);
// OpenSSL's own SM2 verification; true only on 1.
bool OsslSm2Verify(EVP_PKEY* key, const ByteArray& msg, const ByteArray& sig, const char* id);

std::string TempDir();
void WriteFile(const std::string& path, const ByteArray& data);
void WritePem(const std::string& path, X509* cert);
void WritePubPem(const std::string& path, EVP_PKEY* key);
int RunCommand(const std::string& cmd);
ByteArray RandomBytes(int n);

} // namespace zir_test
