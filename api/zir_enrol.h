// Enrolment: key pairs and PKCS#10 requests made on the current token, the
// certificate service's applications and downloads, and certificates imported
// into the token. Every function needs a current token and a verified PIN;
// certificates, requests and keys travel as Base64 text; output arguments are
// written only on success. None of these functions throws to the caller.
#pragma once

#include <string>

#include "zir_export.h"

// RSA request in a new container, sent to the certificate service as a
// corporate ("ZIRRequestCert") or personal application. validity: "12" or
// "24" (months); anything else is sent as "24".
ZIR_API bool ZIRRequestCert(std::string name, std::string docID, std::string telephone, std::string email,
                            std::string validity, std::string orderId, std::string caType,
                            std::string platformName, std::string customerId);
ZIR_API bool ZIRPersonalRequestCert(std::string name, std::string docID, std::string telephone,
                                    std::string email, std::string validity, std::string orderId,
                                    std::string caType, std::string platformName, std::string customerId);
ZIR_API bool ZIRRequestCertOnGW(std::string& name, std::string& docId, std::string& tenantType,
                                std::string& customerId, std::string& caType, std::string& validity,
                                std::string& orderId, std::string& contact, std::string& ukeyOrderCertId);
// SM2 request for a signing and encryption pair; ZIRImportDoubleCert later
// downloads the pair and the enveloped encryption key and imports them.
ZIR_API bool ZIRRequestDoubleCert(std::string name, std::string unit, std::string docID, std::string orderId);
ZIR_API bool ZIRImportDoubleCert();
ZIR_API bool ZIRImportCertOnGW(std::string orderId, std::string& contact, std::string& ukeyOrderCertId);
// Requests to send elsewhere: SM2 (ZIRRequestP10) or RSA in a new container
// (ZIRRequestP10FromWEB), with the token's device id.
ZIR_API bool ZIRRequestP10(std::string name, std::string organisation, std::string& deviceId,
                           std::string& requestText);
// Raw 32-byte coordinates (Base64) of a new SM2 key pair in "CntSM2256".
ZIR_API bool ZIRGenECCKeyPair(std::string& x, std::string& y);
ZIR_API bool ZIRRequestP10FromWEB(std::string name, std::string docID, std::string& deviceId,
                                  std::string& requestText, std::string& currentContainer,
                                  std::string& newContainer);
ZIR_API bool ZIRImportCertFromJava(std::string orderId, std::string sealId);
// Certificates given by the caller. An empty container name means the
// container that holds the certificate's key.
ZIR_API bool ZIRImportCertFromWEB(std::string signCert, std::string containerName);
ZIR_API bool ZIRImportDoubleCertFromWEB(std::string signCert, std::string encCert, std::string envelope,
                                        std::string containerName);
// SM2 pair with its enveloped encryption key; encCert is given back in the
// library's Base64 form (no line breaks).
ZIR_API bool ZIRImportSM2DoubleCert(std::string& signCert, std::string& encCert, std::string& envelope);
