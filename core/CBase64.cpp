#include "core/CBase64.h"

#include <array>
#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for alphabet characters, 64 for '=', 0xFF for anything to skip.
constexpr unsigned char kSkip = 0xFF;
constexpr unsigned char kPad = 64;

std::array<unsigned char, 256> makeDecodeTable()
{
    std::array<unsigned char, 256> t{};
    t.fill(kSkip);
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    t['='] = kPad;
    return t;
}

const std::array<unsigned char, 256> kDecode = makeDecodeTable();

unsigned long encodedLength(unsigned long n) { return 4 * ((n + 2) / 3); }

} // namespace

bool CBase64::Base64_Encode(const unsigned char* in, unsigned long inLen, unsigned char* out,
                            unsigned long* outLen)
{
    if (!out || !outLen || *outLen == 0 || *outLen < encodedLength(inLen) + 1)
        return false;
    if (inLen > 0 && !in)
        return false;
    unsigned long o = 0, i = 0;
    for (; i + 3 <= inLen; i += 3) {
        unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    unsigned long rest = inLen - i;
    if (rest > 0) {
        unsigned v = in[i] << 16;
        if (rest == 2)
            v |= in[i + 1] << 8;
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    out[o] = 0;
    *outLen = o;
    return true;
}

bool CBase64::Base64_Decode(const unsigned char* in, unsigned long inLen, unsigned char* out,
                            unsigned long* outLen)
{
    if (!outLen)
        return false;
    if (inLen == 0) {
        *outLen = 0;
        return true;
    }
    if (!in || !out)
        return false;
    const unsigned long capacity = *outLen;
    unsigned long o = 0;
    unsigned group = 0;
    int accepted = 0;
    // Each "=" in a group means one byte fewer from that group. The count is
    // per group: padding ends one encoded block, and a following block (as in
    // concatenated Base64 texts) decodes in full again.
    int bytesInGroup = 3;
    for (unsigned long i = 0; i < inLen; ++i) {
        unsigned char v = kDecode[in[i]];
        if (v == kSkip)
            continue;
        if (v == kPad) {
            --bytesInGroup;
            v = 0;
        }
        group = (group << 6) | v;
        if (++accepted < 4)
            continue;
        if (bytesInGroup > 0) {
            if (o + static_cast<unsigned long>(bytesInGroup) > capacity)
                return false;
            const unsigned char bytes[3] = {static_cast<unsigned char>(group >> 16),
                                            static_cast<unsigned char>(group >> 8),
                                            static_cast<unsigned char>(group)};
            std::memcpy(out + o, bytes, static_cast<size_t>(bytesInGroup));
            o += static_cast<unsigned long>(bytesInGroup);
        }
        group = 0;
        accepted = 0;
        bytesInGroup = 3;
    }
    // A trailing incomplete group is dropped.
    *outLen = o;
    return true;
}

std::string CBase64::Encode(const ByteArray& in)
{
    if (in.IsEmpty())
        return std::string();
    unsigned long outLen = encodedLength(static_cast<unsigned long>(in.length())) + 1;
    std::string out(outLen, '\0');
    if (!Base64_Encode(in.data(), static_cast<unsigned long>(in.length()),
                       reinterpret_cast<unsigned char*>(&out[0]), &outLen))
        return std::string();
    out.resize(outLen);
    return out;
}

std::string CBase64::Encode(const std::string& in)
{
    return Encode(ByteArray(in.data(), static_cast<int>(in.size())));
}

ByteArray CBase64::Decode(const char* in)
{
    return in ? Decode(std::string(in)) : ByteArray();
}

ByteArray CBase64::Decode(const std::string& in)
{
    if (in.empty())
        return ByteArray();
    ByteArray out;
    out.resize(static_cast<int>(in.size()));
    unsigned long outLen = in.size();
    if (!Base64_Decode(reinterpret_cast<const unsigned char*>(in.data()), in.size(), out.data(), &outLen))
        return ByteArray();
    out.resize(static_cast<int>(outLen));
    return out;
}
