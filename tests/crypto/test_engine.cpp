// The "ZIV" engine (only where the ENGINE API exists): RSA through the
// engine's method, SM2 through its pkey method, both over the token-key path;
// outputs checked with OpenSSL's own verification and the command line.
#include "crypto/EngineApi.h"

#if ZIR_HAVE_ENGINE
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/utils.h"
#include "crypto/Engine.h"
#include "crypto/EngineKeyBinding.h"
#include "tests/crypto/TestKeys.h"

using namespace zir_test;

namespace {

struct RsaFixture {
    EvpPkeyPtr key = GenRsa(2048);
    X509Ptr cert = SelfSignedCert(key.get(), "token rsa");
};

// i2d_PKCS7 allocates the output buffer itself because p starts null; a failed encoding (n <= 0)
// is clamped to length 0, so the caller gets an empty array instead of a negative size.
ByteArray Pkcs7Der(PKCS7* p7)
{
    unsigned char* p = nullptr;
    int n = i2d_PKCS7(p7, &p);
    ByteArray out(p, static_cast<unsigned long>(n > 0 ? n : 0));
    OPENSSL_free(p);
    return out;
}

class RsaEngine : public ::testing::TestWithParam<bool> {};

TEST_P(RsaEngine, Pkcs7AndRawSignaturesVerifyWithOpensslCommandLine)
{
    // The parameter sets what the signer receives. With true it gets a full padded block (checked
    // below); with false it gets only the bare DigestInfo.
    const bool enginePads = GetParam();
    RsaFixture f;
    auto signer = std::make_shared<SoftSigner>(f.key.get(), enginePads);
    EvpPkeyPtr bound = BindEngineRsaKey(f.cert.get(), signer);
    ASSERT_TRUE(bound);

    ByteArray data = RandomBytes(300);
    BioPtr in(BIO_new_mem_buf(data.data(), data.length()));
    Pkcs7Ptr p7(PKCS7_sign(f.cert.get(), bound.get(), nullptr, in.get(),
                           PKCS7_DETACHED | PKCS7_BINARY));
    ASSERT_TRUE(p7) << DrainOpensslErrors();
    // PKCS7_sign has no private key material of its own here, so at least one call must have
    // reached the signer through the bound key.
    EXPECT_GE(signer->calls.load(), 1);
    if (enginePads) {
        // A 2048-bit modulus gives a 256-byte block. The bytes 00 01 FF are the start of PKCS#1
        // v1.5 type 1 padding, so the engine padded it before handing it over.
        ASSERT_EQ(signer->lastInput.length(), 256);
        EXPECT_EQ(signer->lastInput.data()[0], 0x00);
        EXPECT_EQ(signer->lastInput.data()[1], 0x01);
        EXPECT_EQ(signer->lastInput.data()[2], 0xFF);
    } else {
        // A SHA-256 DigestInfo, for example, is 19 prefix bytes plus 32 digest bytes, 51 in all. A
        // length under 64 therefore shows that no padding was added.
        EXPECT_LT(signer->lastInput.length(), 64) << "the DigestInfo goes unpadded";
    }

    // Each parameter run writes to its own subdirectory, so the two runs never read each other's
    // files.
    const std::string dir = TempDir() + (enginePads ? "/pad" : "/nopad");
    RunCommand("mkdir -p " + dir);
    WriteFile(dir + "/data.bin", data);
    WriteFile(dir + "/p7.der", Pkcs7Der(p7.get()));
    WritePem(dir + "/cert.pem", f.cert.get());
    WritePubPem(dir + "/pub.pem", f.key.get());
    // -noverify skips the certificate chain check, which a self-signed certificate would not pass.
    // Exit status 0 then depends only on the signature over data.bin.
    EXPECT_EQ(RunCommand("openssl cms -verify -binary -inform DER -in " + dir +
                         "/p7.der -content " + dir + "/data.bin -noverify -out /dev/null"),
              0);

    // A raw signature through EVP_DigestSign on the bound key.
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    // EVP_DigestSign is called twice. The first call, with a null buffer, reports the needed
    // length; the second writes the signature into a buffer of that size.
    size_t len = 0;
    ASSERT_EQ(EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, bound.get()), 1);
    ASSERT_EQ(EVP_DigestSign(md.get(), nullptr, &len, data.data(), data.length()), 1);
    ByteArray sig;
    sig.resize(static_cast<int>(len));
    ASSERT_EQ(EVP_DigestSign(md.get(), sig.data(), &len, data.data(), data.length()), 1);
    WriteFile(dir + "/sig.bin", sig);
    EXPECT_EQ(RunCommand("openssl dgst -sha256 -verify " + dir + "/pub.pem -signature " + dir +
                         "/sig.bin " + dir + "/data.bin"),
              0);
    // Flipping one bit must make the same command fail. This shows that the zero exit status above
    // reflects a real check.
    sig.data()[10] ^= 1;
    WriteFile(dir + "/sig.bin", sig);
    EXPECT_NE(RunCommand("openssl dgst -sha256 -verify " + dir + "/pub.pem -signature " + dir +
                         "/sig.bin " + dir + "/data.bin"),
              0);
}

// Runs the test with false first, then true.
INSTANTIATE_TEST_SUITE_P(TokenPadsOrEnginePads, RsaEngine, ::testing::Values(false, true));

TEST(RsaEngineFailures, FailedTokenAndDecryptFailCleanly)
{
    RsaFixture f;
    auto signer = std::make_shared<SoftSigner>(f.key.get(), false);
    EvpPkeyPtr bound = BindEngineRsaKey(f.cert.get(), signer);
    ASSERT_TRUE(bound);
    // In OpenSSL 3, EVP_PKEY_get0_RSA returns a const pointer, while RSA_private_encrypt and
    // RSA_private_decrypt take a non-const one.
    RSA* rsa = const_cast<RSA*>(EVP_PKEY_get0_RSA(bound.get()));
    ASSERT_NE(rsa, nullptr);

    unsigned char in[32] = {1, 2, 3};
    // The 0xAB filler makes any partial write by the failed call visible.
    std::vector<unsigned char> out(256, 0xAB);
    ERR_clear_error();
    // With fail set, the signer reports failure. The engine must then return -1, leave the output
    // buffer alone, and put an error on the queue.
    signer->fail = true;
    EXPECT_EQ(RSA_private_encrypt(32, in, out.data(), rsa, RSA_PKCS1_PADDING), -1);
    EXPECT_EQ(out, std::vector<unsigned char>(256, 0xAB)) << "output untouched";
    EXPECT_NE(ERR_peek_error(), 0u);
    ERR_clear_error();

    // The signer is still failing, so the private decrypt must fail the same way and also leave an
    // error on the queue.
    EXPECT_EQ(RSA_private_decrypt(256, out.data(), out.data(), rsa, RSA_PKCS1_PADDING), -1);
    EXPECT_NE(ERR_peek_error(), 0u);
    ERR_clear_error();

    // An RSA key without a binding never reaches a token.
    EXPECT_FALSE(BindEngineRsaKey(nullptr, signer));
    // Binding needs both a certificate and a signer; either one null gives an empty key.
    EXPECT_FALSE(BindEngineRsaKey(f.cert.get(), nullptr));
}

TEST(RsaEngine, PrivateDecryptRunsOnTheToken)
{
    RsaFixture f;
    auto signer = std::make_shared<SoftSigner>(f.key.get(), false);
    EvpPkeyPtr bound = BindEngineRsaKey(f.cert.get(), signer);
    RSA* rsa = const_cast<RSA*>(EVP_PKEY_get0_RSA(bound.get()));
    ASSERT_NE(rsa, nullptr);
    ByteArray secret = RandomBytes(40);
    std::vector<unsigned char> ct(256), pt(256);
    // Encryption uses only the public half, so it runs in software and gives one full 256-byte
    // block.
    ASSERT_EQ(RSA_public_encrypt(secret.length(), secret.data(), ct.data(), rsa, RSA_PKCS1_PADDING), 256);
    ASSERT_EQ(RSA_private_decrypt(256, ct.data(), pt.data(), rsa, RSA_PKCS1_PADDING), 40) << DrainOpensslErrors();
    EXPECT_EQ(ByteArray(pt.data(), 40), secret);
    // The counter shows that the private step of the successful decrypt went to the signer exactly
    // once.
    EXPECT_EQ(signer->decryptions.load(), 1);
    // OAEP is refused before the signer is asked, which is why the decryption count stays at 1.
    EXPECT_EQ(RSA_private_decrypt(256, ct.data(), pt.data(), rsa, RSA_PKCS1_OAEP_PADDING), -1)
        << "the token undoes PKCS#1 v1.5 only";
    EXPECT_EQ(signer->decryptions.load(), 1);
    ERR_clear_error();
}

TEST(Sm2Binding, TokenSignatureVerifiesWithOpensslAndSoftwareKeysStayLocal)
{
    EvpPkeyPtr key = GenSm2();
    X509Ptr cert = SelfSignedCert(key.get(), "token sm2");
    ASSERT_TRUE(cert);
    auto signer = std::make_shared<SoftSigner>(key.get(), false);
    EvpPkeyPtr bound = BindEngineSm2Key(cert.get(), signer);
    ASSERT_TRUE(bound) << DrainOpensslErrors();

    ByteArray msg = RandomBytes(77);
    // The signature is taken through OpenSSL's own SM2 path, with the bound key supplying only the
    // private operation.
    ByteArray sig = OsslSm2Sign(bound.get(), msg, kSm2DefaultId);
    ASSERT_FALSE(sig.IsEmpty()) << DrainOpensslErrors();
    EXPECT_EQ(signer->calls.load(), 1);
    // The signer receives the 32-byte SM3 value of Z and the message, not the message itself.
    EXPECT_EQ(signer->lastInput.length(), 32);
    EXPECT_TRUE(OsslSm2Verify(X509_get0_pubkey(cert.get()), msg, sig, kSm2DefaultId));
    // The bound key also carries the public point, so OpenSSL can verify through it without
    // touching the signer.
    EXPECT_TRUE(OsslSm2Verify(bound.get(), msg, sig, kSm2DefaultId)) << "software verify path";
    ByteArray bad = msg;
    bad.data()[0] ^= 1;
    EXPECT_FALSE(OsslSm2Verify(bound.get(), bad, sig, kSm2DefaultId));

    // Without a signer id the token method refuses to sign.
    EXPECT_TRUE(OsslSm2Sign(bound.get(), msg, nullptr).IsEmpty());
    ERR_clear_error();

    // A software SM2 key of the same process is untouched by the engine.
    EvpPkeyPtr other = GenSm2();
    // The signer's call count must not move while an unrelated software SM2 key signs.
    const int before = signer->calls.load();
    ByteArray sig2 = OsslSm2Sign(other.get(), msg, kSm2DefaultId);
    EXPECT_FALSE(sig2.IsEmpty());
    EXPECT_EQ(signer->calls.load(), before);

    // A failing token gives a failed signature, not an empty success.
    signer->fail = true;
    // A signer failure must surface as an empty result, never as a signature of length zero
    // reported as success.
    EXPECT_TRUE(OsslSm2Sign(bound.get(), msg, kSm2DefaultId).IsEmpty());
    ERR_clear_error();

    // An RSA certificate cannot be bound as SM2.
    EvpPkeyPtr rsa = GenRsa(1024);
    X509Ptr rsaCert = SelfSignedCert(rsa.get(), "rsa");
    // A certificate holding an RSA public key is refused for SM2 binding.
    EXPECT_FALSE(BindEngineSm2Key(rsaCert.get(), signer));
}

} // namespace

namespace {

TEST(RsaEngineFailures, EnginePaddingModesForTokensThatNeedThem)
{
    RsaFixture f;
    // The true argument sets up padding inside the engine, so every padding mode below is applied
    // before the signer sees the block.
    auto signer = std::make_shared<SoftSigner>(f.key.get(), true);
    EvpPkeyPtr bound = BindEngineRsaKey(f.cert.get(), signer);
    RSA* rsa = const_cast<RSA*>(EVP_PKEY_get0_RSA(bound.get()));
    const RSA* pub = EVP_PKEY_get0_RSA(X509_get0_pubkey(f.cert.get()));
    ASSERT_TRUE(rsa && pub);
    std::vector<unsigned char> out(256), back(256);

    // No padding: the block goes to the token as it is.
    ByteArray block = RandomBytes(256);
    // Clearing the top byte keeps the block numerically below the modulus, which raw RSA needs.
    block.data()[0] = 0x00;
    ASSERT_EQ(RSA_private_encrypt(256, block.data(), out.data(), rsa, RSA_NO_PADDING), 256);
    EXPECT_EQ(signer->lastInput, block);
    // Applying the certificate's public key to the token output must give back the exact block,
    // proving the token did a plain private-key operation.
    ASSERT_EQ(RSA_public_decrypt(256, out.data(), back.data(), const_cast<RSA*>(pub),
                                 RSA_NO_PADDING),
              256);
    EXPECT_EQ(ByteArray(back.data(), 256), block);

    // X9.31: header 0x6B or 0x6A, trailer 0xCC.
    ByteArray digest = RandomBytes(33);
    // The 33-byte digest is wrapped into a full 256-byte block. Either X9.31 header byte is
    // accepted; the last byte must be the 0xCC trailer.
    ASSERT_EQ(RSA_private_encrypt(33, digest.data(), out.data(), rsa, RSA_X931_PADDING), 256);
    ASSERT_EQ(signer->lastInput.length(), 256);
    EXPECT_TRUE(signer->lastInput.data()[0] == 0x6B || signer->lastInput.data()[0] == 0x6A);
    EXPECT_EQ(signer->lastInput.data()[255], 0xCC);

    // Too long for PKCS#1 type 1, an unknown padding: refused before the token.
    const int before = signer->calls.load();
    ByteArray tooLong = RandomBytes(250);
    EXPECT_EQ(RSA_private_encrypt(250, tooLong.data(), out.data(), rsa, RSA_PKCS1_PADDING), -1);
    EXPECT_EQ(RSA_private_encrypt(32, tooLong.data(), out.data(), rsa, RSA_PKCS1_OAEP_PADDING),
              -1);
    EXPECT_EQ(signer->calls.load(), before);
    ERR_clear_error();
}

TEST(EngineThreads, ConcurrentInitialisationAndBoundSigning)
{
    EvpPkeyPtr key = GenSm2();
    X509Ptr cert = SelfSignedCert(key.get(), "threads");
    auto signer = std::make_shared<SoftSigner>(key.get(), false);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    // Four threads run ten rounds each, 40 signatures in all. They share one signer and call
    // InitRsaEngine again and again, so initialisation and binding race each other.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                Engine::InitRsaEngine();
                EvpPkeyPtr bound = BindEngineSm2Key(cert.get(), signer);
                ByteArray msg = RandomBytes(40);
                ByteArray sig = OsslSm2Sign(bound.get(), msg, kSm2DefaultId);
                if (!sig.IsEmpty() &&
                    OsslSm2Verify(X509_get0_pubkey(cert.get()), msg, sig, kSm2DefaultId))
                    ++good;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // Every one of the 40 signatures must verify against the certificate, and the signer must have
    // been called exactly once per signature.
    EXPECT_EQ(good.load(), 40);
    EXPECT_EQ(signer->calls.load(), 40);
}

} // namespace

#endif
