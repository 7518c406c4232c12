// Certificate status: the certificate's own OCSP responder and CRL, or the
// cloud's validity service. Neither function needs a token or a PIN, and
// neither touches the last-error text: the result is the whole answer.
// Every function catches everything internally: none throws to the caller.
#pragma once

#include <string>

#include "zir_export.h"

// cert, issuerCert: Base64 of DER certificates. Asks the OCSP responder the
// certificate names; when that gives no answer, its CRL. Returns 0 not
// revoked, 1 could not be determined, 2 revoked. ocspResponse receives the
// Base64 DER OCSP response whenever a responder answered, crl the Base64 DER
// CRL whenever one was downloaded; otherwise they keep what was passed.
// Answers not signed for the issuer certificate (or stale, or answering
// another nonce) are never believed: they give 1 (OCSP then falls back to
// the CRL).
ZIR_API int ZIRCertValidity(const std::string& cert, const std::string& issuerCert, std::string& ocspResponse,
                            std::string& crl);

// cert: Base64 of a DER certificate. Returns 0 no answer (or the service
// does not know the root), 1 issuing CA not trusted, 2 normal, 3 unknown,
// 4 revoked, 5 accepted without asking (the issuer's name carries the word
// "morandel", in any letter case).
ZIR_API int ZIRCheckValidityOnCloud(const std::string& cert);
