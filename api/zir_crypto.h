// Encryption helpers: AES-128 with a random key, RSA encryption to a
// certificate, and decryption with the current token's key.
#pragma once

#include <string>

#include "zir_export.h"

ZIR_API bool ZIRGenRandomKey(std::string& key);
ZIR_API bool ZIRSymEncData(const std::string& data, const std::string& key, std::string& out);
ZIR_API bool ZIRSymDecData(const std::string& cipher, const std::string& key, std::string& out);
ZIR_API bool ZIRSymEncFile(const std::string& inPath, const std::string& outPath, const std::string& key,
                           int encrypt);
ZIR_API bool ZIREncDataPubKey(const std::string& data, const std::string& cert, std::string& out);
