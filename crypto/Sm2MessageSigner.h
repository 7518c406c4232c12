// GM/T 0010 SM2 signed messages made with a key on a token: a detached
// message-signedData over message-data, one signer with SM3, the signer's
// certificate and CA chain. OpenSSL's SM2 signing on the bound key hands
// e = SM3(Z || attributes) to the token through TokenKeyOps.
//
// The "ZIV" engine must be available (Engine::Acquire) before a build: the
// bound SM2 key carries it. Failures report the step that failed and leave
// OpenSSL's error queue as the step left it.
//
// Threads: no state; the token serialises its own operations.
#pragma once

#include "core/ByteArray.h"
#include "crypto/TokenSigner.h"

namespace sm2_messages {

enum class Step {
    kOk,
    kBuild,  // the message or the bound key could not be made, written or encoded
    kSign,   // the token did not sign the attributes
};

// Over data: OpenSSL adds contentType, messageDigest and signingTime.
Step SignData(const TokenSigner& signer, const ByteArray& data, ByteArray& der);

// Over a given SM3 digest of the data: signed attributes contentType
// (message-data), messageDigest (the digest) and signingTime.
Step SignDigest(const TokenSigner& signer, const ByteArray& digest, ByteArray& der);

enum class Verdict {
    kVerified,    // every signer's signature holds over data
    kBadMessage,  // not a strict DER signed message, or its content does not read
    kNotVerified, // no signer, or a signer's signature does not hold
};

// Verification in software of a DER message (strict) against data, with the
// certificates the message carries.
Verdict Verify(const ByteArray& data, const ByteArray& message);

} // namespace sm2_messages
