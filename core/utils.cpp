/*
 * Shared helpers: string splitting, hex encoding and parsing, MD5, SHA-1 and HMAC-SHA256 hex
 * digests, random identifiers, a UTF-8 prefix check, case-insensitive comparison, ASN.1 string
 * copying, DER certificate parsing, and SM2 verification over SM3 with a fixed signer id. The
 * digest helpers return an empty string on failure.
 */
#include "core/utils.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdint>
#include <cstring>

#include "core/OsslPtr.h"

const char kSm2DefaultId[] = "1234567812345678";

std::vector<std::string> SplitString(const std::string& s, const std::string& delim)
{
    std::vector<std::string> out;
    // An empty delimiter, or one that does not occur, gives the whole input as one item, so ""
    // gives one empty item.
    if (delim.empty() || s.find(delim) == std::string::npos) {
        out.push_back(s);
        return out;
    }
    size_t start = 0;
    for (;;) {
        size_t pos = s.find(delim, start);
        if (pos == std::string::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        // Adjacent delimiters give empty items: "a,,b" gives "a", "" and "b", and a trailing
        // delimiter gives a trailing empty item.
        out.push_back(s.substr(start, pos - start));
        start = pos + delim.size();
    }
}

// Text is UTF-8 throughout, so the conversions are identities.
std::string String_To_UTF8(const std::string& s) { return s; }
std::string UTF8_To_string(const std::string& s) { return s; }
std::string transCoding(std::string s) { return s; }
std::string StringToWString(const std::string&) { return std::string(); }
std::string WStringToString(std::wstring) { return std::string(); }

std::string ToHex(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    // Each byte becomes two lowercase digits, high nibble first: 0x3A gives "3a".
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

int HexToString(unsigned char* in, int n, char* out, int outSize)
{
    if (!in || !out || n < 1 || outSize < 2)
        return 0;
    int written = 0;
    // Each step needs room for two digits plus the terminator snprintf writes, so outSize 7 holds
    // 3 bytes ("aabbcc") and the function returns 6.
    for (int i = 0; i < n && written + 3 <= outSize; ++i) {
        std::snprintf(out + written, 3, "%02x", in[i]);
        written += 2;
    }
    return written;
}

std::string bytestohexstring(char* in, int n)
{
    if (!in || n < 1)
        return std::string();
    return ToHex(reinterpret_cast<unsigned char*>(in), static_cast<size_t>(n));
}

int getIndexOfSigns(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

int hexToDec(char* s)
{
    if (!s)
        return 0;
    int value = 0;
    // Accumulates in base 16 from left to right: "1F" gives 1*16+15 = 31.
    for (; *s; ++s)
        value = value * 16 + getIndexOfSigns(*s);
    return value;
}

namespace {
std::string digestHex(const EVP_MD* md, const ByteArray& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(data.data(), static_cast<size_t>(data.length()), out, &len, md, nullptr))
        return std::string();
    return ToHex(out, len);
}
} // namespace

std::string md5(ByteArray data) { return digestHex(EVP_md5(), data); }
std::string sha1(ByteArray data) { return digestHex(EVP_sha1(), data); }

std::string HMACSha256(const std::string& data, const std::string& key)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    static const unsigned char empty = 0;
    // An empty key still passes a valid pointer, with length 0.
    const unsigned char* k = key.empty() ? &empty : reinterpret_cast<const unsigned char*>(key.data());
    if (!HMAC(EVP_sha256(), k, static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len))
        return std::string();
    return ToHex(out, len);
}

std::string createUuid()
{
    // Identifiers end up as request nonces: they come from the OpenSSL random
    // generator, never from a clock-seeded one that an observer can replay.
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return std::string();
    // Packs the 8 random bytes big-endian into one 64-bit value, printed as lowercase hex without
    // leading zeros, so the id has 1 to 16 digits.
    uint64_t value = 0;
    for (unsigned char b : bytes)
        value = (value << 8) | b;
    OPENSSL_cleanse(bytes, sizeof bytes);
    char buf[17];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
    return buf;
}

bool is_utf8_string(char* s, int n)
{
    if (!s || n < 1)
        return true;
    // Only the first 20 bytes are checked, and a multi-byte sequence cut off by that limit or by
    // the end of the input counts as valid.
    const int limit = n < 20 ? n : 20;
    int pending = 0;
    for (int i = 0; i < limit; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (pending > 0) {
            if ((c & 0xC0) != 0x80)
                return false;
            --pending;
            continue;
        }
        if (c < 0x80)
            continue;
        // Lead bytes of 2- to 6-byte sequences set how many 10xxxxxx continuation bytes must
        // follow; a stray continuation byte, 0xFE or 0xFF returns false.
        if ((c & 0xE0) == 0xC0) pending = 1;
        else if ((c & 0xF0) == 0xE0) pending = 2;
        else if ((c & 0xF8) == 0xF0) pending = 3;
        else if ((c & 0xFC) == 0xF8) pending = 4;
        else if ((c & 0xFE) == 0xFC) pending = 5;
        else return false;
    }
    return true;
}

int my_stricmp(const char* a, const char* b)
{
    // Folds only ASCII A-Z; the result's sign orders the strings like strcmp on the folded bytes,
    // stopping at the first difference or at the shared terminator.
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
    for (;; ++a, ++b) {
        int ca = fold(static_cast<unsigned char>(*a));
        int cb = fold(static_cast<unsigned char>(*b));
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

void parseAsnString(ASN1_STRING* s, char* out, int* outLen)
{
    if (!s || !out || !outLen)
        return;
    const int type = ASN1_STRING_type(s);
    // UTF8String content is copied as it is, with no terminator added; out must hold the string's
    // full length.
    if (type == V_ASN1_UTF8STRING) {
        *outLen = ASN1_STRING_length(s);
        std::memcpy(out, ASN1_STRING_get0_data(s), static_cast<size_t>(*outLen));
    } else if (type == V_ASN1_BMPSTRING) {
        unsigned char* utf8 = nullptr;
        // A BMPString is converted to UTF-8 in a buffer OpenSSL allocates, which is freed after
        // the copy; if the conversion fails, outLen is 0.
        int len = ASN1_STRING_to_UTF8(&utf8, s);
        if (len < 0) {
            *outLen = 0;
            return;
        }
        std::memcpy(out, utf8, static_cast<size_t>(len));
        *outLen = len;
        OPENSSL_free(utf8);
    } else {
        // Other string types hold single-byte text; stop at the first zero
        // and never read past the string's own length.
        const unsigned char* d = ASN1_STRING_get0_data(s);
        int len = 0;
        while (len < ASN1_STRING_length(s) && d[len])
            ++len;
        std::memcpy(out, d, static_cast<size_t>(len));
        *outLen = len;
    }
}

X509* parse_certdata(unsigned char* der, long len)
{
    if (!der || len <= 0)
        return nullptr;
    const unsigned char* p = der;
    X509Ptr cert(d2i_X509(nullptr, &p, len));
    // Trailing bytes after the certificate mean the input is not one certificate.
    if (!cert || p != der + len)
        return nullptr;
    // The caller owns the returned certificate and frees it with X509_free.
    return cert.release();
}

bool VerifySigndata(ByteArray& data, EVP_PKEY* key, ByteArray& signature)
{
    if (!key || signature.IsEmpty())
        return false;
    // The digest context borrows pctx: declare pctx first so it outlives md.
    EvpPkeyCtxPtr pctx(EVP_PKEY_CTX_new(key, nullptr));
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    if (!md || !pctx)
        return false;
    if (EVP_PKEY_CTX_set1_id(pctx.get(), kSm2DefaultId, kSm2DefaultIdLen) <= 0)
        return false;
    // Attaching pctx lets the id set above take part in the SM3 digest that the verification uses.
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    bool ok = EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key) == 1 &&
              EVP_DigestVerify(md.get(), signature.data(), static_cast<size_t>(signature.length()),
                               data.data(), static_cast<size_t>(data.length())) == 1;
    // Clears any error a failed verification left, so it does not reach the next OpenSSL call on
    // this thread; the caller gets only false.
    ERR_clear_error();
    return ok;
}
