// Signed messages from outside bytes, for verification, with their
// certificates taken from CertCache instead of being decoded each time.
//
// Each decoder accepts exactly the messages its ordinary counterpart accepts
// (d2i_PKCS7 / d2i_SM2M_strict of exactly the given bytes) as far as signed
// messages go, and gives the same structures: the certificate list holds the
// cached certificates (shared, read-only: verify with them, never modify
// them). Other content types are refused; the verifiers refuse them anyway.
#pragma once

#include <memory>
#include <vector>

#include "crypto/CertCache.h"
#include "crypto/SM2m.h"

using Sm2mPtr = OsslPtr<SM2M, SM2M_free>;

struct SignedSm2Message {
    Sm2mPtr msg;
    // The cached certificates, in the order of the message's list.
    std::vector<std::shared_ptr<const CachedCert>> certs;

    // The cached record of a certificate of the message's list; null for any
    // other certificate.
    const CachedCert* Record(const X509* cert) const;
};

// A signed SM2 message (content type message-signedData) that passes the
// strict checks of d2i_SM2M_strict; false for anything else.
bool DecodeSignedSm2Message(const unsigned char* der, long len, SignedSm2Message& out);

// A PKCS#7 message of type signedData, as d2i_PKCS7 gives it; null for
// anything else (other types, trailing bytes). Its algorithms are looked up
// in the calling thread's certificate-cache context: verify it on the thread
// that decoded it.
Pkcs7Ptr DecodeSignedPkcs7(const unsigned char* der, long len);

// The strict checks of d2i_SM2M_strict on a decoded message (SM2m_strict.cpp).
bool Sm2mWithinStrictLimits(const SM2M* m);
