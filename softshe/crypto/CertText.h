// Texts of a certificate as the middleware answers them: numbered detail
// items and extension values by OID. The numbering is part of the interface
// (softshe/README.md):
//    1 version ("V1", "V2", "V3")        10 subject state or province
//    2 serial number (upper-case hex)    11 subject locality
//    3 signature algorithm name          12 subject organisation
//    4 issuer (one line, RFC 2253)       13 subject organisational unit
//    5 validity start (YYYYMMDDhhmmssZ)  14 subject e-mail address
//    6 validity end (YYYYMMDDhhmmssZ)    15 issuer common name
//    7 subject (one line, RFC 2253)      16 issuer organisation
//    8 public-key algorithm ("RSA", "SM2") 17 subject common name
//    9 subject country
// A name attribute the certificate lacks gives an empty text; every text is
// UTF-8.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <string>

#include "softshe/common/Ossl.h"

namespace softshe {

// Strict DER X.509: the whole input and nothing after it; null otherwise.
X509Ptr certFromDer(const uint8_t* der, size_t length);

// False for an item number outside the table.
bool certDetail(X509* cert, uint16_t item, std::string& text);

enum class ExtResult { Ok, NotFound, BadOid };
// The value of the extension with the dotted OID: its text when the value is
// a DER UTF8String, PrintableString or IA5String (and nothing else), else the
// lower-case hex of the value's bytes.
ExtResult extensionValue(X509* cert, const std::string& oid, std::string& text);

} // namespace softshe
