// Encryption helpers: AES-128 with a random key, RSA encryption to a
// certificate, and decryption with the current token's key.
#pragma once

#include <string>

#include "zir_export.h"

// Returns true with 16 random bytes (Base64) in key.
ZIR_API bool ZIRGenRandomKey(std::string& key);
// Returns true with the AES-128-ECB ciphertext (zero padding, Base64) of data in out.
ZIR_API bool ZIRSymEncData(const std::string& data, const std::string& key, std::string& out);
// Returns true with the decrypted bytes (padding zeros kept) in out.
ZIR_API bool ZIRSymDecData(const std::string& cipher, const std::string& key, std::string& out);
// Returns true when outPath holds inPath encrypted (encrypt 1) or decrypted (0), AES-128-ECB with PKCS#7 padding.
ZIR_API bool ZIRSymEncFile(const std::string& inPath, const std::string& outPath, const std::string& key,
                           int encrypt);
// Returns true with the RSA PKCS#1 v1.5 ciphertext (Base64) of data to cert (Base64 DER, RSA) in out.
ZIR_API bool ZIREncDataPubKey(const std::string& data, const std::string& cert, std::string& out);
// Decryption with the current token's encryption key (token present, PIN
// verified). ZIRDecDataPriKey: RSA PKCS#1, or SM2 with a DER ciphertext on an
// SM2 token; `out` gets the plain bytes as they are. ZIREccDeCrypt: SM2 with
// the raw C1(x||y)||C3||C2 ciphertext; `out` gets Base64.
// Returns true with the plain bytes, as they are, in out.
ZIR_API bool ZIRDecDataPriKey(const std::string& cipher, std::string& out);
// Returns true with the plain bytes (Base64) in out.
ZIR_API bool ZIREccDeCrypt(std::string& cipher, std::string& out);
