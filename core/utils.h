// Small helpers shared across the library: splitting, hexadecimal text,
// digests and HMAC as hex, a random identifier, UTF-8 checks, ASN.1 string
// extraction, and an SM2 signature check with the default signer id.
#pragma once

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "core/ByteArray.h"

// The GM/T 0009 default SM2 signer id.
extern const char kSm2DefaultId[];
constexpr int kSm2DefaultIdLen = 16;

std::vector<std::string> SplitString(const std::string& s, const std::string& delim);
std::string String_To_UTF8(const std::string& s);
std::string UTF8_To_string(const std::string& s);
std::string transCoding(std::string s);
std::string StringToWString(const std::string& s);
std::string WStringToString(std::wstring s);
int HexToString(unsigned char* in, int n, char* out, int outSize);
std::string bytestohexstring(char* in, int n);
int getIndexOfSigns(char c);
int hexToDec(char* s);
std::string md5(ByteArray data);
std::string sha1(ByteArray data);
std::string HMACSha256(const std::string& data, const std::string& key);
std::string createUuid();
bool is_utf8_string(char* s, int n);
int my_stricmp(const char* a, const char* b);
void parseAsnString(ASN1_STRING* s, char* out, int* outLen);
X509* parse_certdata(unsigned char* der, long len);
bool VerifySigndata(ByteArray& data, EVP_PKEY* key, ByteArray& signature);

// Lower-case hex of a byte string (used for digests and logs of public values).
std::string ToHex(const unsigned char* p, size_t n);
