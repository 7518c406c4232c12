// Certificates, seal images and containers of the current token. Binary
// values travel as Base64 text; output arguments are written only on success.
// Every function catches everything internally: none throws to the caller.
#pragma once

#include <string>

#include "zir_export.h"

// Container names of the current SKF token, joined by ";".
ZIR_API std::string ZIRGetContainers();
// Seal file names on the current SKF token (images and "seal.dat"), joined by ";".
ZIR_API std::string ZIRGetUkeyStampImgNames();
// Returns true with the named seal image (Base64) in image.
ZIR_API bool ZIRGetImgWithName(std::string& name, std::string& image);
// Returns true with the first stamp image (Base64), its width, height and file name.
ZIR_API bool ZIRGetUkeyStampImg(int& width, int& height, std::string& extra, std::string& fileName,
                                std::string& image);
// Returns true with the token's GM seal data (Base64) in seal.
ZIR_API bool ZIRGetGMSeal(std::string& seal);
// Fields of the current token's signing certificate. The last two parameters
// are taken by value: nothing written to them reaches the caller.
// Returns true with the fields.
ZIR_API bool ZIRGetCertInfo(std::string& deviceId, std::string& subjectCN, std::string& subjectCountry,
                            std::string& subjectOrganization, std::string& serialNumber,
                            std::string& validStart, std::string& validEnd, std::string& signatureAlgorithm,
                            std::string& issuerCN, std::string& issuerCountry, std::string& issuerLocality,
                            std::string& issuerState, std::string& issuerOrganization,
                            std::string& issuerOrganizationalUnit, std::string& issuerEmail,
                            std::string personField1, std::string personField2);
// Returns true with the signing certificate (Base64 of DER) in cert.
ZIR_API bool ZIRGetCertData(std::string& cert);
// One item (ids 1-14 and 17) of any certificate; empty for bad input or id.
ZIR_API std::string ZIRGetCertDetail(const std::string& certBase64, int item);
// Returns true with the encryption certificate (Base64 of DER) in cert.
ZIR_API bool ZIRGetEncCertData(std::string& cert);
// Returns true when the current token's signing certificate has an SM2 key.
ZIR_API bool ZIRCurrentCertIsSM2();
// Returns true when the seal (Base64) is written to the token as name (PIN verified).
ZIR_API bool ZIRImportSeal(std::string sealBase64, std::string name);
// Returns true when every seal image is deleted from the token (PIN verified).
ZIR_API bool ZIRDeleteAllImg();
// Returns true when the token is wiped (a fresh application) and the tokens are enumerated again.
ZIR_API bool ZIRClearUkey();
// Returns true when the container is deleted; the token is registered again when re-plugged.
ZIR_API bool ZIRClearUkeyCnt(std::string& containerName);
