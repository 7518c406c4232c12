// The signing part of the demo session: a file signed as PKCS#7 with a
// time-stamp (RSA token) and as an SM2 signed message (SM2 token), every
// signature verified by the library and by the openssl command line, data
// encrypted to the certificates and decrypted on the tokens.
#pragma once

#include <string>

struct SignSessionTokens {
    std::string sm2Id;        // device id of the SM2 token (current on entry, PIN verified)
    std::string rsaId;        // device id of the RSA token
    std::string pin;
    std::string workDir;      // scratch folder for files handed to openssl
    std::string sm2EncCert;   // PEM encryption certificate of the SM2 token
    std::string rsaEncCert;   // PEM encryption certificate of the RSA token
    std::string caFile;       // trust anchors of the time-stamp service (empty: no TSA check)
};

// Prints each step; false at the first failed step.
bool RunSignSession(const SignSessionTokens& t);
