// Encryption helpers through the exported functions, checked against the
// openssl command line.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "api/zir_crypto.h"
#include "core/ByteArray.h"
#include "core/CBase64.h"
#include "core/utils.h"
#include "support/TempDir.h"

namespace {

// The helpers take this 16-byte AES-128 key in Base64, while openssl takes kKeyHex through -K;
// both must name the same raw bytes for the comparisons to hold.
const std::string kKey = CBase64::Encode(std::string("0123456789abcdef"));
const std::string kKeyHex = "30313233343536373839616263646566";

std::string fromB64(const std::string& s) { return CBase64::Decode(s).toString(); }

TEST(SymData, ZeroPaddedEcbLengths)
{
    // Zero padding rounds up to whole 16-byte blocks and adds no block on exact multiples: 5
    // becomes 16, 17 becomes 32, 1000 becomes 1008, and empty input stays empty.
    const std::pair<size_t, size_t> cases[] = {{0, 0}, {5, 16}, {16, 16}, {17, 32}, {1000, 1008}};
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(ZIRSymEncData(std::string(c.first, 'x'), kKey, out)) << c.first;
        EXPECT_EQ(fromB64(out).size(), c.second) << c.first;
    }
    std::string out;
    ASSERT_TRUE(ZIRSymEncData(std::string(16, 'x'), kKey, out));
    // 16 raw bytes encode to 24 Base64 characters, the last two being padding.
    EXPECT_EQ(out.size(), 24u);
}

TEST(SymData, MatchesOpensslAndRoundTripsWithZeroTail)
{
    TempDir dir;
    const std::string plain = "hello";
    std::string cipher;
    ASSERT_TRUE(ZIRSymEncData(plain, kKey, cipher));
    // The reference input is the text plus 11 zero bytes, one full block; openssl encrypts it with
    // -nopad, and the result must equal the helper's zero-padded output.
    WriteFile(dir.file("padded"), plain + std::string(11, '\0'));
    std::string ref;
    ASSERT_EQ(RunCommand("openssl enc -aes-128-ecb -nopad -K " + kKeyHex + " -in " + dir.file("padded") +
                         " -out " + dir.file("ref")), 0);
    EXPECT_EQ(fromB64(cipher), ReadFile(dir.file("ref")));

    std::string back;
    ASSERT_TRUE(ZIRSymDecData(cipher, kKey, back));
    EXPECT_EQ(back, plain + std::string(11, '\0')) << "zero padding is not removed";

    // A partial trailing block stays zero in the output.
    std::string partial = CBase64::Encode(fromB64(cipher) + "abc");
    ASSERT_TRUE(ZIRSymDecData(partial, kKey, back));
    EXPECT_EQ(back, plain + std::string(11, '\0') + std::string(3, '\0'));

    // A short key is zero-filled to 16 bytes.
    std::string shortKeyCipher, zeroFilledCipher;
    // A one-byte key must encrypt the same as that byte followed by 15 zeros.
    ASSERT_TRUE(ZIRSymEncData(plain, CBase64::Encode(std::string("k")), shortKeyCipher));
    ASSERT_TRUE(ZIRSymEncData(plain, CBase64::Encode(std::string("k") + std::string(15, '\0')), zeroFilledCipher));
    EXPECT_EQ(shortKeyCipher, zeroFilledCipher);
}

TEST(SymFile, Pkcs7PaddedEcbInteroperatesWithOpenssl)
{
    TempDir dir;
    for (size_t n : {size_t(0), size_t(15), size_t(16), size_t(10000)}) {
        std::string plain(n, 'q');
        WriteFile(dir.file("in"), plain);
        ASSERT_TRUE(ZIRSymEncFile(dir.file("in"), dir.file("enc"), kKey, 1)) << n;
        // PKCS#7 padding always adds something: 0 and 15 give 16, 16 gives 32, and 10000 gives
        // 10016.
        EXPECT_EQ(ReadFile(dir.file("enc")).size(), (n / 16 + 1) * 16) << n;
        ASSERT_EQ(RunCommand("openssl enc -d -aes-128-ecb -K " + kKeyHex + " -in " + dir.file("enc") + " -out " +
                             dir.file("dec-openssl")), 0);
        EXPECT_EQ(ReadFile(dir.file("dec-openssl")), plain) << n;
        // Mode 0 decrypts, here reading back the file just encrypted with mode 1.
        ASSERT_TRUE(ZIRSymEncFile(dir.file("enc"), dir.file("dec"), kKey, 0)) << n;
        EXPECT_EQ(ReadFile(dir.file("dec")), plain) << n;
    }
}

TEST(SymFile, UnreadableInputOrBadCipherTextFailsAndKeepsExistingOutput)
{
    TempDir dir;
    WriteFile(dir.file("out"), "precious");
    EXPECT_FALSE(ZIRSymEncFile(dir.file("missing"), dir.file("out"), kKey, 1));
    EXPECT_EQ(ReadFile(dir.file("out")), "precious");
    WriteFile(dir.file("garbage"), std::string(33, 'g'));
    // 33 bytes are not a whole number of blocks, so decryption must fail and leave the existing
    // output untouched.
    EXPECT_FALSE(ZIRSymEncFile(dir.file("garbage"), dir.file("out"), kKey, 0)) << "bad padding";
    EXPECT_EQ(ReadFile(dir.file("out")), "precious");
    EXPECT_FALSE(ZIRSymEncFile(dir.file("garbage"), dir.path() + "/no/such/dir/out", kKey, 1));
    std::string ls;
    RunCommand("ls " + dir.path(), &ls);
    // A failed write, including one into a directory that does not exist, must leave no file with
    // .tmp. in its name.
    EXPECT_EQ(ls.find(".tmp."), std::string::npos) << "no temporary file left behind: " << ls;
}

TEST(RandomKey, SixteenFreshBytes)
{
    std::string a, b;
    ASSERT_TRUE(ZIRGenRandomKey(a));
    ASSERT_TRUE(ZIRGenRandomKey(b));
    EXPECT_EQ(fromB64(a).size(), 16u);
    EXPECT_NE(a, b);
}

TEST(PubKeyEncrypt, RsaCertificateOnlyAndOpensslDecrypts)
{
    TempDir dir;
    ASSERT_EQ(RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=enc -days 1 -keyout " +
                         dir.file("rsa.key") + " -outform DER -out " + dir.file("rsa.der")), 0);
    ASSERT_EQ(RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:SM2 -nodes -subj /CN=sm2 -days 1 -keyout " +
                         dir.file("sm2.key") + " -outform DER -out " + dir.file("sm2.der")), 0);
    const std::string rsaCert = CBase64::Encode(ReadFile(dir.file("rsa.der")));
    const std::string sm2Cert = CBase64::Encode(ReadFile(dir.file("sm2.der")));

    std::string out = "untouched";
    // Each refusal must leave out unchanged: an SM2 certificate, bytes that are not a certificate,
    // and 246 bytes, which is over the 245-byte PKCS#1 v1.5 limit for a 2048-bit key.
    EXPECT_FALSE(ZIREncDataPubKey("data", sm2Cert, out));
    EXPECT_FALSE(ZIREncDataPubKey("data", CBase64::Encode(std::string("not a certificate")), out));
    EXPECT_FALSE(ZIREncDataPubKey(std::string(256 - 10, 'x'), rsaCert, out)) << "longer than k - 11";
    EXPECT_EQ(out, "untouched");

    ASSERT_TRUE(ZIREncDataPubKey("secret message", rsaCert, out));
    // The ciphertext is as long as the RSA modulus, 256 bytes for a 2048-bit key.
    EXPECT_EQ(fromB64(out).size(), 256u);
    WriteFile(dir.file("ct"), fromB64(out));
    std::string plain;
    ASSERT_EQ(RunCommand("openssl pkeyutl -decrypt -inkey " + dir.file("rsa.key") + " -in " + dir.file("ct"), &plain), 0);
    EXPECT_EQ(plain, "secret message");
}

} // namespace
