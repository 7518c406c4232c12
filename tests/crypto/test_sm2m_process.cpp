// SM2 message processing: token-signed messages checked with OpenSSL's own
// SM2 verification (default id), our verifiers, and enveloped content made
// with OpenSSL's SM2 encryption and SM4.

#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>

#include <memory>

#include "core/utils.h"
#include "crypto/TokenKeyBinding.h"
#include "tests/crypto/Sm2mTestUtil.h"
#include "tests/crypto/TestKeys.h"

using namespace zir_test;

namespace {

// Builds SM2M messages of three kinds (signed, enveloped, and signed-and-enveloped) and checks
// each one from several sides: OpensslAcceptsSigner verifies a signer the way OpenSSL would with
// the default id, OurVerify reads content through SM2M_dataInit before SM2M_signatureVerify, and
// Decrypt goes through SM2M_dataDecode. Every message is serialised with DerOf and reparsed with
// d2i_SM2M_strict before it is checked, so the checks cover the encoded form. Signatures come
// either from a SoftSigner bound as a token key, whose call counter shows the token signed, or
// from a plain software key. Sm3 returns the 32-byte digest that the message-digest attribute must
// equal.
ByteArray Sm3(const ByteArray& data)
{
    unsigned char md[32];
    EVP_Digest(data.data(), data.length(), md, nullptr, EVP_sm3(), nullptr);
    return ByteArray(md, 32);
}

// OpenSSL's own view of a signer: the attributes re-encoded with OpenSSL's
// PKCS#7 item (SET tag, stored order), verified with EVP_DigestVerify and the
// default id; the message-digest attribute compared with SM3 of the content.
bool OpensslAcceptsSigner(SM2M_SIGNER_INFO* si, X509* cert, const ByteArray& content)
{
    // A missing attribute, a type other than OCTET STRING, or a digest that differs from SM3 of
    // the content rejects the signer before any signature work.
    ASN1_TYPE* md = SM2M_get_signed_attribute(si, NID_pkcs9_messageDigest);
    if (!md || md->type != V_ASN1_OCTET_STRING ||
        ByteArray(md->value.octet_string->data, md->value.octet_string->length) != Sm3(content))
        return false;
    unsigned char* abuf = nullptr;
    // PKCS7_ATTR_VERIFY encodes the attributes as a SET in their stored order, so the signer must
    // have signed exactly that encoding; any reordering or retagging on the signing side makes the
    // check below fail.
    int alen = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &abuf,
                             ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    // A failed encoding returns a negative length, which becomes an empty attribute buffer here
    // rather than a negative size.
    ByteArray attrs(abuf, static_cast<unsigned long>(alen > 0 ? alen : 0));
    OPENSSL_free(abuf);
    return OsslSm2Verify(X509_get0_pubkey(cert), attrs,
                         ByteArray(si->enc_digest->data, si->enc_digest->length), kSm2DefaultId);
}

// Members initialise in declaration order, so key exists before cert and signer use it, and
// content exists before the constructor builds the detached message from it.
struct TokenSigned {
    EvpPkeyPtr key = GenSm2();
    X509Ptr cert = SelfSignedCert(key.get(), "token signer");
    std::shared_ptr<SoftSigner> signer = std::make_shared<SoftSigner>(key.get(), false);
    ByteArray content = RandomBytes(1000);
    ByteArray der;

    TokenSigned()
    {
        // The message signs with this bound key, and the first test expects that to invoke signer
        // exactly once.
        EvpPkeyPtr bound = BindTokenSm2Key(cert.get(), signer);
        Sm2mPtr m(SM2M_new());
        EXPECT_EQ(SM2M_set_type(m.get(), Nid(zir_gm::kMsgSigned)), 1);
        EXPECT_EQ(SM2M_content_new(m.get(), Nid(zir_gm::kMsgData)), 1);
        // Detached mode keeps the content out of the encoding, so every verifier below must be
        // handed the content separately.
        SM2M_ctrl(m.get(), SM2M_OP_SET_DETACHED_SIGNATURE, 1, nullptr);
        EXPECT_NE(SM2M_add_signature(m.get(), cert.get(), bound.get(), EVP_sm3()), nullptr);
        EXPECT_EQ(SM2M_add_certificate(m.get(), cert.get()), 1);
        // Writing the content through the message is what produces the digest and signature; on
        // failure the queued OpenSSL errors are printed.
        EXPECT_TRUE(WriteThrough(m.get(), content)) << DrainOpensslErrors();
        der = DerOf(m.get());
    }
};

// Our verifier over content read through the message's chain.
int OurVerify(SM2M* m, const ByteArray& content)
{
    BioPtr in(BIO_new_mem_buf(content.data(), content.length()));
    // SM2M_signatureVerify takes the chain rather than the content, so the whole content is read
    // through the chain first.
    BioPtr chain(SM2M_dataInit(m, in.get()));
    if (!chain)
        return 0;
    in.release(); // now the end of the chain
    ReadAll(chain.get());
    // Only the first signer is checked; each message this is used on has a single signature.
    SM2M_SIGNER_INFO* si = sk_SM2M_SIGNER_INFO_value(SM2M_get_signer_info(m), 0);
    // Gives 1 when the signature holds and -1 for a mismatch; 0 comes back here when SM2M_dataInit
    // fails.
    return SM2M_signatureVerify(chain.get(), m, si, SM2M_cert_from_signer_info(m, si));
}

// Checks the parsed token-signed message three ways: OpenSSL's default-id verification, the chain
// verifier, and the digest-only verifier.
TEST(Sm2mProcess, TokenSignedDetachedMessageVerifiesWithOpenssl)
{
    TokenSigned t;
    ASSERT_GT(t.der.length(), 0);
    EXPECT_EQ(t.signer->calls.load(), 1) << "the signature was made by the token";
    Sm2mPtr m(d2i_SM2M_strict(t.der.data(), t.der.length()));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->d.sign->contents->d.data, nullptr) << "detached: no inner OCTET STRING";
    SM2M_SIGNER_INFO* si = sk_SM2M_SIGNER_INFO_value(SM2M_get_signer_info(m.get()), 0);
    X509* cert = SM2M_cert_from_signer_info(m.get(), si);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(OBJ_obj2nid(si->digest_enc_alg->algorithm), NID_SM2_with_SM3);
    EXPECT_TRUE(OpensslAcceptsSigner(si, cert, t.content));
    EXPECT_EQ(OurVerify(m.get(), t.content), 1);
    ByteArray dgst = Sm3(t.content);
    // The digest form takes SM3 of the content instead of the content itself, and it must agree
    // with the chain form.
    EXPECT_EQ(SM2M_signatureVerify_Digest(dgst.data(), dgst.length(), m.get(), si, cert), 1);
}

TEST(Sm2mProcess, OneChangedByteOfContentAttributeOrSignatureFails)
{
    TokenSigned t;
    // Content.
    {
        Sm2mPtr m(d2i_SM2M_strict(t.der.data(), t.der.length()));
        ByteArray changed = t.content;
        // Flipping the low bit of byte 500 of the 1000 changes SM3 of the content, so the
        // message-digest attribute no longer matches.
        changed.data()[500] ^= 0x01;
        SM2M_SIGNER_INFO* si = sk_SM2M_SIGNER_INFO_value(SM2M_get_signer_info(m.get()), 0);
        X509* cert = SM2M_cert_from_signer_info(m.get(), si);
        EXPECT_FALSE(OpensslAcceptsSigner(si, cert, changed));
        EXPECT_EQ(OurVerify(m.get(), changed), -1);
        ByteArray dgst = Sm3(changed);
        EXPECT_EQ(SM2M_signatureVerify_Digest(dgst.data(), dgst.length(), m.get(), si, cert), -1);
    }
    // A signed attribute (a byte of the signing time) and the signature value.
    for (int which = 0; which < 2; ++which) {
        // Each round reparses the original DER, so the change made in round 0 does not carry into
        // round 1.
        Sm2mPtr m(d2i_SM2M_strict(t.der.data(), t.der.length()));
        SM2M_SIGNER_INFO* si = sk_SM2M_SIGNER_INFO_value(SM2M_get_signer_info(m.get()), 0);
        X509* cert = SM2M_cert_from_signer_info(m.get(), si);
        if (which == 0) {
            ASN1_TYPE* st = SM2M_get_signed_attribute(si, NID_pkcs9_signingTime);
            ASSERT_NE(st, nullptr);
            // Changing the signing time leaves the content digest correct but alters the attribute
            // encoding that was signed.
            st->value.utctime->data[3] ^= 0x01;
        } else {
            // The signature bytes are changed after parsing, so only the verifiers' checks of
            // enc_digest can catch it.
            si->enc_digest->data[si->enc_digest->length - 2] ^= 0x01;
        }
        EXPECT_FALSE(OpensslAcceptsSigner(si, cert, t.content)) << which;
        EXPECT_EQ(OurVerify(m.get(), t.content), -1) << which;
    }
}

// A software key signs with the content embedded, so decoding needs no key and yields the content
// itself.
TEST(Sm2mProcess, SoftwareKeyEmbeddedContentAndCertificateCheck)
{
    EvpPkeyPtr key = GenSm2();
    X509Ptr cert = SelfSignedCert(key.get(), "software");
    ByteArray content(std::string("embedded content"));
    Sm2mPtr m(SM2M_new());
    SM2M_set_type(m.get(), Nid(zir_gm::kMsgSigned));
    SM2M_content_new(m.get(), Nid(zir_gm::kMsgData));
    SM2M_SIGNER_INFO* si = SM2M_add_signature(m.get(), cert.get(), key.get(), EVP_sm3());
    ASSERT_NE(si, nullptr);
    SM2M_add_certificate(m.get(), cert.get());
    ASSERT_TRUE(WriteThrough(m.get(), content));
    ByteArray der = DerOf(m.get());
    Sm2mPtr back(d2i_SM2M_strict(der.data(), der.length()));
    ASSERT_TRUE(back);
    // With no key or certificate, decoding a signed message gives back its embedded content as a
    // readable chain.
    BioPtr chain(SM2M_dataDecode(back.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(chain);
    EXPECT_EQ(ReadAll(chain.get()), content);
    SM2M_SIGNER_INFO* bsi = sk_SM2M_SIGNER_INFO_value(SM2M_get_signer_info(back.get()), 0);
    EXPECT_EQ(SM2M_signatureVerify(chain.get(), back.get(), bsi,
                                   SM2M_cert_from_signer_info(back.get(), bsi)),
              1);
    EXPECT_TRUE(OpensslAcceptsSigner(bsi, cert.get(), content));

    // Certificate chain check: the self-signed signer is its own anchor.
    X509StorePtr store(X509_STORE_new());
    // The signer's own certificate is the only trust anchor, so the chain check succeeds; the
    // empty store below has no anchor and must give 0.
    X509_STORE_add_cert(store.get(), cert.get());
    X509StoreCtxPtr sctx(X509_STORE_CTX_new());
    // Each SM2M_dataVerify call gets its own freshly decoded chain, read to the end first, as the
    // signature check above needed.
    BioPtr chain2(SM2M_dataDecode(back.get(), nullptr, nullptr, nullptr));
    ReadAll(chain2.get());
    EXPECT_EQ(SM2M_dataVerify(store.get(), sctx.get(), chain2.get(), back.get(), bsi), 1);
    X509StorePtr emptyStore(X509_STORE_new());
    BioPtr chain3(SM2M_dataDecode(back.get(), nullptr, nullptr, nullptr));
    ReadAll(chain3.get());
    // A certificate failure gives 0 here, unlike the -1 that a changed signature gives.
    EXPECT_EQ(SM2M_dataVerify(emptyStore.get(), sctx.get(), chain3.get(), back.get(), bsi), 0);

    // The returned stack is freed with sk_X509_free, while the certificates inside it are not
    // freed here.
    STACK_OF(X509)* signers = SM2M_get0_signers(back.get(), nullptr, 0);
    ASSERT_NE(signers, nullptr);
    EXPECT_EQ(sk_X509_num(signers), 1);
    sk_X509_free(signers);
    // The empty-store failure left errors queued; clearing them keeps them from showing up in
    // later checks.
    ERR_clear_error();
}

// An enveloped message assembled by hand from OpenSSL's SM2 encryption of the
// key and OpenSSL's SM4-CBC encryption of the content.
ByteArray OpensslEnveloped(X509* recipient, const ByteArray& plain)
{
    // Each call draws a new 16-byte SM4 key and IV, so two messages for the same plain text
    // differ.
    unsigned char key[16], iv[16];
    RAND_bytes(key, 16);
    RAND_bytes(iv, 16);
    EvpCipherCtxPtr c(EVP_CIPHER_CTX_new());
    // CBC padding adds at most one block, so 16 bytes of slack suffice; for empty input n1 + n2 is
    // 16.
    std::vector<unsigned char> ct(plain.length() + 16);
    int n1 = 0, n2 = 0;
    EVP_EncryptInit_ex(c.get(), EVP_sm4_cbc(), nullptr, key, iv);
    EVP_EncryptUpdate(c.get(), ct.data(), &n1, plain.data(), plain.length());
    EVP_EncryptFinal_ex(c.get(), ct.data() + n1, &n2);
    // The content key is encrypted with OpenSSL's SM2 encryption under the recipient certificate's
    // public key.
    EvpPkeyCtxPtr e(EVP_PKEY_CTX_new(X509_get0_pubkey(recipient), nullptr));
    unsigned char ek[256];
    size_t eklen = sizeof ek;
    EVP_PKEY_encrypt_init(e.get());
    EVP_PKEY_encrypt(e.get(), ek, &eklen, key, 16);

    Sm2mPtr m(SM2M_new());
    SM2M_set_type(m.get(), Nid(zir_gm::kMsgEnveloped));
    SM2M_RECIP_INFO* ri = SM2M_add_recipient(m.get(), recipient);
    // SM2M_add_recipient supplies the recipient entry, and the encrypted key is written straight
    // into its enc_key.
    ASN1_OCTET_STRING_set(ri->enc_key, ek, static_cast<int>(eklen));
    SM2M_ENC_CONTENT* ec = m->d.enveloped->enc_data;
    ASN1_OCTET_STRING* ivs = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(ivs, iv, 16);
    // The IV goes into the algorithm parameters as an OCTET STRING; set0 hands ivs over to the
    // algorithm.
    X509_ALGOR_set0(ec->algorithm, OBJ_nid2obj(Nid(zir_gm::kSm4)), V_ASN1_OCTET_STRING, ivs);
    ec->enc_data = ASN1_OCTET_STRING_new();
    // Only n1 + n2 bytes are stored, which drops the unused slack.
    ASN1_OCTET_STRING_set(ec->enc_data, ct.data(), n1 + n2);
    return DerOf(m.get());
}

// Returns an empty array when parsing or decoding fails, which is the same result as decrypting an
// empty plain text.
ByteArray Decrypt(const ByteArray& der, EVP_PKEY* pkey, X509* cert)
{
    Sm2mPtr m(d2i_SM2M_strict(der.data(), der.length()));
    if (!m)
        return ByteArray();
    // The certificate is optional; the loop below decrypts both with it and with nullptr.
    BioPtr chain(SM2M_dataDecode(m.get(), pkey, nullptr, cert));
    if (!chain)
        return ByteArray();
    return ReadAll(chain.get());
}

TEST(Sm2mProcess, EnvelopedContentDecryptsFromOpensslCiphertexts)
{
    EvpPkeyPtr key = GenSm2();
    X509Ptr cert = SelfSignedCert(key.get(), "recipient", 7);
    EvpPkeyPtr otherKey = GenSm2();
    X509Ptr otherCert = SelfSignedCert(otherKey.get(), "someone else", 8);
    // These lengths sit around the 16-byte SM4 block: 15 pads to 16, 16 and 17 both pad to 32, and
    // 5000 pads to 5008.
    for (int len : {0, 1, 15, 16, 17, 5000}) {
        ByteArray plain = RandomBytes(len);
        ByteArray der = OpensslEnveloped(cert.get(), plain);
        EXPECT_EQ(Decrypt(der, key.get(), cert.get()), plain) << len;
        EXPECT_EQ(Decrypt(der, key.get(), nullptr), plain) << len;
    }
    ByteArray der = OpensslEnveloped(cert.get(), ByteArray(std::string("for the recipient")));
    // Wrong key or a certificate that is not a recipient: refused, no output.
    EXPECT_TRUE(Decrypt(der, otherKey.get(), nullptr).IsEmpty());
    EXPECT_TRUE(Decrypt(der, otherKey.get(), otherCert.get()).IsEmpty());
    ERR_clear_error();

    // Our own enveloping, two recipients, each can decrypt.
    ByteArray plain = RandomBytes(3000);
    Sm2mPtr m(SM2M_new());
    SM2M_set_type(m.get(), Nid(zir_gm::kMsgEnveloped));
    // Both recipients are expected to decrypt the same output, each with its own key and
    // certificate.
    ASSERT_NE(SM2M_add_recipient(m.get(), cert.get()), nullptr);
    ASSERT_NE(SM2M_add_recipient(m.get(), otherCert.get()), nullptr);
    ASSERT_EQ(SM2M_set_cipher(m.get(), EVP_sm4_cbc()), 1);
    ASSERT_TRUE(WriteThrough(m.get(), plain));
    ByteArray ours = DerOf(m.get());
    // The SM4-CBC cipher set above must be recorded under the same SM4 identifier that the
    // hand-built message uses.
    EXPECT_EQ(OBJ_obj2nid(m->d.enveloped->enc_data->algorithm->algorithm), Nid(zir_gm::kSm4));
    EXPECT_EQ(Decrypt(ours, key.get(), cert.get()), plain);
    EXPECT_EQ(Decrypt(ours, otherKey.get(), otherCert.get()), plain);
    // Without a cipher nothing is enveloped.
    Sm2mPtr noCipher(SM2M_new());
    SM2M_set_type(noCipher.get(), Nid(zir_gm::kMsgEnveloped));
    // With no cipher set, SM2M_dataInit returns nullptr and queues an error, which is cleared
    // next.
    EXPECT_EQ(SM2M_dataInit(noCipher.get(), nullptr), nullptr);
    ERR_clear_error();
}

} // namespace

namespace {

// One key and certificate both sign and receive, so a single decode with that private key yields
// the plain text and one signer to verify.
TEST(Sm2mProcess, SignedAndEnvelopedDecryptsAndVerifies)
{
    EvpPkeyPtr key = GenSm2();
    X509Ptr cert = SelfSignedCert(key.get(), "both", 9);
    // 2049 is one byte past 128 SM4 blocks, so the last block holds a single content byte and the
    // rest is padding.
    ByteArray plain = RandomBytes(2049);
    Sm2mPtr m(SM2M_new());
    ASSERT_EQ(SM2M_set_type(m.get(), Nid(zir_gm::kMsgSignedAndEnveloped)), 1);
    ASSERT_NE(SM2M_add_recipient(m.get(), cert.get()), nullptr);
    ASSERT_EQ(SM2M_set_cipher(m.get(), EVP_sm4_cbc()), 1);
    ASSERT_NE(SM2M_add_signature(m.get(), cert.get(), key.get(), EVP_sm3()), nullptr);
    ASSERT_EQ(SM2M_add_certificate(m.get(), cert.get()), 1);
    ASSERT_TRUE(WriteThrough(m.get(), plain));
    ByteArray der = DerOf(m.get());

    Sm2mPtr back(d2i_SM2M_strict(der.data(), der.length()));
    ASSERT_TRUE(back);
    BioPtr chain(SM2M_dataDecode(back.get(), key.get(), nullptr, cert.get()));
    ASSERT_TRUE(chain);
    EXPECT_EQ(ReadAll(chain.get()), plain);
    SM2M_SIGNER_INFO* si = sk_SM2M_SIGNER_INFO_value(SM2M_get_signer_info(back.get()), 0);
    EXPECT_EQ(SM2M_signatureVerify(chain.get(), back.get(), si, cert.get()), 1);
    EXPECT_TRUE(OpensslAcceptsSigner(si, cert.get(), plain));
    // With a single recipient and signer, index 0 gives an entry and index 1 gives none.
    EXPECT_NE(SM2M_get_issuer_and_serial(back.get(), 0), nullptr);
    EXPECT_EQ(SM2M_get_issuer_and_serial(back.get(), 1), nullptr);
}

TEST(Sm2mProcess, StreamedOutputThroughTheTemplateCallback)
{
    EvpPkeyPtr key = GenSm2();
    X509Ptr cert = SelfSignedCert(key.get(), "streamer");
    ByteArray plain = RandomBytes(10000);
    Sm2mPtr m(SM2M_new());
    SM2M_set_type(m.get(), Nid(zir_gm::kMsgSigned));
    SM2M_content_new(m.get(), Nid(zir_gm::kMsgData));
    SM2M_SIGNER_INFO* si = SM2M_add_signature(m.get(), cert.get(), key.get(), EVP_sm3());
    ASSERT_NE(si, nullptr);
    SM2M_add_certificate(m.get(), cert.get());

    // Indefinite-length output with the content streamed in.
    BioPtr out(BIO_new(BIO_s_mem()));
    BioPtr in(BIO_new_mem_buf(plain.data(), plain.length()));
    // SMIME_STREAM makes the encoder pull content from in while writing with indefinite lengths;
    // SMIME_BINARY keeps the bytes untranslated.
    ASSERT_EQ(i2d_ASN1_bio_stream(out.get(), reinterpret_cast<ASN1_VALUE*>(m.get()), in.get(),
                                  SMIME_STREAM | SMIME_BINARY, ASN1_ITEM_rptr(SM2M)),
              1)
        << DrainOpensslErrors();
    char* p = nullptr;
    long n = BIO_get_mem_data(out.get(), &p);
    ByteArray ber(reinterpret_cast<unsigned char*>(p), static_cast<unsigned long>(n));
    // Byte 1 follows the outer SEQUENCE tag; 0x80 there is the BER marker for indefinite length.
    EXPECT_EQ(ber.data()[1], 0x80) << "indefinite length";
    // The strict parser must still accept this BER form and recover the same content and
    // signature.
    Sm2mPtr back(d2i_SM2M_strict(ber.data(), ber.length()));
    ASSERT_TRUE(back);
    BioPtr chain(SM2M_dataDecode(back.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(chain);
    EXPECT_EQ(ReadAll(chain.get()), plain);
    SM2M_SIGNER_INFO* bsi = sk_SM2M_SIGNER_INFO_value(SM2M_get_signer_info(back.get()), 0);
    EXPECT_EQ(SM2M_signatureVerify(chain.get(), back.get(), bsi, cert.get()), 1);
    EXPECT_TRUE(OpensslAcceptsSigner(bsi, cert.get(), plain));
}

} // namespace

namespace {

// The token driver's "sign a digest computed elsewhere" flow: attributes
// carry the given digest and are signed through the token binding.
TEST(Sm2mProcess, TokenSignsAttributesOverAGivenDigest)
{
    EvpPkeyPtr key = GenSm2();
    X509Ptr cert = SelfSignedCert(key.get(), "digest signer");
    auto signer = std::make_shared<SoftSigner>(key.get(), false);
    EvpPkeyPtr bound = BindTokenSm2Key(cert.get(), signer);
    ByteArray content = RandomBytes(333);
    ByteArray digest = Sm3(content);

    Sm2mPtr m(SM2M_new());
    SM2M_set_type(m.get(), Nid(zir_gm::kMsgSigned));
    SM2M_content_new(m.get(), Nid(zir_gm::kMsgData));
    SM2M_ctrl(m.get(), SM2M_OP_SET_DETACHED_SIGNATURE, 1, nullptr);
    SM2M_SIGNER_INFO* si = SM2M_add_signature(m.get(), cert.get(), bound.get(), EVP_sm3());
    ASSERT_NE(si, nullptr);
    SM2M_add_certificate(m.get(), cert.get());
    // These attributes are added by hand in place of a content pass: content type, the precomputed
    // digest, and a signing time.
    ASSERT_EQ(SM2M_add_attrib_content_type(si, nullptr), 1);
    ASSERT_EQ(SM2M_add1_attrib_digest(si, digest.data(), digest.length()), 1);
    ASSERT_EQ(SM2M_add0_attrib_signing_time(si, nullptr), 1);
    // Signing with no content written must make exactly one token call, over the attribute
    // encoding.
    ASSERT_EQ(SM2M_SIGNER_INFO_sign(si), 1) << DrainOpensslErrors();
    EXPECT_EQ(signer->calls.load(), 1);
    ByteArray der = DerOf(m.get());

    Sm2mPtr back(d2i_SM2M_strict(der.data(), der.length()));
    ASSERT_TRUE(back);
    SM2M_SIGNER_INFO* bsi = sk_SM2M_SIGNER_INFO_value(SM2M_get_signer_info(back.get()), 0);
    // OpenSSL accepts the signer against the real content because the attribute digest is SM3 of
    // that content.
    EXPECT_TRUE(OpensslAcceptsSigner(bsi, cert.get(), content));
    EXPECT_EQ(SM2M_signatureVerify_Digest(digest.data(), digest.length(), back.get(), bsi,
                                          cert.get()),
              1);
    // Any other digest mismatches the signed message-digest attribute, which gives -1.
    ByteArray other = Sm3(RandomBytes(10));
    EXPECT_EQ(SM2M_signatureVerify_Digest(other.data(), other.length(), back.get(), bsi,
                                          cert.get()),
              -1);
}

} // namespace
