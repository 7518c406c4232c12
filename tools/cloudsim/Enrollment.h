// Certificate requests and key envelopes: the checks the simulator makes on a
// PKCS#10 it receives, and the GM/T 0016 ENVELOPEDKEYBLOB that carries a new
// encryption key pair to the token that owns the signing key.
#pragma once

#include "Ossl.h"

#include <string>

namespace cloudsim {

struct CheckedRequest {
    ReqPtr req;
    PkeyPtr publicKey;
    bool sm2 = false;
};

// Base64 DER PKCS#10, nothing after it, RSA (>= 1024 bits) or SM2 key, and a
// signature that verifies (SM2: SM3 with the default id). err says which
// check failed.
bool checkP10(const std::string& base64, CheckedRequest& out, std::string& err);

// The encryption key pair encKey (SM2) enveloped for recipient (SM2 public
// key): the layout is written out in Enrollment.cpp and in --help.
Bytes sm2Envelope(EVP_PKEY* recipient, EVP_PKEY* encKey, std::string& err);

}  // namespace cloudsim
