// Display names of certificate signature algorithms ("sha256RSA", "SM2"),
// keyed by the algorithm's dotted OID, as CertInfo reports them.
#pragma once

#include <map>
#include <string>

const std::map<std::string, std::string>& SignatureAlgorithmNames();
