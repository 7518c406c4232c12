// TokenSigner: what a signed message needs to know about its signer when the
// private key lives on a token: the signing certificate, the CA certificates
// the message carries after it, and the token's private-key operations.
//
// The message builders (Pkcs7Signer.h, Sm2MessageSigner.h) bind ops to the
// certificate's public key for the duration of one build; every private-key
// operation goes through ops, which serialises access to its token. The
// builders themselves hold no token lock.
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "crypto/TokenKeyOps.h"

struct TokenSigner {
    X509* cert = nullptr;             // not owned; outlives the build
    std::vector<X509*> chain;         // not owned; nearest CA first
    std::shared_ptr<TokenKeyOps> ops;
};
