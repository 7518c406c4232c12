// OCSP answers and CRLs from the simulator's issued/revoked state.
#pragma once

#include "Faults.h"
#include "Ossl.h"

#include <string>

namespace cloudsim {

class Pki;
class CertStore;

// DER OCSPResponse for a DER OCSPRequest. Faults: NotSuccess gives status
// internalError, BadNonce a changed nonce, BadSig a broken signature.
Bytes ocspRespond(const Pki& pki, const CertStore& store, const Bytes& request, FaultKind kind,
                  std::string& note);

// DER CRL of the CA whose CRL file name is crlName; empty when unknown.
Bytes crlFor(const Pki& pki, const CertStore& store, const std::string& crlName);

}  // namespace cloudsim
