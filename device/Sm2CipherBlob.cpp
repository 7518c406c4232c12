#include "device/Sm2CipherBlob.h"

#include <openssl/asn1.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "device/skf/SkfTypes.h"

namespace sm2cipher {
namespace {

constexpr size_t kCoordLen = 32;   // SM2 coordinates
constexpr size_t kHashLen = 32;    // C3 (SM3)
constexpr size_t kRawHead = 2 * kCoordLen + kHashLen;

// A zeroed blob with room for `cipherLen` bytes of C2.
std::vector<unsigned char> newBlob(size_t cipherLen)
{
    return std::vector<unsigned char>(offsetof(ECCCIPHERBLOB, Cipher) + std::max<size_t>(cipherLen, 1), 0);
}

void fill(std::vector<unsigned char>& bytes, const unsigned char* x, size_t xLen, const unsigned char* y,
          size_t yLen, const unsigned char* hash, const unsigned char* c2, size_t c2Len)
{
    bytes = newBlob(c2Len);
    auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(bytes.data());
    std::memcpy(blob->XCoordinate + sizeof blob->XCoordinate - xLen, x, xLen);
    std::memcpy(blob->YCoordinate + sizeof blob->YCoordinate - yLen, y, yLen);
    std::memcpy(blob->HASH, hash, kHashLen);
    blob->CipherLen = static_cast<ULONG>(c2Len);
    std::memcpy(bytes.data() + offsetof(ECCCIPHERBLOB, Cipher), c2, c2Len);
}

// DER writes every length in the fewest octets: short form below 128, else
// 0x80 | n followed by n octets without a leading zero. `header` is the
// number of octets before the content (one tag octet and the length).
bool minimalLength(long header, long len)
{
    long octets = 0;
    for (long v = len; v > 0; v >>= 8)
        ++octets;
    return header == 1 + (len < 0x80 ? 1 : 1 + octets);
}

struct Element {
    const unsigned char* content = nullptr;
    size_t length = 0;
};

// One primitive, definite-length DER element of the expected universal tag
// at p, within end.
bool readElement(const unsigned char*& p, const unsigned char* end, int wantTag, Element& e)
{
    long len = 0;
    int tag = 0, cls = 0;
    const unsigned char* q = p;
    int ret = ASN1_get_object(&q, &len, &tag, &cls, end - p);
    if (ret != 0 || cls != V_ASN1_UNIVERSAL || tag != wantTag || len < 0 || len > end - q ||
        !minimalLength(q - p, len))
        return false;
    e.content = q;
    e.length = static_cast<size_t>(len);
    p = q + len;
    return true;
}

// A canonical non-negative INTEGER of at most 32 value bytes; the sign byte
// is dropped.
bool coordinate(Element& e)
{
    if (e.length == 0 || (e.content[0] & 0x80))
        return false;
    if (e.length > 1 && e.content[0] == 0) {
        if (!(e.content[1] & 0x80))
            return false;  // a zero byte that is not a sign byte
        ++e.content;
        --e.length;
    }
    return e.length <= kCoordLen;
}

} // namespace

Outcome BlobFromRaw(const ByteArray& raw, std::vector<unsigned char>& blob)
{
    if (raw.length() <= static_cast<int>(kRawHead))
        return Outcome::kBadLength;
    const unsigned char* p = raw.data();
    fill(blob, p, kCoordLen, p + kCoordLen, kCoordLen, p + 2 * kCoordLen, p + kRawHead,
         static_cast<size_t>(raw.length()) - kRawHead);
    return Outcome::kOk;
}

Outcome BlobFromDer(const ByteArray& der, std::vector<unsigned char>& blob)
{
    // Tags and lengths of the four fields plus a hash and one C2 byte can
    // never fit in fewer bytes than the raw head.
    if (der.length() <= static_cast<int>(kRawHead))
        return Outcome::kBadLength;
    const unsigned char* p = der.data();
    const unsigned char* end = p + der.length();
    long len = 0;
    int tag = 0, cls = 0;
    int ret = ASN1_get_object(&p, &len, &tag, &cls, end - p);
    if (ret != V_ASN1_CONSTRUCTED || cls != V_ASN1_UNIVERSAL || tag != V_ASN1_SEQUENCE || len != end - p ||
        !minimalLength(p - der.data(), len))
        return Outcome::kBadEncoding;
    Element x, y, hash, c2;
    if (!readElement(p, end, V_ASN1_INTEGER, x) || !readElement(p, end, V_ASN1_INTEGER, y) ||
        !readElement(p, end, V_ASN1_OCTET_STRING, hash) || !readElement(p, end, V_ASN1_OCTET_STRING, c2) ||
        p != end || !coordinate(x) || !coordinate(y) || hash.length != kHashLen || c2.length == 0)
        return Outcome::kBadEncoding;
    fill(blob, x.content, x.length, y.content, y.length, hash.content, c2.content, c2.length);
    return Outcome::kOk;
}

} // namespace sm2cipher
