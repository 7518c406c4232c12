#include "core/CBase64.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for alphabet characters, 64 for '=', 0xFF for anything to skip.
constexpr unsigned char kSkip = 0xFF;
constexpr unsigned char kPad = 64;

// The tables are built at compile time: other modules' static initialisers
// may encode or decode before this file's dynamic initialisers would run.
constexpr std::array<unsigned char, 256> makeDecodeTable()
{
    std::array<unsigned char, 256> t{};
    for (auto& v : t)
        v = kSkip;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    t['='] = kPad;
    return t;
}

constexpr std::array<unsigned char, 256> kDecode = makeDecodeTable();

// Two output characters per 12 input bits: half the table look-ups of the
// one-character-per-6-bits form.
struct CharPair {
    char c[2];
};

constexpr std::array<CharPair, 4096> makePairTable()
{
    std::array<CharPair, 4096> t{};
    for (int v = 0; v < 4096; ++v) {
        t[v].c[0] = kAlphabet[v >> 6];
        t[v].c[1] = kAlphabet[v & 63];
    }
    return t;
}

constexpr std::array<CharPair, 4096> kPairs = makePairTable();

// Encodes whole 3-byte groups and the padded tail; `out` has room for
// encodedLength(inLen) characters. Returns the number written.
unsigned long encodeInto(const unsigned char* in, unsigned long inLen, unsigned char* out)
{
    unsigned long o = 0, i = 0;
    for (; i + 3 <= inLen; i += 3, o += 4) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        std::memcpy(out + o, kPairs[v >> 12].c, 2);
        std::memcpy(out + o + 2, kPairs[v & 0xFFF].c, 2);
    }
    const unsigned long rest = inLen - i;
    if (rest > 0) {
        unsigned v = unsigned(in[i]) << 16;
        if (rest == 2)
            v |= unsigned(in[i + 1]) << 8;
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return o;
}

unsigned long encodedLength(unsigned long n) { return 4 * ((n + 2) / 3); }

} // namespace

bool CBase64::Base64_Encode(const unsigned char* in, unsigned long inLen, unsigned char* out,
                            unsigned long* outLen)
{
    if (!out || !outLen || *outLen == 0 || *outLen < encodedLength(inLen) + 1)
        return false;
    if (inLen > 0 && !in)
        return false;
    const unsigned long o = encodeInto(in, inLen, out);
    out[o] = 0;
    *outLen = o;
    return true;
}

namespace {

// The fast path of decoding: runs of four alphabet characters at a group
// boundary, as long as input and output both have room. Moves i and o past
// what it decoded; stops at anything else (padding, skipped characters).
void decodeFullGroups(const unsigned char* in, unsigned long inLen, unsigned long& i, unsigned char* out,
                      unsigned long capacity, unsigned long& o)
{
    unsigned long groups = std::min((inLen - i) / 4, (capacity - o) / 3);
    for (; groups > 0; --groups, i += 4, o += 3) {
        const unsigned a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]], d = kDecode[in[i + 3]];
        if ((a | b | c | d) & 0xC0)
            break;
        const unsigned g = (a << 18) | (b << 12) | (c << 6) | d;
        out[o] = static_cast<unsigned char>(g >> 16);
        out[o + 1] = static_cast<unsigned char>(g >> 8);
        out[o + 2] = static_cast<unsigned char>(g);
    }
}

// One group of four characters being read one by one. Each "=" in a group
// means one byte fewer from that group. The count is per group: padding ends
// one encoded block, and a following block (as in concatenated Base64 texts)
// decodes in full again.
struct Group {
    unsigned bits = 0;
    int accepted = 0;
    int bytes = 3;

    // Takes one decoded character; true when the group is complete.
    bool take(unsigned char v)
    {
        if (v == kPad) {
            --bytes;
            v = 0;
        }
        bits = (bits << 6) | v;
        return ++accepted == 4;
    }
    // Writes the complete group's bytes; false when they do not fit.
    bool emit(unsigned char* out, unsigned long capacity, unsigned long& o)
    {
        if (bytes > 0) {
            if (o + static_cast<unsigned long>(bytes) > capacity)
                return false;
            const unsigned char decoded[3] = {static_cast<unsigned char>(bits >> 16),
                                              static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
            std::memcpy(out + o, decoded, static_cast<size_t>(bytes));
            o += static_cast<unsigned long>(bytes);
        }
        *this = Group();
        return true;
    }
};

} // namespace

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
    Group group;
    for (unsigned long i = 0; i < inLen; ++i) {
        if (group.accepted == 0) {
            decodeFullGroups(in, inLen, i, out, capacity, o);
            if (i >= inLen)
                break;
        }
        const unsigned char v = kDecode[in[i]];
        if (v == kSkip)
            continue;
        if (group.take(v) && !group.emit(out, capacity, o))
            return false;
    }
    // A trailing incomplete group is dropped.
    *outLen = o;
    return true;
}

namespace {
std::string encodeToString(const unsigned char* in, unsigned long n)
{
    if (n == 0)
        return std::string();
    std::string out(encodedLength(n), '\0');
    out.resize(encodeInto(in, n, reinterpret_cast<unsigned char*>(&out[0])));
    return out;
}
} // namespace

std::string CBase64::Encode(const ByteArray& in)
{
    return encodeToString(in.data(), static_cast<unsigned long>(in.length()));
}

std::string CBase64::Encode(const std::string& in)
{
    return encodeToString(reinterpret_cast<const unsigned char*>(in.data()), in.size());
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
