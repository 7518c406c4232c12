// Whether a public key signed a certificate, a CRL or an OCSP basic response.
//
// SM2 signatures (SM2 with SM3 and the GM/T 0009 default signer id) are
// checked on the library's own SM2 code over the DER of the signed part:
// OpenSSL's CRL and OCSP checks hand SM2 no signer id, so they would reject
// every correct GM/T signature. Every other algorithm goes through OpenSSL.
// An SM2 key is only ever accepted with the SM2-with-SM3 algorithm.
//
// Stateless; safe from any thread.
#pragma once

#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

namespace revocation {

bool CertSignedBy(X509* cert, EVP_PKEY* key);
bool CrlSignedBy(X509_CRL* crl, EVP_PKEY* key);
bool OcspResponseSignedBy(OCSP_BASICRESP* response, EVP_PKEY* key);

} // namespace revocation
