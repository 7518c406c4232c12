// Signing with the current token (seal signatures, digests, data, PKCS#7,
// SM2 signed messages, raw private-key operation) and two verifications that
// need no token. Binary values travel as Base64 text; outputs are written only
// on success. None of these functions throws to the caller.
#pragma once

#include <string>

#include "zir_export.h"

// Returns true with the DER SM2 signature (Base64) over data (Base64), SM3 with the default id, in signature.
ZIR_API bool ZIRSignSeal(std::string data, std::string& signature);
// Returns true with a detached PKCS#7 over the SHA-256 digest (RSA) or an SM2 signed message over the bytes (SM2), Base64.
ZIR_API bool ZIRSignDigest(std::string& digest, std::string& signature);
// Returns true with the raw RSA PKCS#1 signature (Base64) over SHA-256 of data (bytes as given), after pin verifies again.
ZIR_API bool ZIRSignData(std::string& data, std::string pin, std::string& signature);
// Returns true with RSA PKCS#7 signed data (Base64 DER; no content when detached is not 0; time-stamped when the service answers).
ZIR_API bool ZIRSignP7(const std::string& data, std::string& signature, int detached);
// Returns true with an SM2 signed message (Base64 DER) over the SM3 digest (Base64) in signature.
ZIR_API bool ZIRSignSM2Digest(std::string digest, std::string& signature);
// Returns true with the raw RSA private-key operation on data (Base64) in result.
ZIR_API bool ZIREncryptDataByPrivKey(std::string& data, std::string& result);
// Returns true when every signer of the SM2 message verifies over digest; signerCert gets the signer's certificate (Base64).
ZIR_API bool ZIRVerifySM2Digest(std::string digest, std::string signature, std::string& signerCert);
// Returns true when a signer of the PKCS#7 verifies over data (or its own content); extra is not used.
ZIR_API bool ZIRVerifySignData(const std::string& data, const std::string& signature, const std::string& extra);
