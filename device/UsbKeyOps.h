// UsbKeyOps: the private-key operations of a token in the form the token-key
// provider binds to an OpenSSL key (crypto/TokenKeyBinding.h). RSA signing
// goes to the token's raw private-key operation, SM2 signing to its digest
// signature (both with the signing key), decryption to the token's decryption
// with its encryption key. Each call takes the token's own lock for the one
// operation, so a message build around it holds no token lock.
//
// Lifetime: holds a plain reference. Bind it only to keys (and PKCS#7 or
// request objects holding them) that are freed before the token operation
// that made them returns; the caller holds the token meanwhile.
#pragma once

#include <memory>

#include "cert/CertSnapshot.h"
#include "crypto/TokenKeyOps.h"
#include "crypto/TokenSigner.h"
#include "device/SkfUKey.h"
#include "device/UsbKey.h"
#include "device/VendorQuirks.h"

class UsbKeyOps : public TokenKeyOps {
public:
    explicit UsbKeyOps(UsbKey& token) : m_token(token) {}

    CResult RsaPrivateEncrypt(const ByteArray& in, ByteArray& out) override
    {
        ByteArray copy(in);
        return m_token.EncryptDataByPrivKey(copy, out);
    }
    CResult Sm2SignDigest(const ByteArray& e32, ByteArray& derSignature) override
    {
        ByteArray copy(e32);
        return m_token.SM2SignDigest(copy, derSignature);
    }
    bool NeedsPkcs1Padding() const override { return m_token.Quirks().rsaNeedsPaddedBlock; }
    CResult RsaDecrypt(const ByteArray& cipher, ByteArray& plain) override
    {
        ByteArray copy(cipher);
        return m_token.DecryptRSAData(copy, plain, 0);
    }
    CResult Sm2Decrypt(const ByteArray& cipher, ByteArray& plain) override
    {
        // SM2 decryption exists on SKF tokens only.
        auto* skf = dynamic_cast<SkfUKey*>(&m_token);
        if (!skf)
            return TokenKeyOps::Sm2Decrypt(cipher, plain);
        ByteArray copy(cipher);
        return skf->EccDeCryptWithFormat(copy, plain);
    }

private:
    UsbKey& m_token;
};

// The signer of a message made with token's key under the certificate of
// snapshot (which the caller keeps alive for the build).
inline TokenSigner SignerOf(UsbKey& token, const CertSnapshot& snapshot)
{
    TokenSigner signer;
    signer.cert = snapshot.x509();
    signer.chain = snapshot.chainCerts();
    signer.ops = std::make_shared<UsbKeyOps>(token);
    return signer;
}
