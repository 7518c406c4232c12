// OCSP: asks the responder named in a certificate (authorityInfoAccess)
// whether the certificate is revoked. Results: 0 good, 1 could not be
// determined, 2 revoked.
//
// An answer is only believed when it is signed by the issuer certificate the
// caller passed, or by a responder certificate that issuer signed for OCSP
// signing; when it echoes our nonce unchanged; and when its thisUpdate /
// nextUpdate hold now (ZIR_REVOCATION_SKEW_S of clock difference allowed).
// Otherwise the result is 1 and the log names the cause. The raw answer is
// handed back as evidence in every case where a responder answered.
//
// The request travels through the library's HTTP layer (CHttp): https
// responders are verified like every other server, and every transfer ends
// within ZIR_OCSP_TIMEOUT_MS. All members are static and stateless; any
// thread may call them.
#pragma once

#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "net/RevocationPtr.h"

class OCSP {
public:
    // cert and issuerCert: Base64 of DER certificates. ocspResponse receives
    // Base64 of the DER OCSP response whenever a responder answered.
    static int OCSP_Query(const std::string& cert, const std::string& issuerCert, std::string& ocspResponse);

    // Sends the request to the responder at host/path (port may be null,
    // useTls 1 for https) with the extra header lines (may be null); waits at
    // most timeoutMs (0 or less: the ZIR_OCSP_TIMEOUT_MS setting). Null when
    // nothing that decodes as an OCSP response came back.
    static OcspResponsePtr process_responder(OCSP_REQUEST* request, const char* host, const char* path,
                                             const char* port, int useTls, const std::vector<std::string>* headers,
                                             long timeoutMs);

    // Adds the id of cert (digest md, issuer) to the request, creating the
    // request when it is null, and a copy of the id to ids (owned by the
    // caller's stack). 1 on success, 0 on failure.
    static int add_ocsp_cert(OcspRequestPtr& request, X509* cert, const EVP_MD* md, X509* issuer,
                             STACK_OF(OCSP_CERTID)* ids);

    // Judges a decoded response for the certificate id, against the request
    // that asked (for its nonce; may be null) and the issuer: 0, 1 or 2.
    static int CheckResponse(OCSP_RESPONSE* response, OCSP_REQUEST* request, OCSP_CERTID* id, X509* issuer);

    // Strict DER decoding (no trailing bytes); null for anything else.
    static OcspResponsePtr DecodeResponse(const unsigned char* der, size_t len);
};

// Lower-case hex of an INTEGER's content bytes (the serial comparison form).
std::string parse_ASN1_INTEGER(const ASN1_INTEGER* value);
