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
ZIR_API bool ZIRGetImgWithName(std::string& name, std::string& image);
ZIR_API bool ZIRGetUkeyStampImg(int& width, int& height, std::string& extra, std::string& fileName,
                                std::string& image);
ZIR_API bool ZIRGetGMSeal(std::string& seal);
// Fields of the current token's signing certificate. The last two parameters
// are taken by value: nothing written to them reaches the caller.
ZIR_API bool ZIRGetCertInfo(std::string& deviceId, std::string& subjectCN, std::string& subjectCountry,
                            std::string& subjectOrganization, std::string& serialNumber,
                            std::string& validStart, std::string& validEnd, std::string& signatureAlgorithm,
                            std::string& issuerCN, std::string& issuerCountry, std::string& issuerLocality,
                            std::string& issuerState, std::string& issuerOrganization,
                            std::string& issuerOrganizationalUnit, std::string& issuerEmail,
                            std::string personField1, std::string personField2);
ZIR_API bool ZIRGetCertData(std::string& cert);
// One item (ids 1-14 and 17) of any certificate; empty for bad input or id.
ZIR_API std::string ZIRGetCertDetail(const std::string& certBase64, int item);
ZIR_API bool ZIRGetEncCertData(std::string& cert);
ZIR_API bool ZIRCurrentCertIsSM2();
ZIR_API bool ZIRImportSeal(std::string sealBase64, std::string name);
ZIR_API bool ZIRDeleteAllImg();
ZIR_API bool ZIRClearUkey();
ZIR_API bool ZIRClearUkeyCnt(std::string& containerName);
