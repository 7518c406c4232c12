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
// Returns true when the service accepted the application.
ZIR_API bool ZIRRequestCert(std::string name, std::string docID, std::string telephone, std::string email,
                            std::string validity, std::string orderId, std::string caType,
                            std::string platformName, std::string customerId);
// Returns true when the service accepted the personal application (as ZIRRequestCert).
ZIR_API bool ZIRPersonalRequestCert(std::string name, std::string docID, std::string telephone,
                                    std::string email, std::string validity, std::string orderId,
                                    std::string caType, std::string platformName, std::string customerId);
// Returns true when the gateway accepted an RSA request made in a new container.
ZIR_API bool ZIRRequestCertOnGW(std::string& name, std::string& docId, std::string& tenantType,
                                std::string& customerId, std::string& caType, std::string& validity,
                                std::string& orderId, std::string& contact, std::string& ukeyOrderCertId);
// SM2 request for a signing and encryption pair; ZIRImportDoubleCert later
// downloads the pair and the enveloped encryption key and imports them.
// Returns true when the service accepted the request.
ZIR_API bool ZIRRequestDoubleCert(std::string name, std::string unit, std::string docID, std::string orderId);
// Returns true when the pair and its enveloped encryption key are downloaded and imported.
ZIR_API bool ZIRImportDoubleCert();
// Returns true when the gateway's certificate is downloaded and imported.
ZIR_API bool ZIRImportCertOnGW(std::string orderId, std::string& contact, std::string& ukeyOrderCertId);
// Requests to send elsewhere: SM2 (ZIRRequestP10) or RSA in a new container
// (ZIRRequestP10FromWEB), with the token's device id.
// Returns true with the Base64 SM2 PKCS#10 and the device id.
ZIR_API bool ZIRRequestP10(std::string name, std::string organisation, std::string& deviceId,
                           std::string& requestText);
// Raw 32-byte coordinates (Base64) of a new SM2 key pair in "CntSM2256".
ZIR_API bool ZIRGenECCKeyPair(std::string& x, std::string& y);
// Returns true with the Base64 RSA PKCS#10, the device id and the new container's name.
ZIR_API bool ZIRRequestP10FromWEB(std::string name, std::string docID, std::string& deviceId,
                                  std::string& requestText, std::string& currentContainer,
                                  std::string& newContainer);
// Returns true when the issued certificate is downloaded and imported.
ZIR_API bool ZIRImportCertFromJava(std::string orderId, std::string sealId);
// Certificates given by the caller. An empty container name means the
// container that holds the certificate's key.
// Returns true when signCert (Base64) is imported.
ZIR_API bool ZIRImportCertFromWEB(std::string signCert, std::string containerName);
// Returns true when the RSA pair and its enveloped encryption key are imported.
ZIR_API bool ZIRImportDoubleCertFromWEB(std::string signCert, std::string encCert, std::string envelope,
                                        std::string containerName);
// SM2 pair with its enveloped encryption key; encCert is given back in the
// library's Base64 form (no line breaks).
// Returns true when the pair is imported.
ZIR_API bool ZIRImportSM2DoubleCert(std::string& signCert, std::string& encCert, std::string& envelope);
