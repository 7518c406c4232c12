// The SM2 ciphertext decoders: a caller's ciphertext becomes the SKF blob
// only when it is exactly one canonical encoding; anything else is refused
// before the token is asked (and says whether it was too short or malformed).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "device/Sm2CipherBlob.h"
#include "device/skf/SkfTypes.h"

using sm2cipher::Outcome;

namespace {

std::string element(char tag, const std::string& content)
{
    // Short-form length below 0x80, otherwise 0x81 and one length byte, so contents of at most 255
    // bytes are encoded correctly.
    std::string out(1, tag);
    if (content.size() < 0x80) {
        out.push_back(static_cast<char>(content.size()));
    } else {
        out.push_back('\x81');
        out.push_back(static_cast<char>(content.size()));
    }
    return out + content;
}

struct Fields {
    // The defaults form one canonical ciphertext: x has its top bit set and needs a 00 sign byte
    // (33 content bytes), y's top byte 0x22 needs none, and the hash is 32 bytes. With the 10-byte
    // C2 the contents come to 35+34+34+12 = 115 bytes, so the SEQUENCE length also fits one byte.
    std::string x = std::string("\x00\x9a", 2) + std::string(31, '\x11');  // top bit set: a sign byte first
    std::string y = std::string(32, '\x22');
    std::string hash = std::string(32, '\x33');
    std::string c2 = "ciphertext";
    std::string der() const
    {
        return element('\x30', element('\x02', x) + element('\x02', y) + element('\x04', hash) +
                                   element('\x04', c2));
    }
};

Outcome fromDer(const std::string& der, std::vector<unsigned char>& blob)
{
    return sm2cipher::BlobFromDer(ByteArray(der), blob);
}

TEST(Sm2CipherBlob, CanonicalDerFillsTheBlob)
{
    Fields f;
    std::vector<unsigned char> bytes;
    ASSERT_EQ(fromDer(f.der(), bytes), Outcome::kOk);
    const auto* blob = reinterpret_cast<const ECCCIPHERBLOB*>(bytes.data());
    // Both coordinate fields are 64 bytes wide: the 32-byte value sits right-aligned after 32 zero
    // bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob->XCoordinate), 64),
              std::string(32, '\0') + f.x.substr(1)) << "x right-aligned, sign byte dropped";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob->YCoordinate) + 32, 32), f.y);
    EXPECT_EQ(blob->CipherLen, f.c2.size());
    // The blob is the fixed part up to Cipher followed by exactly the C2 bytes.
    EXPECT_EQ(bytes.size(), offsetof(ECCCIPHERBLOB, Cipher) + f.c2.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + offsetof(ECCCIPHERBLOB, Cipher)), f.c2.size()),
              f.c2);
}

TEST(Sm2CipherBlob, AnythingButOneCanonicalEncodingIsRefused)
{
    struct Case {
        const char* why;
        std::string der;
        Outcome expected;
    };
    auto with = [](auto edit) {
        Fields f;
        edit(f);
        return f.der();
    };
    const std::string good = Fields().der();
    std::string longForm = good;  // SEQUENCE length written in two octets
    // 0x81 followed by the same length byte is a valid BER length but not the minimal DER one.
    longForm.replace(1, 1, std::string("\x81") + good[1]);
    std::string longElement = Fields().der();
    const std::string y = element('\x02', Fields().y);
    // y's tag and length 02 20 become 02 81 20, and the SEQUENCE length grows by one to cover the
    // extra byte, so the only fault left is the non-minimal INTEGER length.
    longElement.replace(longElement.find(y), 2, std::string("\x02\x81\x20", 3));
    longElement[1] = static_cast<char>(longElement[1] + 1);
    // In the empty-coordinate case the 40-byte C2 keeps the input at 114 bytes instead of 84, so
    // it is refused for its encoding rather than for its length.
    const Case cases[] = {
        {"SEQUENCE length in long form", longForm, Outcome::kBadEncoding},
        {"INTEGER length in long form", longElement, Outcome::kBadEncoding},
        {"trailing byte", good + "x", Outcome::kBadEncoding},
        {"zero byte that is no sign byte", with([](Fields& f) { f.y = std::string(1, '\0') + f.y; }), Outcome::kBadEncoding},
        {"negative coordinate", with([](Fields& f) { f.x = f.x.substr(1); }), Outcome::kBadEncoding},
        {"33-byte coordinate", with([](Fields& f) { f.y = "\x01" + f.y; }), Outcome::kBadEncoding},
        {"empty coordinate", with([](Fields& f) { f.x.clear(); f.c2 = std::string(40, 'c'); }), Outcome::kBadEncoding},
        {"31-byte hash", with([](Fields& f) { f.hash.pop_back(); f.c2 += "pad"; }), Outcome::kBadEncoding},
        {"empty C2", with([](Fields& f) { f.c2.clear(); }), Outcome::kBadEncoding},
        {"not a SEQUENCE", "\x31" + good.substr(1), Outcome::kBadEncoding},
        {"96 bytes", std::string(96, '\x30'), Outcome::kBadLength},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> blob;
        EXPECT_EQ(fromDer(c.der, blob), c.expected) << c.why;
        // A refused input must leave the output blob empty.
        EXPECT_TRUE(c.expected == Outcome::kOk || blob.empty()) << c.why;
    }
}

TEST(Sm2CipherBlob, RawFormNeedsAtLeastOneByteOfC2)
{
    std::vector<unsigned char> blob;
    // 96 bytes alone are refused as too short; one more byte is accepted and becomes a one-byte
    // C2.
    EXPECT_EQ(sm2cipher::BlobFromRaw(ByteArray(std::string(96, 'r')), blob), Outcome::kBadLength);
    ASSERT_EQ(sm2cipher::BlobFromRaw(ByteArray(std::string(96, 'r') + "c"), blob), Outcome::kOk);
    EXPECT_EQ(reinterpret_cast<const ECCCIPHERBLOB*>(blob.data())->CipherLen, 1u);
}

} // namespace
