// Token keys of the token-key provider in process: RSA PKCS#1 v1.5 and SM2
// signatures (message and ready digest) and decryptions reach the token stand-in
// and check out with OpenSSL's default provider; a caller's software keys keep
// signing with the default provider while the module zir.so is loaded.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <string>

#include "crypto/TokenKeyBinding.h"
#include "tests/crypto/TestKeys.h"

using namespace zir_test;

namespace {

constexpr const char* kDefaultId = "1234567812345678";

std::string ProviderOf(const EVP_PKEY* key)
{
    const OSSL_PROVIDER* p = EVP_PKEY_get0_provider(key);
    // Gives "" when no provider object is attached, so the comparisons never deal with a null
    // name.
    return p ? OSSL_PROVIDER_get0_name(p) : "";
}

// Standard two-call pattern: the first call with a null buffer yields the maximum size, and the
// second yields the actual size, which may be smaller, hence the second resize. Failures return an
// empty array and leave the OpenSSL error queue for DrainOpensslErrors.
ByteArray DigestSign(EVP_PKEY* key, const EVP_MD* md, const ByteArray& msg)
{
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    size_t len = 0;
    ByteArray sig;
    if (EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, msg.data(), msg.length()) != 1)
        return sig;
    sig.resize(static_cast<int>(len));
    if (EVP_DigestSign(ctx.get(), sig.data(), &len, msg.data(), msg.length()) != 1)
        return ByteArray();
    sig.resize(static_cast<int>(len));
    return sig;
}

bool DigestVerify(EVP_PKEY* key, const EVP_MD* md, const ByteArray& msg, const ByteArray& sig)
{
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    bool ok = EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx.get(), sig.data(), sig.length(), msg.data(), msg.length()) == 1;
    // Clears the queue so that an expected verification failure leaves no error behind for later
    // ERR_peek_error checks.
    ERR_clear_error();
    return ok;
}

// EVP_PKEY_sign of a ready digest (md null: SM2's e, no digest named).
ByteArray SignDigest(EVP_PKEY* key, const EVP_MD* md, const ByteArray& digest)
{
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t len = 0;
    ByteArray sig;
    // With md set, RSA signs the DigestInfo of that digest. With md null (SM2), the input is taken
    // as the ready value e.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || (md && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) ||
        EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.length()) != 1)
        return sig;
    sig.resize(static_cast<int>(len));
    if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.length()) != 1)
        return ByteArray();
    sig.resize(static_cast<int>(len));
    return sig;
}

bool VerifyDigest(EVP_PKEY* key, const EVP_MD* md, const ByteArray& digest, const ByteArray& sig)
{
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    // Mirrors SignDigest: with a null md, no digest is named, and the input is verified as e.
    bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
              (!md || EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1) &&
              EVP_PKEY_verify(ctx.get(), sig.data(), sig.length(), digest.data(), digest.length()) == 1;
    ERR_clear_error();
    return ok;
}

// Encryption with the public key (default provider); rsaPadding 0 for SM2.
ByteArray Encrypt(EVP_PKEY* pub, int rsaPadding, const ByteArray& plain)
{
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(pub, nullptr));
    size_t len = 0;
    ByteArray out;
    // The key here is the certificate's public key, so the default provider encrypts. rsaPadding 0
    // skips the padding call, which is how SM2 is handled.
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        (rsaPadding && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), rsaPadding) != 1) ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plain.data(), plain.length()) != 1)
        return out;
    out.resize(static_cast<int>(len));
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, plain.data(), plain.length()) != 1)
        return ByteArray();
    out.resize(static_cast<int>(len));
    return out;
}

// Decryption with key; false when OpenSSL refuses (the error queue cleared).
bool Decrypt(EVP_PKEY* key, int rsaPadding, const ByteArray& cipher, ByteArray& plain)
{
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t len = 0;
    // plain is untouched if setup or the size query fails; if only the second decrypt call fails,
    // it is emptied.
    bool ok = ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
              (!rsaPadding || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), rsaPadding) == 1) &&
              EVP_PKEY_decrypt(ctx.get(), nullptr, &len, cipher.data(), cipher.length()) == 1;
    if (ok) {
        plain.resize(static_cast<int>(len));
        ok = EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, cipher.data(), cipher.length()) == 1;
        plain.resize(ok ? static_cast<int>(len) : 0);
    }
    ERR_clear_error();
    return ok;
}

struct RsaCase {
    const char* digest;
    // Passed as SoftSigner's second argument; the instance names label true as TokenTakesABlock
    // and false as TokenPads.
    bool tokenNeedsPadding;
};

class RsaTokenKey : public ::testing::TestWithParam<RsaCase> {};

TEST_P(RsaTokenKey, SignaturesOfMessagesAndDigestsVerifyUnderTheCertificateKey)
{
    // Static, so the 2048-bit key is generated once and reused by all three parameter instances.
    static EvpPkeyPtr soft = GenRsa(2048);
    X509Ptr cert = SelfSignedCert(soft.get(), "rsa token");
    auto token = std::make_shared<SoftSigner>(soft.get(), GetParam().tokenNeedsPadding);
    // The bound key's private operations go to the token; its size must match the certificate's
    // 2048 bits.
    EvpPkeyPtr key = BindTokenRsaKey(cert.get(), token);
    ASSERT_TRUE(key);
    EXPECT_TRUE(EVP_PKEY_is_a(key.get(), "RSA"));
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
    EVP_PKEY* pub = X509_get0_pubkey(cert.get());
    const EVP_MD* md = EVP_get_digestbyname(GetParam().digest);
    ASSERT_NE(md, nullptr);

    ByteArray msg = RandomBytes(123);
    ByteArray sig = DigestSign(key.get(), md, msg);
    // A 2048-bit RSA signature is always 256 bytes; an empty result prints the OpenSSL errors
    // instead.
    ASSERT_EQ(sig.length(), 256) << DrainOpensslErrors();
    // Exactly one token call per signature: the host hashes, and the token signs once.
    EXPECT_EQ(token->calls.load(), 1);
    EXPECT_TRUE(DigestVerify(pub, md, msg, sig));
    // Flipping one bit of the message must make the same signature fail.
    msg.data()[0] ^= 1;
    EXPECT_FALSE(DigestVerify(pub, md, msg, sig));

    // A random digest of the algorithm's size, for example 32 bytes for SHA256 or 20 for SHA1.
    ByteArray digest = RandomBytes(EVP_MD_get_size(md));
    ByteArray dsig = SignDigest(key.get(), md, digest);
    ASSERT_EQ(dsig.length(), 256) << DrainOpensslErrors();
    EXPECT_EQ(token->calls.load(), 2);
    EXPECT_TRUE(VerifyDigest(pub, md, digest, dsig));

    // A failing token is a failed signature, never an empty success.
    token->fail = true;
    // A failing token must yield an empty signature and leave an error queued; the queue is then
    // cleared so the next test starts clean.
    EXPECT_TRUE(DigestSign(key.get(), md, msg).IsEmpty());
    EXPECT_NE(ERR_peek_error(), 0u);
    ERR_clear_error();
}

INSTANTIATE_TEST_SUITE_P(DigestsAndPadding, RsaTokenKey,
                         ::testing::Values(RsaCase{"SHA1", false}, RsaCase{"SHA256", false},
                                           RsaCase{"SHA256", true}),
                         [](const ::testing::TestParamInfo<RsaCase>& i) {
                             // Names instances such as SHA256_TokenTakesABlock and
                             // SHA256_TokenPads.
                             return std::string(i.param.digest) +
                                    (i.param.tokenNeedsPadding ? "_TokenTakesABlock" : "_TokenPads");
                         });

TEST(RsaTokenKeyDecryption, Pkcs1OnTheTokenOtherPaddingsRefusedBeforeIt)
{
    EvpPkeyPtr soft = GenRsa(2048);
    X509Ptr cert = SelfSignedCert(soft.get(), "rsa enc");
    auto token = std::make_shared<SoftSigner>(soft.get(), false);
    EvpPkeyPtr key = BindTokenDecryptionKey(cert.get(), token);
    ASSERT_TRUE(key);
    EVP_PKEY* pub = X509_get0_pubkey(cert.get());

    ByteArray secret = RandomBytes(32), plain;
    ByteArray cipher = Encrypt(pub, RSA_PKCS1_PADDING, secret);
    ASSERT_EQ(cipher.length(), 256);
    // PKCS#1 v1.5 ciphertext made by the default provider must decrypt on the token to the same 32
    // bytes.
    ASSERT_TRUE(Decrypt(key.get(), RSA_PKCS1_PADDING, cipher, plain));
    EXPECT_EQ(plain, secret);
    EXPECT_EQ(token->decryptions.load(), 1);

    ByteArray oaep = Encrypt(pub, RSA_PKCS1_OAEP_PADDING, secret);
    // OAEP is refused before the token is reached: the decryption counter stays at 1.
    EXPECT_FALSE(Decrypt(key.get(), RSA_PKCS1_OAEP_PADDING, oaep, plain));
    EXPECT_EQ(token->decryptions.load(), 1) << "the token undoes PKCS#1 v1.5 only";
}

TEST(Sm2TokenKey, SignaturesWithDefaultOrGivenIdAndOfReadyDigestsVerify)
{
    EvpPkeyPtr soft = GenSm2();
    X509Ptr cert = SelfSignedCert(soft.get(), "sm2 token");
    auto token = std::make_shared<SoftSigner>(soft.get(), false);
    EvpPkeyPtr key = BindTokenSm2Key(cert.get(), token);
    ASSERT_TRUE(key);
    EXPECT_TRUE(EVP_PKEY_is_a(key.get(), "SM2"));
    EVP_PKEY* pub = X509_get0_pubkey(cert.get());
    ByteArray msg = RandomBytes(77);

    // Without an id the default signer id is used.
    ByteArray sig = DigestSign(key.get(), EVP_sm3(), msg);
    ASSERT_FALSE(sig.IsEmpty()) << DrainOpensslErrors();
    // The token receives 32 bytes, the size of an SM3 digest, so hashing of Z and the message
    // happens on the host.
    EXPECT_EQ(token->lastInput.length(), 32);
    // Verifying under kDefaultId proves that the default id went into Z.
    EXPECT_TRUE(OsslSm2Verify(pub, msg, sig, kDefaultId));

    ByteArray sigAlice = OsslSm2Sign(key.get(), msg, "ALICE123@YAHOO.COM");
    ASSERT_FALSE(sigAlice.IsEmpty()) << DrainOpensslErrors();
    EXPECT_TRUE(OsslSm2Verify(pub, msg, sigAlice, "ALICE123@YAHOO.COM"));
    // The same signature fails under the default id, so the given id really feeds Z.
    EXPECT_FALSE(OsslSm2Verify(pub, msg, sigAlice, kDefaultId));
    EXPECT_EQ(token->calls.load(), 2);

    // A ready digest e = SM3(Z || M) is signed as it is.
    ByteArray e = RandomBytes(32);
    // A null md makes the 32 bytes be signed as e; lastInput shows that they reached the token
    // unchanged.
    ByteArray esig = SignDigest(key.get(), nullptr, e);
    ASSERT_FALSE(esig.IsEmpty()) << DrainOpensslErrors();
    EXPECT_EQ(token->lastInput, e);
    EXPECT_TRUE(VerifyDigest(pub, nullptr, e, esig));
    // Nor is a digest of another length sent to the token.
    EXPECT_TRUE(SignDigest(key.get(), nullptr, RandomBytes(20)).IsEmpty());
    EXPECT_EQ(token->calls.load(), 3);
    ERR_clear_error();
}

TEST(Sm2TokenKey, DecryptsOpensslCiphertextOnTheToken)
{
    EvpPkeyPtr soft = GenSm2();
    X509Ptr cert = SelfSignedCert(soft.get(), "sm2 enc");
    auto token = std::make_shared<SoftSigner>(soft.get(), false);
    EvpPkeyPtr key = BindTokenDecryptionKey(cert.get(), token);
    ASSERT_TRUE(key);
    ByteArray secret = RandomBytes(16), plain;
    // Padding 0 means SM2 encryption by the default provider, using the certificate's public key.
    ByteArray cipher = Encrypt(X509_get0_pubkey(cert.get()), 0, secret);
    ASSERT_FALSE(cipher.IsEmpty());
    ASSERT_TRUE(Decrypt(key.get(), 0, cipher, plain));
    EXPECT_EQ(plain, secret);
    EXPECT_EQ(token->decryptions.load(), 1);
}

// The module loaded into the caller's own (default) context: a software SM2
// or RSA key of the caller is still the default provider's and signs there,
// and the library's token keys still reach the token.
TEST(ProviderModule, CallersSoftwareKeysStayWithTheDefaultProvider)
{
    // Once any provider is loaded explicitly, the default provider is no longer loaded implicitly,
    // so it is loaded here by hand.
    OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
    // ZIR_PROVIDER_MODULE names the module under test; both must load, or OpenSSL's errors are
    // printed.
    OSSL_PROVIDER* zir = OSSL_PROVIDER_load(nullptr, ZIR_PROVIDER_MODULE);
    ASSERT_TRUE(deflt && zir) << DrainOpensslErrors();

    EvpPkeyPtr tokenSoft = GenSm2();
    X509Ptr cert = SelfSignedCert(tokenSoft.get(), "token");
    auto token = std::make_shared<SoftSigner>(tokenSoft.get(), false);
    EvpPkeyPtr tokenKey = BindTokenSm2Key(cert.get(), token);
    ASSERT_TRUE(tokenKey);

    EvpPkeyPtr mine = GenSm2();
    EvpPkeyPtr mineRsa = GenRsa(2048);
    ASSERT_TRUE(mine && mineRsa);
    // Keys generated after the module is loaded still belong to the default provider.
    EXPECT_EQ(ProviderOf(mine.get()), "default");
    EXPECT_EQ(ProviderOf(mineRsa.get()), "default");

    ByteArray msg = RandomBytes(64);
    // Two rounds show that using the token key once changes nothing for the caller's keys; the
    // token counter must equal the round number plus one.
    for (int round = 0; round < 2; ++round) {
        EvpPkeyCtxPtr pctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
        EvpMdCtxPtr md(EVP_MD_CTX_new());
        // The id is set on a pkey context before DigestSignInit, and EVP_MD_CTX_set_pkey_ctx makes
        // the init use that context, so Z is computed with kDefaultId.
        EVP_PKEY_CTX_set1_id(pctx.get(), kDefaultId, 16);
        EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
        size_t len = 0;
        ASSERT_EQ(EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, mine.get()), 1);
        ASSERT_EQ(EVP_DigestSign(md.get(), nullptr, &len, msg.data(), msg.length()), 1);
        ByteArray sig;
        sig.resize(static_cast<int>(len));
        ASSERT_EQ(EVP_DigestSign(md.get(), sig.data(), &len, msg.data(), msg.length()), 1);
        sig.resize(static_cast<int>(len));
        // Asks which provider the operation actually ran in, not just where the key was created.
        const OSSL_PROVIDER* used = EVP_PKEY_CTX_get0_provider(EVP_MD_CTX_get_pkey_ctx(md.get()));
        ASSERT_NE(used, nullptr);
        EXPECT_STREQ(OSSL_PROVIDER_get0_name(used), "default");
        EXPECT_TRUE(OsslSm2Verify(mine.get(), msg, sig, kDefaultId));

        ByteArray rsaSig = DigestSign(mineRsa.get(), EVP_sha256(), msg);
        EXPECT_TRUE(DigestVerify(mineRsa.get(), EVP_sha256(), msg, rsaSig));

        ByteArray tokenSig = OsslSm2Sign(tokenKey.get(), msg, kDefaultId);
        EXPECT_TRUE(OsslSm2Verify(X509_get0_pubkey(cert.get()), msg, tokenSig, kDefaultId));
        EXPECT_EQ(token->calls.load(), round + 1) << "only the token key reaches the token";
    }
    // Both loads are released, and each unload must succeed.
    EXPECT_EQ(OSSL_PROVIDER_unload(zir), 1);
    EXPECT_EQ(OSSL_PROVIDER_unload(deflt), 1);
}

} // namespace
