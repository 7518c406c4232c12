// OCSP answers and CRLs from the simulator's issued/revoked state.
#pragma once

#include "Faults.h"
#include "Ossl.h"

#include <string>

namespace cloudsim {

class Pki;
class CertStore;

// DER OCSPResponse for a DER OCSPRequest. Faults: NotSuccess gives status
// internalError, BadNonce a changed nonce, BadSig a broken signature, Stale
// thisUpdate/nextUpdate in the past, ForgedSigner a signature by a new key
// under a self-made certificate bearing the CA's name and OCSPSigning,
// Delegated the root's OCSP responder certificate as signer, NoEku a
// root-issued certificate without OCSPSigning as signer.
Bytes ocspRespond(const Pki& pki, const CertStore& store, const Bytes& request, FaultKind kind,
                  std::string& note);

// DER CRL of the CA whose CRL file name is crlName; empty when unknown.
// Faults: Stale puts lastUpdate/nextUpdate in the past, ForgedSigner signs
// with a new key of the CA's kind.
Bytes crlFor(const Pki& pki, const CertStore& store, const std::string& crlName,
             FaultKind kind = FaultKind::None);

}  // namespace cloudsim
