// CRL: downloads the CRL named in a certificate's CRL distribution points
// (http addresses only) and looks for the certificate's serial number in it.
// Results: 0 not listed, 1 could not be determined, 2 listed (revoked).
//
// A CRL is only believed when it names the issuer certificate as its issuer,
// its signature verifies under that certificate's key (SM2 with SM3 and the
// default signer id on the library's own SM2 code) and it is not past its
// nextUpdate (ZIR_REVOCATION_SKEW_S of clock difference allowed); otherwise
// the result is 1 and the log names the cause. The downloaded CRL is handed
// back as evidence either way. Every download ends within ZIR_OCSP_TIMEOUT_MS.
//
// All members are static and stateless; any thread may call them.
#pragma once

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>

#include "net/RevocationPtr.h"

class CRL {
public:
    // cert: Base64 of a DER certificate; crl receives Base64 of the DER CRL
    // whenever one was downloaded. The issuer comes from the CA list, by the
    // certificate's issuer common name.
    static int CRL_Query(const std::string& cert, std::string& crl);
    // The same with the issuer certificate (Base64 of DER) given by the
    // caller; the CA list stands in when it is empty or does not decode.
    static int CRL_Query(const std::string& cert, const std::string& issuerCert, std::string& crl);

    // The CRL of the certificate's distribution points: each point with a
    // usable address is fetched and the last fetch decides (null when it
    // failed, or when the certificate names no usable address).
    static X509CrlPtr getCRLFormX509(X509* cert);
    // The first "http://" URI of a full-name distribution point (pointer into
    // dp), null when there is none. Other schemes (https, ldap) are never used.
    static const char* get_dp_url(DIST_POINT* dp);
    // Downloads url and decodes the body as one DER CRL; crl is null when
    // the transfer failed or the body is anything else.
    static void load_cert_crl_http(const char* url, X509CrlPtr& crl);

    // Judges a CRL for cert against issuer: 0, 1 or 2.
    static int CheckCrl(X509_CRL* crl, X509* cert, X509* issuer);

    // Strict DER decoding (no trailing bytes); null for anything else.
    static X509CrlPtr DecodeCrl(const unsigned char* der, size_t len);
};
