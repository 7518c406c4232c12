/*
 * Maps dotted signature-algorithm OIDs to display names in a function-local static. It is built
 * once on first call and never changed, so every caller shares one read-only map. Some names
 * belong to two OIDs.
 */
#include "cert/SignatureAlgorithms.h"

const std::map<std::string, std::string>& SignatureAlgorithmNames()
{
    static const std::map<std::string, std::string> names = {
        {"1.2.840.113549.1.1.5", "sha1RSA"},
        {"1.2.840.10040.4.3", "sha1DSA"},
        {"1.3.14.3.2.29", "sha1RSA"},
        {"1.3.14.3.2.15", "shaRSA"},
        {"1.3.14.3.2.13", "sha1DSA"},
        {"1.2.840.113549.1.1.11", "sha256RSA"},
        {"1.2.840.113549.1.1.12", "sha384RSA"},
        {"1.2.840.113549.1.1.13", "sha512RSA"},
        {"1.2.840.10045.4.1", "sha1ECDSA"},
        {"1.2.840.10045.4.3.2", "sha256ECDSA"},
        {"1.2.840.10045.4.3.3", "sha384ECDSA"},
        {"1.2.840.10045.4.3.4", "sha512ECDSA"},
        {"1.3.14.3.2.27", "dsaSHA1"},
        {"1.2.156.10197.1.501", "SM2"},
    };
    return names;
}
