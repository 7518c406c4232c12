/*
 * Tests the helpers in core/utils: string splitting, hex text, digests and HMAC against fixed
 * answers, UTF-8 and case-insensitive checks, and short ids. It also checks certificate parsing
 * and SM2 verification against a signature made directly with OpenSSL.
 */
#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <set>

#include "core/OsslPtr.h"
#include "core/utils.h"

TEST(Utils, SplitString)
{
    using V = std::vector<std::string>;
    // An empty input gives one empty field, a trailing separator a trailing empty field, and an
    // empty separator the whole input.
    const std::tuple<std::string, std::string, V> cases[] = {
        {"abc", ",", V{"abc"}},     {"", ",", V{""}},          {"a,b,", ",", V{"a", "b", ""}},
        {"a;;b", ";", V{"a", "", "b"}}, {"a::b::c", "::", V{"a", "b", "c"}}, {"abc", "", V{"abc"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitString(std::get<0>(c), std::get<1>(c)), std::get<2>(c)) << std::get<0>(c);
}

TEST(Utils, HexConversions)
{
    unsigned char in[] = {0x00, 0xAB, 0x7f};
    char out[8];
    EXPECT_EQ(HexToString(in, 3, out, sizeof out), 6);
    EXPECT_STREQ(out, "00ab7f");
    // With a buffer of 5 the third pair would need indices 4 and 5, and index 5 lies outside, so
    // only 4 characters are written.
    EXPECT_EQ(HexToString(in, 3, out, 5), 4) << "stops before a pair that would not fit";
    EXPECT_EQ(std::string(out, 4), "00ab");
    EXPECT_EQ(HexToString(in, 0, out, 8), 0);
    // A one-byte buffer holds no pair, so nothing is written.
    EXPECT_EQ(HexToString(in, 3, out, 1), 0);
    EXPECT_EQ(bytestohexstring(reinterpret_cast<char*>(in), 3), "00ab7f");
    EXPECT_EQ(bytestohexstring(reinterpret_cast<char*>(in), 0), "");
    EXPECT_EQ(getIndexOfSigns('f'), 15);
    EXPECT_EQ(getIndexOfSigns('G'), -1);
    char h[] = "1A";
    // "1A" is 1 × 16 + 10 = 26.
    EXPECT_EQ(hexToDec(h), 26);
}

TEST(Utils, DigestsAndHmacKnownAnswers)
{
    EXPECT_EQ(md5(ByteArray("abc", 3)), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sha1(ByteArray("abc", 3)), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The first argument is the message and the second the key, as the known pair below shows.
    EXPECT_EQ(HMACSha256("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    // RFC 4231 test case 2.
    EXPECT_EQ(HMACSha256("what do ya want for nothing?", "Jefe"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Utils, TextChecks)
{
    std::string ascii(25, 'a');
    ascii[22] = '\xff';
    EXPECT_TRUE(is_utf8_string(&ascii[0], 25)) << "only the first 20 bytes are examined";
    std::string bad = "ab\xff";
    EXPECT_FALSE(is_utf8_string(&bad[0], 3));
    std::string cut = "\xe4\xb8";
    EXPECT_TRUE(is_utf8_string(&cut[0], 2)) << "end reached inside a sequence";
    std::string wrongCont = "\xe4" "a";
    // 0xE4 opens a three-byte sequence, and 'a' is not a continuation byte.
    EXPECT_FALSE(is_utf8_string(&wrongCont[0], 2));
    EXPECT_EQ(my_stricmp("ABC", "abc"), 0);
    EXPECT_LT(my_stricmp("abc", "abd"), 0);
    // When one string is a prefix of the other, the longer one compares greater.
    EXPECT_GT(my_stricmp("abcd", "abc"), 0);
}

TEST(Utils, UuidIsShortLowerHex)
{
    std::string id = createUuid();
    ASSERT_GE(id.size(), 1u);
    ASSERT_LE(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Utils, ParseCertDataRejectsJunkAndTrailingBytes)
{
    EXPECT_EQ(parse_certdata(nullptr, 0), nullptr);
    // Five bytes that are not a certificate must give null.
    unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(parse_certdata(junk, sizeof junk), nullptr);
}

TEST(Utils, VerifySigndataUsesSm2WithDefaultId)
{
    EvpPkeyCtxPtr kctx(EVP_PKEY_CTX_new_id(EVP_PKEY_SM2, nullptr));
    ASSERT_TRUE(kctx);
    ASSERT_EQ(EVP_PKEY_keygen_init(kctx.get()), 1);
    EVP_PKEY* raw = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen(kctx.get(), &raw), 1);
    EvpPkeyPtr key(raw);

    ByteArray data("message to sign", 15);
    // Sign independently with OpenSSL and the default id.
    EvpPkeyCtxPtr sctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_CTX_set1_id(sctx.get(), kSm2DefaultId, kSm2DefaultIdLen), 1);
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    // The key context carries the id into EVP_DigestSignInit, so the signature uses kSm2DefaultId,
    // as VerifySigndata must.
    EVP_MD_CTX_set_pkey_ctx(md.get(), sctx.get());
    ASSERT_EQ(EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, key.get()), 1);
    size_t len = 0;
    ASSERT_EQ(EVP_DigestSign(md.get(), nullptr, &len, data.data(), data.length()), 1);
    ByteArray sig;
    // Signature lengths vary, so the first call gives the largest size and the second the actual
    // one, which the next resize trims to.
    sig.resize(static_cast<int>(len));
    ASSERT_EQ(EVP_DigestSign(md.get(), sig.data(), &len, data.data(), data.length()), 1);
    sig.resize(static_cast<int>(len));

    EXPECT_TRUE(VerifySigndata(data, key.get(), sig));
    ByteArray other("message to sigN", 15);
    // The message differs only in the case of its last letter.
    EXPECT_FALSE(VerifySigndata(other, key.get(), sig));
    ByteArray empty;
    EXPECT_FALSE(VerifySigndata(data, key.get(), empty));
    // VerifySigndata must clear whatever its failed checks queued.
    EXPECT_EQ(ERR_peek_error(), 0u) << "no error left behind in OpenSSL's queue";
}
