// TokenKeyOps: the private-key operations of one key held on a token, as the
// token-key provider (and the engine shim over it) needs them. The device
// layer implements it over a registered token (device/UsbKeyOps.h), the
// loadable module over an SKF session of its own (provider/module/). OpenSSL
// reaches it only through a key of the token-key provider (TokenKeys.h), so
// no private key material is ever in this process.
//
// Threads: the provider calls these from whichever thread runs the OpenSSL
// operation; implementations serialise access to their token.
#pragma once

#include "core/ByteArray.h"
#include "core/CResult.h"

class TokenKeyOps {
public:
    virtual ~TokenKeyOps() = default;
    // Raw RSA private-key operation on already-formatted input: the DigestInfo
    // when NeedsPkcs1Padding() is false (the token pads), a full k-byte block
    // when it is true.
    virtual CResult RsaPrivateEncrypt(const ByteArray& in, ByteArray& out) = 0;
    // SM2 signature of the 32-byte digest e = SM3(Z || M); DER ECDSA-Sig-Value.
    virtual CResult Sm2SignDigest(const ByteArray& e32, ByteArray& derSignature) = 0;
    // True for tokens whose raw RSA operation expects a padded block (the
    // token-key path then applies PKCS#1 type 1, no padding or X9.31 itself).
    virtual bool NeedsPkcs1Padding() const = 0;
    // RSA PKCS#1 v1.5 decryption: the token removes the padding.
    virtual CResult RsaDecrypt(const ByteArray& cipher, ByteArray& plain) { return Unsupported(cipher, plain); }
    // SM2 decryption of a DER SM2Ciphertext (x, y, hash, cipher).
    virtual CResult Sm2Decrypt(const ByteArray& cipher, ByteArray& plain) { return Unsupported(cipher, plain); }

protected:
    static CResult Unsupported(const ByteArray&, ByteArray&)
    {
        CResult r;
        r.SetCustomizedMessage("the token key does not decrypt");
        r = CRESULT_CUSTOMISED;
        return r;
    }
};
