// Creating the token: the checks and the write shared by `init` and
// `make-test-token`, and the person-data extensions of the test certificates.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace softshe::cli {

constexpr const char* kPersonCodeOid = "1.2.156.112570.11.210";
constexpr const char* kOrgCodeOid = "1.2.156.10260.4.1.2";
constexpr const char* kDefaultPin = "36925814";

// Checks that key (RSA 1024-4096 or SM2) belongs to cert and the stamp fits,
// seals the key under pin and writes the token into the store at root
// (which must not hold one yet). Empty on success, else the reason.
std::string saveToken(const std::string& root, X509* cert, EVP_PKEY* key, const std::string& pin,
                      const std::string& stamp);

} // namespace softshe::cli
