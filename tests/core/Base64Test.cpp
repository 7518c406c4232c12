/*
 * Tests CBase64 from the outside: the RFC 4648 vectors both ways, the lenient decoding rules
 * (skipped bytes, dropped tails, restarts after padding), random binary round trips checked
 * against OpenSSL's encoder, the caller-buffer forms with their capacity checks, and random junk
 * that must decode without crashing. Each test stands alone and needs no shared state.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

#include "core/CBase64.h"

namespace {

// Decodes to a ByteArray and turns it into a std::string so the expectations can be written as
// plain text.
std::string dec(const std::string& s) { return CBase64::Decode(s).toString(); }

TEST(Base64, Rfc4648VectorsBothWays)
{
    // The RFC 4648 test vectors, each checked in both directions, with the empty string included.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(CBase64::Encode(v.first), v.second) << v.first;
        EXPECT_EQ(dec(v.second), v.first) << v.second;
    }
}

TEST(Base64, DecodingEdgeCases)
{
    struct Case { const char* in; std::string out; };
    // Each case shows one leniency of the decoder: skipped bytes, a dropped tail, or padding that
    // ends one block before the next begins.
    const Case cases[] = {
        {"YWJj", "abc"},
        {"YW Jj\r\n", "abc"},           // white space and line breaks skipped
        {"Y-W_J.j", "abc"},             // any byte outside the alphabet skipped
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"YWJjZA", "abc"},              // trailing incomplete group dropped
        {"YQ==YWJj", "aabc"},           // padding ends one block; the next decodes in full
        {"YWI=YWI=", "abab"},
        {"====", ""},                   // a group of padding only emits nothing
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dec(c.in), c.out) << c.in;
}

TEST(Base64, BinaryRoundTripsAtEverySmallLengthAndLarge)
{
    // Lengths on both sides of the 3-byte group boundary and of 256, plus 1 MiB.
    for (int n : {1, 2, 3, 4, 5, 255, 256, 257, 1 << 20}) {
        std::vector<unsigned char> bytes(static_cast<size_t>(n));
        RAND_bytes(bytes.data(), n);
        ByteArray in(bytes.data(), static_cast<unsigned long>(n));
        std::string text = CBase64::Encode(in);
        // Independent check: OpenSSL's encoder gives the same text.
        std::string ref(4 * ((n + 2) / 3) + 1, '\0');
        // The reference buffer holds 4 characters per started 3-byte group plus the NUL that
        // EVP_EncodeBlock writes, e.g. 4*349526+1 = 1398105 for 1 MiB.
        int refLen = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&ref[0]), bytes.data(), n);
        ref.resize(static_cast<size_t>(refLen));
        ASSERT_EQ(text, ref) << n;
        ASSERT_TRUE(CBase64::Decode(text) == in) << n;
    }
}

TEST(Base64, CallerBufferFormsCheckSizes)
{
    const unsigned char in[] = "abcd";
    unsigned char out[16];
    unsigned long len = 8; // needs 4*2+1 = 9
    // len is the capacity on input and the written length on output; a capacity that is too small,
    // a zero capacity and a null output buffer must all fail.
    EXPECT_FALSE(CBase64::Base64_Encode(in, 4, out, &len));
    len = 0;
    EXPECT_FALSE(CBase64::Base64_Encode(in, 4, out, &len));
    len = 9;
    EXPECT_FALSE(CBase64::Base64_Encode(in, 4, nullptr, &len));
    ASSERT_TRUE(CBase64::Base64_Encode(in, 4, out, &len));
    // On success len counts the 8 characters and leaves out the NUL.
    EXPECT_EQ(len, 8u);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "YWJjZA==");

    const unsigned char text[] = "YWJjZGVm";
    len = 5; // second group would not fit
    EXPECT_FALSE(CBase64::Base64_Decode(text, 8, out, &len));
    // Six bytes exactly hold the two full groups.
    len = 6;
    ASSERT_TRUE(CBase64::Base64_Decode(text, 8, out, &len));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "abcdef");
    len = 3;
    // Empty input succeeds with length 0 whatever the capacity.
    ASSERT_TRUE(CBase64::Base64_Decode(text, 0, out, &len));
    EXPECT_EQ(len, 0u);
}

TEST(Base64, ArbitraryBytesNeverCrashOrOverrun)
{
    std::vector<unsigned char> junk(4096);
    for (int round = 0; round < 200; ++round) {
        RAND_bytes(junk.data(), static_cast<int>(junk.size()));
        // n runs from 0 to 4080 in steps of 16, so it always stays within junk's 4096 bytes.
        size_t n = junk[0] * 16u;
        std::string s(reinterpret_cast<char*>(junk.data()), n);
        ByteArray out = CBase64::Decode(s);
        // At most 3 bytes come out for every 4 input bytes, plus 3; for 4080 bytes that is 3063.
        EXPECT_LE(out.length(), static_cast<int>(s.size() * 3 / 4 + 3));
    }
    EXPECT_TRUE(CBase64::Decode(static_cast<const char*>(nullptr)).IsEmpty());
    EXPECT_EQ(CBase64::Encode(ByteArray()), "");
}

} // namespace
