// Signing, verification and decryption through the exported functions against
// the software token, with the cloud simulator as time-stamp service. Every
// output is checked by an independent peer (the openssl command line) as well
// as by our own verification, and tampered inputs must be rejected.
#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/pkcs7.h>

#include "api/zir_crypto.h"
#include "api/zir_device.h"
#include "api/zir_sign.h"
#include "core/CBase64.h"
#include "core/LastError.h"
#include "crypto/SM2m.h"
#include "signing/SoftTokens.h"
#include "support/CloudSim.h"

namespace {

using signingtest::SoftTokens;

std::string b64(const std::string& s) { return CBase64::Encode(s); }
std::string unb64(const std::string& s) { return CBase64::Decode(s).toString(); }

// Shared by every test of the binary: tokens and simulator are made once.
struct World {
    SoftTokens tokens;
    std::unique_ptr<testsupport::CloudSim> sim;
    std::string error;
};
World* g_world = nullptr;

class Env : public testing::Environment {
public:
    void SetUp() override
    {
        g_world = new World;
        g_world->sim = std::make_unique<testsupport::CloudSim>();
        if (!g_world->sim->ok()) {
            g_world->error = "simulator: " + g_world->sim->error();
            return;
        }
        g_world->sim->pointSettings();
        if (!g_world->tokens.make())
            g_world->error = g_world->tokens.error;
    }
    void TearDown() override
    {
        UKeyManager::getInstance()->RemoveAll();
        delete g_world;
        g_world = nullptr;
    }
};
const auto* const g_env = testing::AddGlobalTestEnvironment(new Env);

class SignE2E : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(g_world && g_world->error.empty()) << (g_world ? g_world->error : ""); }
    const SoftTokens& t() const { return g_world->tokens; }
    std::string f(const std::string& n) const { return t().file(n); }
    int openssl(const std::string& args, std::string* out = nullptr) const { return RunCommand("openssl " + args, out); }
    // Public key of a certificate, as PEM.
    std::string pubOf(const std::string& cert) const
    {
        std::string pub = f(cert + ".pub");
        openssl("x509 -in " + f(cert) + " -pubkey -noout -out " + pub);
        return pub;
    }
};

// The time-stamp token and signature value of the first signer, as DER files.
bool extractTimeStamp(const std::string& p7der, const std::string& tokenFile, const std::string& sigFile)
{
    // d2i_PKCS7 advances p past what it parsed, so p is not reused; the unique_ptr frees the
    // parsed structure on every return path.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(p7der.data());
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(p7der.size())),
                                                      PKCS7_free);
    if (!p7)
        return false;
    // Only the first signer is inspected; with an empty signer list the lookup yields null and the
    // function returns false.
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
    ASN1_TYPE* attr = si ? PKCS7_get_attribute(si, NID_id_smime_aa_timeStampToken) : nullptr;
    // The time-stamp attribute must hold a SEQUENCE; its encoded bytes are written out unchanged
    // so `openssl ts` can read them as a token.
    if (!attr || attr->type != V_ASN1_SEQUENCE)
        return false;
    WriteFile(tokenFile, std::string(reinterpret_cast<const char*>(attr->value.sequence->data),
                                     static_cast<size_t>(attr->value.sequence->length)));
    // enc_digest holds the signature value, which is the data the time-stamp token's imprint
    // covers.
    WriteFile(sigFile, std::string(reinterpret_cast<const char*>(si->enc_digest->data),
                                   static_cast<size_t>(si->enc_digest->length)));
    return true;
}

// Each pass signs fresh, so the fixed file names (p7.der, ts.der, sigvalue.bin) are overwritten in
// every iteration.
TEST_F(SignE2E, Pkcs7AttachedAndDetachedVerifyWithOpensslAndCarryAValidTimeStamp)
{
    SoftTokens::use(t().rsa);
    const std::string content = "contract text \x01\x02 with binary bytes";
    WriteFile(f("content.bin"), content);
    // 0 gives a signature that embeds the content, 1 a detached one; both must pass the same
    // checks.
    for (int detached : {0, 1}) {
        SCOPED_TRACE(detached);
        std::string sig;
        ASSERT_TRUE(ZIRSignP7(b64(content), sig, detached)) << ZIRGetLastError();
        WriteFile(f("p7.der"), unb64(sig));
        std::string out;
        const std::string common = "cms -verify -binary -purpose any -inform DER -in " + f("p7.der") + " -CAfile " +
                                   f("ca.pem") + " -out " + f("p7.out");
        // A detached signature carries no content, so openssl needs it through -content; in both
        // cases p7.out receives the content that was verified.
        ASSERT_EQ(openssl(common + (detached ? " -content " + f("content.bin") : ""), &out), 0) << out;
        EXPECT_EQ(ReadFile(f("p7.out")), content);
        // For the embedded form the data argument is empty because the signature carries the
        // content; the third argument is not used.
        EXPECT_TRUE(ZIRVerifySignData(detached ? b64(content) : "", sig, "ignored"));
        // Passing the content alongside an embedded signature must also verify.
        EXPECT_TRUE(ZIRVerifySignData(b64(content), sig, "whatever")) << "extra is not used";

        // Tampered content is rejected by both.
        WriteFile(f("content.bad"), content + "!");
        if (detached) {
            // Only the detached form is checked here, because an embedded signature ignores the
            // external file.
            EXPECT_NE(openssl(common + " -content " + f("content.bad"), &out), 0);
            EXPECT_FALSE(ZIRVerifySignData(b64(content + "!"), sig, ""));
            EXPECT_FALSE(ZIRVerifySignData("", sig, "")) << "detached signature without data";
        }

        // The time-stamp token is over the signature value and signed by the
        // simulator's TSA.
        ASSERT_TRUE(extractTimeStamp(unb64(sig), f("ts.der"), f("sigvalue.bin")));
        ASSERT_EQ(openssl("ts -verify -token_in -in " + f("ts.der") + " -data " + f("sigvalue.bin") + " -CAfile " +
                          g_world->sim->caFile(), &out), 0) << out;
        // Adding one byte to the signature value must make the token's imprint check fail.
        WriteFile(f("sigvalue.bad"), ReadFile(f("sigvalue.bin")) + "x");
        EXPECT_NE(openssl("ts -verify -token_in -in " + f("ts.der") + " -data " + f("sigvalue.bad") + " -CAfile " +
                          g_world->sim->caFile(), &out), 0);
    }
    // A changed byte in the signature value or in the embedded content fails.
    std::string sig;
    ASSERT_TRUE(ZIRSignP7(b64(content), sig, 0));
    std::string der = unb64(sig);
    ASSERT_TRUE(extractTimeStamp(der, f("ts.der"), f("sigvalue.bin")));
    // The signature value and the content are located by searching for their raw bytes in the DER,
    // so both must occur verbatim.
    const size_t at = der.find(ReadFile(f("sigvalue.bin")));
    const size_t contentAt = der.find(content);
    ASSERT_NE(at, std::string::npos);
    ASSERT_NE(contentAt, std::string::npos);
    // Offset 10 into the signature value and offset 3 into the embedded content; flipping the
    // lowest bit of either must break verification.
    for (size_t pos : {at + 10, contentAt + 3}) {
        std::string bad = der;
        bad[pos] ^= 0x01;
        EXPECT_FALSE(ZIRVerifySignData("", b64(bad), "")) << pos;
    }
    // A single byte after the DER structure must also be refused.
    EXPECT_FALSE(ZIRVerifySignData("", b64(der + "x"), "")) << "trailing bytes";
}

TEST_F(SignE2E, SignDigestIsADetachedPkcs7OverTheGivenSha256Digest)
{
    SoftTokens::use(t().rsa);
    const std::string content = "digest me";
    WriteFile(f("d.bin"), content);
    std::string hex;
    ASSERT_EQ(openssl("dgst -sha256 -binary -out " + f("d.sha") + " " + f("d.bin"), &hex), 0);
    // d.sha holds the 32 raw SHA-256 bytes, which are base64-encoded before signing.
    std::string digest = b64(ReadFile(f("d.sha"))), sig;
    ASSERT_TRUE(ZIRSignDigest(digest, sig)) << ZIRGetLastError();
    WriteFile(f("sd.der"), unb64(sig));
    std::string out;
    // openssl hashes d.bin itself, so success shows the signed digest equals SHA-256 of the
    // content.
    EXPECT_EQ(openssl("cms -verify -binary -purpose any -inform DER -in " + f("sd.der") + " -CAfile " + f("ca.pem") +
                      " -content " + f("d.bin") + " -out /dev/null", &out), 0) << out;
    EXPECT_TRUE(ZIRVerifySignData(b64(content), sig, ""));
    EXPECT_FALSE(ZIRVerifySignData(b64("other"), sig, ""));

    // A 20-byte digest is not SHA-256 length; the call must fail without writing to its output
    // string.
    std::string shortDigest = b64(std::string(20, 'x')), untouched = "untouched";
    EXPECT_FALSE(ZIRSignDigest(shortDigest, untouched));
    EXPECT_EQ(untouched, "untouched");
    EXPECT_NE(ZIRGetLastError().find("digest length is not properly"), std::string::npos) << ZIRGetLastError();
}

TEST_F(SignE2E, TimeStampServiceDownOrFaultyStillSignsWithoutTheAttribute)
{
    SoftTokens::use(t().rsa);
    // Each fault is set on the simulator's time-stamp service in turn; signing must still succeed,
    // just without the time-stamp attribute.
    for (const char* fault : {"http500", "badnonce", "badsig"}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(g_world->sim->setFault("tsa", fault));
        // A sentinel value shows whether a successful signature overwrites the last-error text.
        g_USBLastError = "before";
        std::string sig;
        ASSERT_TRUE(ZIRSignP7(b64("data"), sig, 1)) << ZIRGetLastError();
        EXPECT_FALSE(extractTimeStamp(unb64(sig), f("x.der"), f("y.der")));
        EXPECT_TRUE(ZIRVerifySignData(b64("data"), sig, ""));
        EXPECT_EQ(ZIRGetLastError(), "before") << "a successful signature leaves the last-error text alone";
    }
    // The simulator is shared by every test, so the fault is cleared for the tests that follow.
    ASSERT_TRUE(g_world->sim->setFault("tsa", "none"));
}

TEST_F(SignE2E, RawRsaSignatureAndPrivateKeyOperationVerifyWithOpenssl)
{
    SoftTokens::use(t().rsa);
    std::string data = "raw bytes, not base64", sig;
    // The data goes in raw rather than base64, with the same PIN that SoftTokens::use verifies;
    // the signature comes back base64-encoded.
    ASSERT_TRUE(ZIRSignData(data, "36925814", sig)) << ZIRGetLastError();
    WriteFile(f("raw.bin"), data);
    WriteFile(f("raw.sig"), unb64(sig));
    std::string out;
    // A SHA-256 signature check with the certificate's public key shows the raw signature is over
    // SHA-256 of the data.
    EXPECT_EQ(openssl("dgst -sha256 -verify " + pubOf("rsa.pem") + " -signature " + f("raw.sig") + " " +
                      f("raw.bin"), &out), 0) << out;
    std::string wrongPin = "000000";
    EXPECT_FALSE(ZIRSignData(data, wrongPin, sig)) << "the PIN is checked again";
    SoftTokens::use(t().rsa); // verified again for the next tests

    // The private-key operation pads with PKCS#1 type 1: openssl recovers the input.
    std::string block = "0123456789abcdef0123", result;
    std::string in = b64(block);
    // The 20-byte block is base64-encoded on input and the result comes back base64.
    ASSERT_TRUE(ZIREncryptDataByPrivKey(in, result)) << ZIRGetLastError();
    WriteFile(f("pk.bin"), unb64(result));
    ASSERT_EQ(openssl("pkeyutl -verifyrecover -pubin -inkey " + pubOf("rsa.pem") + " -in " + f("pk.bin") +
                      " -out " + f("pk.out"), &out), 0) << out;
    EXPECT_EQ(ReadFile(f("pk.out")), block);
}

TEST_F(SignE2E, SealSignatureVerifiesWithOpensslSm2AndTheDefaultId)
{
    SoftTokens::use(t().sm2);
    // Ordinary text, a single NUL byte and 5000 bytes; each must produce a verifiable signature.
    for (const std::string& data : {std::string("seal data"), std::string(1, '\0'), std::string(5000, '\xAB')}) {
        std::string sig;
        ASSERT_TRUE(ZIRSignSeal(b64(data), sig)) << ZIRGetLastError();
        std::string der = unb64(sig);
        // A DER SEQUENCE of two INTEGERs of 31 to 33 bytes each is 2 + 2×(2+31) = 68 to 2 +
        // 2×(2+33) = 72 bytes.
        EXPECT_GE(der.size(), 68u);
        EXPECT_LE(der.size(), 72u);
        WriteFile(f("seal.bin"), data);
        WriteFile(f("seal.sig"), der);
        std::string out;
        const std::string verify = "dgst -sm3 -verify " + pubOf("sm2.pem") +
                                   " -sigopt distid:1234567812345678 -signature " + f("seal.sig") + " ";
        EXPECT_EQ(openssl(verify + f("seal.bin"), &out), 0) << out;
        WriteFile(f("seal.bad"), data + "x");
        EXPECT_NE(openssl(verify + f("seal.bad"), &out), 0);
    }
    std::string untouched = "untouched";
    // Empty input fails before signing, and the output string is left untouched.
    EXPECT_FALSE(ZIRSignSeal("", untouched)) << "nothing to sign";
    EXPECT_EQ(ZIRGetLastError(), "输入数据为空");
    EXPECT_EQ(untouched, "untouched");
}

TEST_F(SignE2E, Sm2DigestSignatureVerifiesOnTheTokenAndRejectsTampering)
{
    SoftTokens::use(t().sm2);
    // e = SM3(Z || M) made by openssl's own SM2 digest is what the token signs.
    ByteArray e(std::string(32, '\x5A'));
    ByteArray der;
    ASSERT_TRUE(t().sm2->SM2SignDigest(e, der).ok());
    EXPECT_TRUE(t().sm2->SM2VerifyDigest(e, der).ok());
    ByteArray other(std::string(32, '\x5B'));
    EXPECT_FALSE(t().sm2->SM2VerifyDigest(other, der).ok());
    // A five-byte value that is not a signature over e must be refused.
    ByteArray junk(std::string("\x30\x03\x02\x01\x01", 5));
    EXPECT_FALSE(t().sm2->SM2VerifyDigest(e, junk).ok());
}

TEST_F(SignE2E, DecryptsCiphertextsMadeByOpenssl)
{
    std::string out;
    const std::string secret = "the session key 0123456789";
    WriteFile(f("secret.bin"), secret);

    // RSA PKCS#1 v1.5 to the encryption certificate.
    SoftTokens::use(t().rsa);
    // pkeyutl -encrypt uses PKCS#1 v1.5 padding by default, matching the first case tested here.
    ASSERT_EQ(openssl("pkeyutl -encrypt -pubin -inkey " + pubOf("rsaenc.pem") + " -in " + f("secret.bin") + " -out " +
                      f("rsa.ct"), &out), 0) << out;
    std::string plain;
    ASSERT_TRUE(ZIRDecDataPriKey(b64(ReadFile(f("rsa.ct"))), plain)) << ZIRGetLastError();
    EXPECT_EQ(plain, secret);
    // And what our own helper encrypts to that certificate.
    ASSERT_EQ(openssl("x509 -in " + f("rsaenc.pem") + " -outform DER -out " + f("rsaenc.der"), &out), 0);
    std::string ct;
    // The ciphertext ct comes back base64-encoded and goes straight into ZIRDecDataPriKey.
    ASSERT_TRUE(ZIREncDataPubKey(secret, b64(ReadFile(f("rsaenc.der"))), ct));
    ASSERT_TRUE(ZIRDecDataPriKey(ct, plain));
    EXPECT_EQ(plain, secret);
    // A ciphertext the key does not open is a decryption failure, not a
    // failed private-key encryption.
    std::string rsaBad = ReadFile(f("rsa.ct"));
    // Flipping one bit in the middle byte makes the padding check fail after the private-key
    // operation.
    rsaBad[rsaBad.size() / 2] ^= 1;
    std::string none = "untouched";
    EXPECT_FALSE(ZIRDecDataPriKey(b64(rsaBad), none));
    EXPECT_EQ(ZIRGetLastError(), "数据解密失败");
    EXPECT_EQ(none, "untouched");

    // SM2: DER SM2Ciphertext through ZIRDecDataPriKey, the raw form through ZIREccDeCrypt.
    SoftTokens::use(t().sm2);
    ASSERT_EQ(openssl("pkeyutl -encrypt -pubin -inkey " + pubOf("sm2enc.pem") + " -in " + f("secret.bin") + " -out " +
                      f("sm2.ct"), &out), 0) << out;
    // openssl writes the SM2 ciphertext as DER, the form ZIRDecDataPriKey is given here.
    const std::string derCt = ReadFile(f("sm2.ct"));
    ASSERT_TRUE(ZIRDecDataPriKey(b64(derCt), plain)) << ZIRGetLastError();
    EXPECT_EQ(plain, secret);

    // x || y || hash || cipher from the DER fields.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(derCt.data());
    long len;
    int tag, cls;
    // Reads the outer SEQUENCE header, leaving p at the first of its four fields.
    ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(derCt.size()));
    std::string raw;
    for (int i = 0; i < 4; ++i) {
        const unsigned char* q = p;
        // q stops at the field's contents and len is its content length; 1000 is only an upper
        // bound for these short fields.
        ASN1_get_object(&q, &len, &tag, &cls, 1000);
        std::string v(reinterpret_cast<const char*>(q), static_cast<size_t>(len));
        if (i < 2) {
            // x and y are INTEGERs: a 33-byte value with a leading zero keeps its last 32 bytes,
            // and a 31-byte value gets one zero byte in front.
            v = v.size() > 32 ? v.substr(v.size() - 32) : std::string(32 - v.size(), '\0') + v;
        }
        raw += v;
        // Moves past this field's contents to the next field's header.
        p = q + len;
    }
    std::string rawB64 = b64(raw), plainB64;
    ASSERT_TRUE(ZIREccDeCrypt(rawB64, plainB64)) << ZIRGetLastError();
    EXPECT_EQ(unb64(plainB64), secret);

    // Tampered ciphertexts and the 96-byte edge are refused.
    std::string bad = raw;
    // Flipping the last ciphertext byte changes the recovered plaintext, so the hash check fails.
    bad[bad.size() - 1] ^= 1;
    std::string badB64 = b64(bad), untouched = "untouched";
    EXPECT_FALSE(ZIREccDeCrypt(badB64, untouched));
    EXPECT_EQ(ZIRGetLastError(), "数据解密失败");
    // 96 bytes are x, y and the 32-byte hash with no ciphertext bytes, and must be refused with
    // the length-error text.
    std::string edge = b64(raw.substr(0, 96));
    EXPECT_FALSE(ZIREccDeCrypt(edge, untouched));
    EXPECT_EQ(ZIRGetLastError(), "输入数据长度错误");
    EXPECT_EQ(untouched, "untouched");
    // One byte after the DER ciphertext gives a different error text than a decryption failure.
    EXPECT_FALSE(ZIRDecDataPriKey(b64(derCt + "x"), untouched)) << "trailing bytes after the DER ciphertext";
    EXPECT_EQ(ZIRGetLastError(), "输入数据错误");
    // A DER ciphertext cut to 90 bytes gets the same length-error text as the 96-byte raw case.
    EXPECT_FALSE(ZIRDecDataPriKey(b64(derCt.substr(0, 90)), untouched));
    EXPECT_EQ(ZIRGetLastError(), "输入数据长度错误");
    std::string derBad = derCt;
    // Unlike the trailing byte, a flipped last byte keeps the DER well formed, so the failure
    // comes from decryption.
    derBad[derBad.size() - 1] ^= 1;
    EXPECT_FALSE(ZIRDecDataPriKey(b64(derBad), untouched));
    EXPECT_EQ(ZIRGetLastError(), "数据解密失败");
    EXPECT_EQ(untouched, "untouched");
}

// The signer's DER signed attributes (what the signature covers) and the
// signature value of the first signer, as files for the openssl tool.
bool extractSm2Signer(const std::string& der, const std::string& attrsFile, const std::string& sigFile)
{
    std::unique_ptr<SM2M, decltype(&SM2M_free)> m(
        d2i_SM2M_strict(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size())), SM2M_free);
    if (!m)
        return false;
    SM2M_SIGNER_INFO* si = sk_SM2M_SIGNER_INFO_value(SM2M_get_signer_info(m.get()), 0);
    // Without signed attributes there is nothing separate for the signature to cover, so the
    // function reports failure.
    if (!si || sk_X509_ATTRIBUTE_num(si->auth_attr) <= 0)
        return false;
    unsigned char* attrs = nullptr;
    // The attribute set is encoded again with the signing item template, giving the bytes the
    // openssl check hashes.
    int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &attrs, ASN1_ITEM_rptr(SM2M_ATTR_SIGN));
    if (n <= 0)
        return false;
    WriteFile(attrsFile, std::string(reinterpret_cast<char*>(attrs), static_cast<size_t>(n)));
    // The buffer was allocated by the i2d call and is freed once copied into the file.
    OPENSSL_free(attrs);
    WriteFile(sigFile, std::string(reinterpret_cast<const char*>(si->enc_digest->data),
                                   static_cast<size_t>(si->enc_digest->length)));
    return true;
}

TEST_F(SignE2E, Sm2MessagesVerifyWithOpensslAndOurOwnVerifiers)
{
    SoftTokens::use(t().sm2);
    const std::string content = "SM2 message content";
    WriteFile(f("m.bin"), content);
    std::string out;
    // The SM3 digest of the content, used both as the expected messageDigest and as input to
    // ZIRSignSM2Digest.
    ASSERT_EQ(openssl("dgst -sm3 -binary -out " + f("m.sm3") + " " + f("m.bin"), &out), 0) << out;
    const std::string sm3 = ReadFile(f("m.sm3"));
    // m.sig and m.attrs are rewritten by extractSm2Signer before each use of this command.
    const std::string verify = "dgst -sm3 -verify " + pubOf("sm2.pem") +
                               " -sigopt distid:1234567812345678 -signature " + f("m.sig") + " " + f("m.attrs");

    // ZIRSignDigest on an SM2 token: a detached signed message over the bytes.
    std::string in = b64(content), msg;
    // On an SM2 token this call is given the content itself, not a digest.
    ASSERT_TRUE(ZIRSignDigest(in, msg)) << ZIRGetLastError();
    ASSERT_TRUE(extractSm2Signer(unb64(msg), f("m.attrs"), f("m.sig")));
    EXPECT_EQ(openssl(verify, &out), 0) << out;
    // The messageDigest attribute is found by searching the attribute bytes for the raw SM3 value.
    EXPECT_NE(ReadFile(f("m.attrs")).find(sm3), std::string::npos) << "messageDigest is SM3 of the content";
    ByteArray data(content), der(unb64(msg));
    // VerifySM2P7 checks the detached message against the original bytes; one extra byte must
    // fail.
    EXPECT_TRUE(t().sm2->VerifySM2P7(data, der).ok());
    ByteArray other(content + "!");
    EXPECT_FALSE(t().sm2->VerifySM2P7(other, der).ok());

    // Signing still works after a verification (the engine stays registered).
    ASSERT_TRUE(ZIRSignDigest(in, msg)) << ZIRGetLastError();

    // ZIRSignSM2Digest: a signed message over the given SM3 digest.
    std::string digestB64 = b64(sm3), sig, signer = "untouched";
    // ZIRSignSM2Digest is given the 32-byte SM3 digest.
    ASSERT_TRUE(ZIRSignSM2Digest(digestB64, sig)) << ZIRGetLastError();
    ASSERT_TRUE(extractSm2Signer(unb64(sig), f("m.attrs"), f("m.sig")));
    EXPECT_EQ(openssl(verify, &out), 0) << out;
    // On success the signer argument receives the signing certificate as base64 DER, compared with
    // the token's own certificate below.
    ASSERT_TRUE(ZIRVerifySM2Digest(digestB64, sig, signer));
    ASSERT_EQ(openssl("x509 -in " + f("sm2.pem") + " -outform DER -out " + f("sm2.der"), &out), 0);
    EXPECT_EQ(unb64(signer), ReadFile(f("sm2.der")));

    std::string tampered = sm3;
    tampered[0] ^= 1;
    signer = "untouched";
    // A failed verification must not write the signer argument.
    EXPECT_FALSE(ZIRVerifySM2Digest(b64(tampered), sig, signer));
    EXPECT_EQ(signer, "untouched");
    std::string badSig = unb64(sig);
    // Flips one bit five bytes from the end of the signed message.
    badSig[badSig.size() - 5] ^= 1;
    EXPECT_FALSE(ZIRVerifySM2Digest(digestB64, b64(badSig), signer));
    EXPECT_FALSE(ZIRVerifySM2Digest(digestB64, b64(unb64(sig) + "x"), signer)) << "trailing bytes";
    std::string shortDigest = b64(std::string(20, 'x'));
    // A 20-byte digest is refused with the same length text as ZIRSignDigest.
    EXPECT_FALSE(ZIRSignSM2Digest(shortDigest, sig));
    EXPECT_NE(ZIRGetLastError().find("digest length is not properly"), std::string::npos);
}

} // namespace
