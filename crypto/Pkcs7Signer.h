// PKCS#7 SignedData made with a key on a token (RSA): the signer's
// certificate and CA chain, data content, one signer with its signed
// attributes, the signature made by the token through TokenKeyOps.
//
// Building a message and stamping it are separate steps: the caller fetches
// an RFC 3161 time-stamp over SignatureValue() with no token lock held and
// adds it afterwards (AddTimeStampToken).
//
// Failures report the step that failed and leave OpenSSL's error queue as
// the step left it, for the caller to read or drain.
//
// Threads: no state; the token serialises its own operations.
#pragma once

#include <openssl/evp.h>

#include "core/ByteArray.h"
#include "crypto/TokenSigner.h"

namespace pkcs7_signing {

enum class Step {
    kOk,
    kCreate,     // the message or the bound key could not be made
    kAddSigner,  // signer, certificates or signed attributes not added
    kSign,       // the token did not sign the attributes
    kDataInit,   // the content could not be written
    kFinal,      // the message could not be finished or encoded
};

// Detached SignedData over a digest made elsewhere with md: signed
// attributes contentType (data), messageDigest (the digest) and signingTime.
Step SignDigest(const TokenSigner& signer, const EVP_MD* md, const ByteArray& digest, ByteArray& der);

// SignedData over data with SHA-256, the content attached unless detached;
// OpenSSL adds messageDigest and signingTime to the contentType attribute.
Step SignData(const TokenSigner& signer, const ByteArray& data, bool detached, ByteArray& der);

// The first signer's signature value of a DER SignedData; false when der is
// not one (nothing after it, at least one signer).
bool SignatureValue(const ByteArray& der, ByteArray& value);

// Adds token (the DER of an RFC 3161 time-stamp token) as the first signer's
// unsigned time-stamp attribute and re-encodes; false (der unchanged) when
// der is not a SignedData or the attribute cannot be added.
bool AddTimeStampToken(ByteArray& der, const ByteArray& token);

} // namespace pkcs7_signing
