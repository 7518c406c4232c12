// Signing with the current token (seal signatures, digests, data, PKCS#7,
// SM2 signed messages, raw private-key operation) and two verifications that
// need no token. Binary values travel as Base64 text; outputs are written only
// on success. None of these functions throws to the caller.
#pragma once

#include <string>

#include "zir_export.h"

ZIR_API bool ZIRSignSeal(std::string data, std::string& signature);
ZIR_API bool ZIRSignDigest(std::string& digest, std::string& signature);
ZIR_API bool ZIRSignData(std::string& data, std::string pin, std::string& signature);
ZIR_API bool ZIRSignP7(const std::string& data, std::string& signature, int detached);
ZIR_API bool ZIRSignSM2Digest(std::string digest, std::string& signature);
ZIR_API bool ZIREncryptDataByPrivKey(std::string& data, std::string& result);
ZIR_API bool ZIRVerifySM2Digest(std::string digest, std::string signature, std::string& signerCert);
ZIR_API bool ZIRVerifySignData(const std::string& data, const std::string& signature, const std::string& extra);
