// TokenKeyOps: the private-key operations of one key held on a token, as the
// crypto layer needs them. The device layer implements it over a token; the
// crypto layer binds an instance to one OpenSSL key (TokenKeyBinding.h) so
// that OpenSSL's signing paths end up here instead of at a software key.
//
// Threads: the crypto layer calls these from whichever thread runs the
// OpenSSL operation; implementations serialise access to their token.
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
    // engine then applies PKCS#1 type 1, no padding or X9.31 itself).
    virtual bool NeedsPkcs1Padding() const = 0;
};
