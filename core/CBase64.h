// CBase64: standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks),
// the form every binary value takes at the exported API.
#pragma once

#include <string>

#include "core/ByteArray.h"

class CBase64 {
public:
    static bool Base64_Encode(const unsigned char* in, unsigned long inLen, unsigned char* out,
                              unsigned long* outLen);
    static bool Base64_Decode(const unsigned char* in, unsigned long inLen, unsigned char* out,
                              unsigned long* outLen);
    static std::string Encode(const ByteArray& in);
    static std::string Encode(const std::string& in);
    static ByteArray Decode(const char* in);
    static ByteArray Decode(const std::string& in);
};
