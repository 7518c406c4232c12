/*
 * Hex conversion for byte buffers: toHex writes two lower-case digits per byte, high nibble first,
 * and fromHex reverses it, accepting either case.
 */
#include "softshe/common/Secure.h"

namespace softshe {

std::string toHex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 0x0f]);
    }
    return out;
}

bool fromHex(const std::string& text, Bytes& out)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // Odd lengths fail before anything is decoded, and out is assigned only at the end, so on any
    // failure it keeps its old contents; "A5" gives the byte 0xa5, while "a5F" fails.
    if (text.size() % 2)
        return false;
    Bytes bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    out = std::move(bytes);
    return true;
}

} // namespace softshe
