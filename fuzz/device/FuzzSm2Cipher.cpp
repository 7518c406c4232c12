// The SM2 ciphertext decoders on arbitrary bytes. The DER decoder is strict,
// so what it accepts is the one canonical encoding of what it decoded: the
// blob encoded again must give the input back. Both forms must describe C2
// exactly as long as the blob holds it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/Sm2CipherBlob.h"
#include "device/skf/SkfTypes.h"

namespace {

void derLength(std::string& out, size_t n)
{
    if (n < 0x80) {
        out.push_back(static_cast<char>(n));
        return;
    }
    std::string bytes;
    for (; n; n >>= 8)
        bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(0x80 | bytes.size()));
    out += bytes;
}

void derElement(std::string& out, unsigned char tag, const std::string& content)
{
    out.push_back(static_cast<char>(tag));
    derLength(out, content.size());
    out += content;
}

// The shortest non-negative INTEGER content of a big-endian field.
std::string integerContent(const unsigned char* field, size_t len)
{
    size_t i = 0;
    while (i + 1 < len && field[i] == 0)
        ++i;
    std::string v(reinterpret_cast<const char*>(field + i), len - i);
    if (static_cast<unsigned char>(v[0]) & 0x80)
        v.insert(v.begin(), '\0');
    return v;
}

std::string reencode(const std::vector<unsigned char>& bytes)
{
    const auto* blob = reinterpret_cast<const ECCCIPHERBLOB*>(bytes.data());
    std::string seq;
    derElement(seq, 0x02, integerContent(blob->XCoordinate, sizeof blob->XCoordinate));
    derElement(seq, 0x02, integerContent(blob->YCoordinate, sizeof blob->YCoordinate));
    derElement(seq, 0x04, std::string(reinterpret_cast<const char*>(blob->HASH), sizeof blob->HASH));
    derElement(seq, 0x04,
               std::string(reinterpret_cast<const char*>(bytes.data() + offsetof(ECCCIPHERBLOB, Cipher)),
                           blob->CipherLen));
    std::string out;
    derElement(out, 0x30, seq);
    return out;
}

void checkShape(const std::vector<unsigned char>& bytes)
{
    const auto* blob = reinterpret_cast<const ECCCIPHERBLOB*>(bytes.data());
    if (blob->CipherLen == 0 || bytes.size() != offsetof(ECCCIPHERBLOB, Cipher) + blob->CipherLen)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ByteArray in(data, static_cast<unsigned long>(size));
    std::vector<unsigned char> blob;
    if (sm2cipher::BlobFromRaw(in, blob) == sm2cipher::Outcome::kOk) {
        checkShape(blob);
        if (std::memcmp(blob.data() + offsetof(ECCCIPHERBLOB, Cipher), data + 96, size - 96) != 0)
            std::abort();
    }
    blob.clear();
    if (sm2cipher::BlobFromDer(in, blob) == sm2cipher::Outcome::kOk) {
        checkShape(blob);
        if (reencode(blob) != in.toString())
            std::abort();
    }
    return 0;
}
