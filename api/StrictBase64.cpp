#include "api/StrictBase64.h"

#include <array>
#include <limits>
#include <utility>

#include "core/LastError.h"

namespace zir_api {

const char kBadBase64[] = "输入数据不是有效的Base64编码";
const char kEmptyInput[] = "输入数据为空";

namespace {

// Value of each byte: 0..63 for the alphabet, then padding, white space and
// everything else.
constexpr signed char kPad = -1;
constexpr signed char kSpace = -2;
constexpr signed char kBad = -3;

constexpr std::array<signed char, 256> makeValues()
{
    std::array<signed char, 256> t{};
    for (auto& v : t)
        v = kBad;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    t['='] = kPad;
    t[' '] = t['\t'] = t['\r'] = t['\n'] = kSpace;
    return t;
}

constexpr std::array<signed char, 256> kValues = makeValues();

} // namespace

bool DecodeStrictBase64(const std::string& text, ByteArray& out)
{
    if (text.size() / 4 * 3 + 3 > static_cast<size_t>(std::numeric_limits<int>::max()))
        return false; // more than a ByteArray holds
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    // Whole groups write three bytes each, a padded last group at most two.
    ByteArray bytes;
    bytes.resize(static_cast<int>(text.size() / 4 * 3 + 3));
    unsigned char* o = bytes.data();
    unsigned group = 0; // bits of the current group
    int filled = 0;     // characters in the current group
    int padding = 0;    // "=" seen; only white space and "=" may follow one
    for (;;) {
        // The bulk of any text: runs of whole groups of four alphabet
        // characters, taken four at a time.
        if (filled == 0 && padding == 0) {
            while (end - p >= 4) {
                const int a = kValues[p[0]], b = kValues[p[1]], c = kValues[p[2]], d = kValues[p[3]];
                if ((a | b | c | d) < 0)
                    break;
                const unsigned g = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
                o[0] = static_cast<unsigned char>(g >> 16);
                o[1] = static_cast<unsigned char>(g >> 8);
                o[2] = static_cast<unsigned char>(g);
                o += 3;
                p += 4;
            }
        }
        if (p == end)
            break;
        // One character at a time around white space, padding and errors.
        const int v = kValues[*p++];
        if (v == kSpace)
            continue;
        if (v == kBad)
            return false;
        if (v == kPad) {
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
            o[0] = static_cast<unsigned char>(group >> 16);
            o[1] = static_cast<unsigned char>(group >> 8);
            o[2] = static_cast<unsigned char>(group);
            o += 3;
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
        *o++ = static_cast<unsigned char>(group >> 4);
        break;
    case 3: // two bytes; the last 2 bits must be zero
        if (!padding || (group & 0x3))
            return false;
        *o++ = static_cast<unsigned char>(group >> 10);
        *o++ = static_cast<unsigned char>(group >> 2);
        break;
    default: // a single character cannot hold a byte
        return false;
    }
    bytes.resize(static_cast<int>(o - bytes.data()));
    out = std::move(bytes);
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
