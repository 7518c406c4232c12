#include "api/StrictBase64.h"

#include <utility>

#include "core/LastError.h"

namespace zir_api {

const char kBadBase64[] = "输入数据不是有效的Base64编码";
const char kEmptyInput[] = "输入数据为空";

namespace {

// Value of one alphabet character; -1 for padding, -2 for white space, -3
// for anything else.
int valueOf(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    if (c == '=')
        return -1;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
        return -2;
    return -3;
}

} // namespace

bool DecodeStrictBase64(const std::string& text, ByteArray& out)
{
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    unsigned group = 0; // bits of the current group
    int filled = 0;     // characters in the current group
    int padding = 0;    // "=" seen; only white space and "=" may follow one
    for (unsigned char c : text) {
        const int v = valueOf(c);
        if (v == -2)
            continue;
        if (v == -3)
            return false;
        if (v == -1) {
            // Padding completes a group that has two or three characters.
            if (filled + padding < 2)
                return false;
            if (++padding + filled > 4)
                return false;
            continue;
        }
        if (padding)
            return false;
        group = (group << 6) | static_cast<unsigned>(v);
        if (++filled == 4) {
            bytes.push_back(static_cast<char>(group >> 16));
            bytes.push_back(static_cast<char>(group >> 8));
            bytes.push_back(static_cast<char>(group));
            group = 0;
            filled = 0;
        }
    }
    if (padding && filled + padding != 4)
        return false;
    switch (filled) {
    case 0:
        break;
    case 2: // one byte; the last 4 bits must be zero
        if (!padding || (group & 0xF))
            return false;
        bytes.push_back(static_cast<char>(group >> 4));
        break;
    case 3: // two bytes; the last 2 bits must be zero
        if (!padding || (group & 0x3))
            return false;
        bytes.push_back(static_cast<char>(group >> 10));
        bytes.push_back(static_cast<char>(group >> 2));
        break;
    default: // a single character cannot hold a byte
        return false;
    }
    out = ByteArray(bytes);
    return true;
}

bool DecodeArgument(const std::string& text, ByteArray& out, bool allowEmpty)
{
    ByteArray decoded;
    if (!DecodeStrictBase64(text, decoded)) {
        g_USBLastError = kBadBase64;
        return false;
    }
    if (!allowEmpty && decoded.IsEmpty()) {
        g_USBLastError = kEmptyInput;
        return false;
    }
    out = std::move(decoded);
    return true;
}

} // namespace zir_api
