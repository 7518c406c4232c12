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
// Decryption with the current token's encryption key (token present, PIN
// verified). ZIRDecDataPriKey: RSA PKCS#1, or SM2 with a DER ciphertext on an
// SM2 token; `out` gets the plain bytes as they are. ZIREccDeCrypt: SM2 with
// the raw C1(x||y)||C3||C2 ciphertext; `out` gets Base64.
ZIR_API bool ZIRDecDataPriKey(const std::string& cipher, std::string& out);
ZIR_API bool ZIREccDeCrypt(std::string& cipher, std::string& out);
