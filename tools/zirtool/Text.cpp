// Base64 and wiping for zirtool (it sees only the library's exported functions).
#include "Command.h"

namespace zirtool {

std::string EncodeBase64(const std::string& in)
{
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four output characters for each started group of three bytes: 4 bytes reserve (6 / 3) * 4 =
    // 8.
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    // Only whole triples; writing i + 2 < size avoids unsigned wrap for short input: size 5
    // encodes bytes 0 to 2 here and stops at i = 3.
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                     static_cast<unsigned char>(in[i + 2]);
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    // A tail of one or two bytes pads with '=': "M" (0x4D) gives indexes 19 and 16, so "TQ==".
    if (i < in.size()) {
        const bool two = i + 1 < in.size();
        unsigned v = static_cast<unsigned char>(in[i]) << 16 | (two ? static_cast<unsigned char>(in[i + 1]) << 8 : 0);
        out += {t[v >> 18], t[(v >> 12) & 63], two ? t[(v >> 6) & 63] : '=', '='};
    }
    return out;
}

std::string DecodeBase64(const std::string& in)
{
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : in) {
        int d;
        // Characters outside the alphabet, such as newlines, are skipped; the first '=' ends
        // decoding.
        if (c >= 'A' && c <= 'Z') d = c - 'A';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
        else if (c >= '0' && c <= '9') d = c - '0' + 52;
        else if (c == '+') d = 62;
        else if (c == '/') d = 63;
        else if (c == '=') break;
        else continue;
        // A byte is emitted once 8 bits are held: "TQ" gives v = 19 * 64 + 16 = 1232 and (1232 >>
        // 4) & 0xFF = 77, 'M'; leftover bits under 8 are dropped.
        v = (v << 6) | static_cast<unsigned>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xFF);
        }
    }
    return out;
}

void WipeText(std::string& s)
{
    // Stores go through a volatile pointer so they are not dropped as dead before clear; an empty
    // string gives null, but the loop then never runs.
    volatile char* p = s.empty() ? nullptr : &s[0];
    for (size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
    s.clear();
}

} // namespace zirtool
