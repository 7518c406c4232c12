// UsbKeyOps: the private-key operations of a token's signing key in the form
// the crypto layer binds to an OpenSSL key (TokenKeyBinding.h). RSA goes to
// the token's raw private-key operation, SM2 to its digest signature.
//
// Lifetime: holds a plain reference. Bind it only to keys (and PKCS#7 or
// request objects holding them) that are freed before the token operation
// that made them returns; the token's own lock then covers every call, which
// runs on the thread of that operation.
#pragma once

#include "crypto/TokenKeyOps.h"
#include "device/UsbKey.h"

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
    // SKF libraries pad the DigestInfo themselves; the second kind's
    // middleware takes a finished block.
    bool NeedsPkcs1Padding() const override { return m_token.GetLibName() == "SafeEngine.dll"; }

private:
    UsbKey& m_token;
};
