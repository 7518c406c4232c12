// SM2 message syntax: byte-exact round trips of every type, the building
// rules, and the strict decoders.

#include <gtest/gtest.h>
#include <openssl/pkcs7.h>

#include <functional>

#include "tests/crypto/Sm2mTestUtil.h"
#include "tests/crypto/TestKeys.h"

using namespace zir_test;

namespace {

// Because p starts null, i2d allocates the buffer; a negative length on failure becomes an empty
// array.
template <typename T>
ByteArray Der(T* v, int (*i2d)(const T*, unsigned char**))
{
    unsigned char* p = nullptr;
    int n = i2d(v, &p);
    ByteArray out(p, static_cast<unsigned long>(n > 0 ? n : 0));
    OPENSSL_free(p);
    return out;
}

template <typename T>
void ExpectRoundTrip(const char* what, T* v, int (*i2d)(const T*, unsigned char**),
                     T* (*d2i)(T**, const unsigned char**, long), void (*freeFn)(T*))
{
    // Encodes, decodes, checks that the decoder used the whole buffer, and checks that re-encoding
    // gives the same bytes. An ASSERT failing here returns only from this helper. The caller keeps
    // ownership of v; only the decoded copy is freed.
    ByteArray first = Der(v, i2d);
    ASSERT_GT(first.length(), 0) << what;
    const unsigned char* p = first.data();
    T* back = d2i(nullptr, &p, first.length());
    ASSERT_NE(back, nullptr) << what;
    EXPECT_EQ(p, first.data() + first.length()) << what;
    EXPECT_EQ(Der(back, i2d), first) << what;
    freeFn(back);
}

void SetOctets(ASN1_OCTET_STRING* os, const char* text)
{
    // The length comes from strlen, so the terminating NUL is not stored.
    ASN1_OCTET_STRING_set(os, reinterpret_cast<const unsigned char*>(text),
                          static_cast<int>(strlen(text)));
}

struct Fixture {
    EvpPkeyPtr key = GenSm2();
    X509Ptr cert = SelfSignedCert(key.get(), "signer");
};

// Builds a signed message with data content and, on request, the detached flag, then adds the
// signer and its certificate before WriteThrough is given the content. EXPECT is used because the
// function returns a value.
Sm2mPtr SignedMessage(Fixture& f, bool detached)
{
    Sm2mPtr m(SM2M_new());
    EXPECT_EQ(SM2M_set_type(m.get(), Nid(zir_gm::kMsgSigned)), 1);
    EXPECT_EQ(SM2M_content_new(m.get(), Nid(zir_gm::kMsgData)), 1);
    if (detached)
        SM2M_ctrl(m.get(), SM2M_OP_SET_DETACHED_SIGNATURE, 1, nullptr);
    EXPECT_NE(SM2M_add_signature(m.get(), f.cert.get(), f.key.get(), EVP_sm3()), nullptr);
    EXPECT_EQ(SM2M_add_certificate(m.get(), f.cert.get()), 1);
    EXPECT_TRUE(WriteThrough(m.get(), ByteArray(std::string("round trip content"))));
    return m;
}

TEST(Sm2mCodec, EveryTypeRoundTripsByteForByte)
{
    Fixture f;
    Sm2mPtr signedMsg = SignedMessage(f, false);
    ExpectRoundTrip("SM2M signed", signedMsg.get(), i2d_SM2M, d2i_SM2M, SM2M_free);
    Sm2mPtr detached = SignedMessage(f, true);
    ExpectRoundTrip("SM2M detached", detached.get(), i2d_SM2M, d2i_SM2M, SM2M_free);
    // The first signer info of the signed message is taken from its signer stack.
    SM2M_SIGNER_INFO* si = sk_SM2M_SIGNER_INFO_value(SM2M_get_signer_info(signedMsg.get()), 0);
    ExpectRoundTrip("SIGNER_INFO", si, i2d_SM2M_SIGNER_INFO, d2i_SM2M_SIGNER_INFO,
                    SM2M_SIGNER_INFO_free);
    ExpectRoundTrip("ISSUER_AND_SERIAL", si->issuer_and_serial, i2d_SM2M_ISSUER_AND_SERIAL,
                    d2i_SM2M_ISSUER_AND_SERIAL, SM2M_ISSUER_AND_SERIAL_free);
    ExpectRoundTrip("SIGNED", signedMsg->d.sign, i2d_SM2M_SIGNED, d2i_SM2M_SIGNED,
                    SM2M_SIGNED_free);

    // The recipient is the SM2 certificate, and SM4-CBC is set as the content cipher before the
    // content is written.
    Sm2mPtr env(SM2M_new());
    ASSERT_EQ(SM2M_set_type(env.get(), Nid(zir_gm::kMsgEnveloped)), 1);
    ASSERT_NE(SM2M_add_recipient(env.get(), f.cert.get()), nullptr);
    ASSERT_EQ(SM2M_set_cipher(env.get(), EVP_sm4_cbc()), 1);
    ASSERT_TRUE(WriteThrough(env.get(), ByteArray(std::string("secret"))));
    ExpectRoundTrip("SM2M enveloped", env.get(), i2d_SM2M, d2i_SM2M, SM2M_free);
    ExpectRoundTrip("ENVELOPE", env->d.enveloped, i2d_SM2M_ENVELOPE, d2i_SM2M_ENVELOPE,
                    SM2M_ENVELOPE_free);
    ExpectRoundTrip("RECIP_INFO", sk_SM2M_RECIP_INFO_value(env->d.enveloped->recipientinfo, 0),
                    i2d_SM2M_RECIP_INFO, d2i_SM2M_RECIP_INFO, SM2M_RECIP_INFO_free);
    ExpectRoundTrip("ENC_CONTENT", env->d.enveloped->enc_data, i2d_SM2M_ENC_CONTENT,
                    d2i_SM2M_ENC_CONTENT, SM2M_ENC_CONTENT_free);

    Sm2mPtr se(SM2M_new());
    ASSERT_EQ(SM2M_set_type(se.get(), Nid(zir_gm::kMsgSignedAndEnveloped)), 1);
    ASSERT_NE(SM2M_add_recipient(se.get(), f.cert.get()), nullptr);
    ASSERT_EQ(SM2M_set_cipher(se.get(), EVP_sm4_cbc()), 1);
    ASSERT_NE(SM2M_add_signature(se.get(), f.cert.get(), f.key.get(), EVP_sm3()), nullptr);
    ASSERT_EQ(SM2M_add_certificate(se.get(), f.cert.get()), 1);
    ASSERT_TRUE(WriteThrough(se.get(), ByteArray(std::string("signed and sealed"))));
    ExpectRoundTrip("SM2M signed+enveloped", se.get(), i2d_SM2M, d2i_SM2M, SM2M_free);
    ExpectRoundTrip("SIGN_ENVELOPE", se->d.signed_and_enveloped, i2d_SM2M_SIGN_ENVELOPE,
                    d2i_SM2M_SIGN_ENVELOPE, SM2M_SIGN_ENVELOPE_free);

    Sm2mPtr enc(SM2M_new());
    ASSERT_EQ(SM2M_set_type(enc.get(), Nid(zir_gm::kMsgEncrypted)), 1);
    // Only the algorithm of the encrypted content is set. The round trip covers a message with no
    // content written.
    X509_ALGOR_set0(enc->d.encrypted->enc_data->algorithm, OBJ_nid2obj(NID_sm4_cbc), V_ASN1_UNDEF,
                    nullptr);
    ExpectRoundTrip("SM2M encrypted", enc.get(), i2d_SM2M, d2i_SM2M, SM2M_free);
    ExpectRoundTrip("ENCRYPT", enc->d.encrypted, i2d_SM2M_ENCRYPT, d2i_SM2M_ENCRYPT,
                    SM2M_ENCRYPT_free);

    Sm2mPtr dig(SM2M_new());
    // The type set from kMsgKeyExchange carries the digest structure. After WriteThrough, d.digest
    // must hold a 32-byte SM3 value.
    ASSERT_EQ(SM2M_set_type(dig.get(), Nid(zir_gm::kMsgKeyExchange)), 1);
    ASSERT_EQ(SM2M_set_digest(dig.get(), EVP_sm3()), 1);
    ASSERT_EQ(SM2M_content_new(dig.get(), Nid(zir_gm::kMsgData)), 1);
    ASSERT_TRUE(WriteThrough(dig.get(), ByteArray(std::string("digested"))));
    EXPECT_EQ(dig->d.digest->digest->length, 32);
    ExpectRoundTrip("SM2M digest", dig.get(), i2d_SM2M, d2i_SM2M, SM2M_free);
    ExpectRoundTrip("DIGEST", dig->d.digest, i2d_SM2M_DIGEST, d2i_SM2M_DIGEST, SM2M_DIGEST_free);

    // SM2 ciphertext from OpenSSL's own SM2 encryption.
    EvpPkeyCtxPtr ectx(EVP_PKEY_CTX_new(f.key.get(), nullptr));
    // The 256-byte buffer is far more than SM2 needs for a 16-byte plaintext: a point, a 32-byte
    // hash and 16 bytes of ciphertext.
    unsigned char ct[256];
    size_t ctlen = sizeof ct;
    ASSERT_EQ(EVP_PKEY_encrypt_init(ectx.get()), 1);
    ASSERT_EQ(EVP_PKEY_encrypt(ectx.get(), ct, &ctlen,
                               reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16),
              1);
    // The strict decoder must accept OpenSSL's SM2 ciphertext. Its cipher field has the
    // plaintext's 16 bytes, and re-encoding must give OpenSSL's exact bytes back.
    OsslPtr<SM2_Cipher, SM2_Cipher_free> sc(d2i_SM2_Cipher_strict(ct, static_cast<long>(ctlen)));
    ASSERT_TRUE(sc);
    EXPECT_EQ(sc->cipher->length, 16);
    ExpectRoundTrip("SM2_Cipher", sc.get(), i2d_SM2_Cipher, d2i_SM2_Cipher, SM2_Cipher_free);
    EXPECT_EQ(Der(sc.get(), i2d_SM2_Cipher), ByteArray(ct, ctlen));

    // The entity-authentication tokens.
    OsslPtr<TOKEN_BA2, TOKEN_BA2_free> ba2(TOKEN_BA2_new());
    SetOctets(ba2->randomA, "A");
    SetOctets(ba2->randomB, "B");
    SetOctets(ba2->text5, "text");
    X509_ALGOR_set0(ba2->sig->identifier, OBJ_nid2obj(NID_SM2_with_SM3), V_ASN1_UNDEF, nullptr);
    // The const_cast is there only to match the non-const parameter of ASN1_BIT_STRING_set.
    ASN1_BIT_STRING_set(ba2->sig->signature, reinterpret_cast<unsigned char*>(const_cast<char*>("sig")), 3);
    ExpectRoundTrip("TOKEN_BA2", ba2.get(), i2d_TOKEN_BA2, d2i_TOKEN_BA2, TOKEN_BA2_free);
    ExpectRoundTrip("TOKEN_SIGNATURE", ba2->sig, i2d_TOKEN_SIGNATURE, d2i_TOKEN_SIGNATURE,
                    TOKEN_SIGNATURE_free);
    OsslPtr<TOKEN_AB, TOKEN_AB_free> ab(TOKEN_AB_new());
    SetOctets(ab->randomA, "A");
    SetOctets(ab->randomB, "B");
    SetOctets(ab->text3, "t3");
    X509_ALGOR_set0(ab->sig->identifier, OBJ_nid2obj(NID_SM2_with_SM3), V_ASN1_UNDEF, nullptr);
    ExpectRoundTrip("TOKEN_AB", ab.get(), i2d_TOKEN_AB, d2i_TOKEN_AB, TOKEN_AB_free);
    OsslPtr<CERT_TOKEN_AB, CERT_TOKEN_AB_free> cab(CERT_TOKEN_AB_new());
    // The extra reference belongs to the certificate stack. Freeing cab and f.cert then each drop
    // their own reference.
    X509_up_ref(f.cert.get());
    sk_X509_push(cab->cert, f.cert.get());
    // The default tokenAB made by CERT_TOKEN_AB_new is freed first. release() then hands ab to
    // cab, so ab's deleter does not free it a second time.
    TOKEN_AB_free(cab->tokenAB);
    cab->tokenAB = ab.release();
    ExpectRoundTrip("CERT_TOKEN_AB", cab.get(), i2d_CERT_TOKEN_AB, d2i_CERT_TOKEN_AB,
                    CERT_TOKEN_AB_free);
    OsslPtr<CERT_TOKEN_BA, CERT_TOKEN_BA_free> cba(CERT_TOKEN_BA_new());
    X509_up_ref(f.cert.get());
    sk_X509_push(cba->cert, f.cert.get());
    TOKEN_BA2_free(cba->tokenBA2);
    cba->tokenBA2 = ba2.release();
    ExpectRoundTrip("CERT_TOKEN_BA", cba.get(), i2d_CERT_TOKEN_BA, d2i_CERT_TOKEN_BA,
                    CERT_TOKEN_BA_free);
    OsslPtr<TOKEN_BA1, TOKEN_BA1_free> ba1(TOKEN_BA1_new());
    SetOctets(ba1->randomB, "B");
    ExpectRoundTrip("TOKEN_BA1", ba1.get(), i2d_TOKEN_BA1, d2i_TOKEN_BA1, TOKEN_BA1_free);
    OsslPtr<TBS_DATA_AB, TBS_DATA_AB_free> tab(TBS_DATA_AB_new());
    SetOctets(tab->randomA, "A");
    SetOctets(tab->randomB, "B");
    SetOctets(tab->text2, "t2");
    ExpectRoundTrip("TBS_DATA_AB", tab.get(), i2d_TBS_DATA_AB, d2i_TBS_DATA_AB, TBS_DATA_AB_free);
    OsslPtr<TBS_DATA_BA2, TBS_DATA_BA2_free> tba(TBS_DATA_BA2_new());
    SetOctets(tba->randomA, "A");
    SetOctets(tba->randomB, "B");
    SetOctets(tba->text4, "t4");
    ExpectRoundTrip("TBS_DATA_BA2", tba.get(), i2d_TBS_DATA_BA2, d2i_TBS_DATA_BA2,
                    TBS_DATA_BA2_free);

    // Indefinite-length encoding decodes to the same message; printing works.
    unsigned char* ndef = nullptr;
    // The indefinite-length encoding puts 0x80, the marker for an indefinite length, in the length
    // byte right after the outer tag.
    int ndefLen = i2d_SM2M_NDEF(signedMsg.get(), &ndef);
    ASSERT_GT(ndefLen, 0);
    EXPECT_EQ(ndef[1], 0x80);
    // The strict decoder must accept the indefinite-length form and give a message whose DER
    // encoding equals the original's.
    Sm2mPtr fromNdef(d2i_SM2M_strict(ndef, ndefLen));
    OPENSSL_free(ndef);
    ASSERT_TRUE(fromNdef);
    EXPECT_EQ(DerOf(fromNdef.get()), DerOf(signedMsg.get()));
    BioPtr text(BIO_new(BIO_s_mem()));
    // The printed text must contain the signed type's name. On failure, the first 200 characters
    // are shown.
    ASSERT_EQ(SM2M_print_ctx(text.get(), signedMsg.get(), 0, nullptr), 1);
    char* tp = nullptr;
    long tlen = BIO_get_mem_data(text.get(), &tp);
    EXPECT_NE(std::string(tp, static_cast<size_t>(tlen)).find("message-signedData"), std::string::npos)
        << std::string(tp, static_cast<size_t>(tlen)).substr(0, 200);

    // BIO codecs give the same bytes.
    BioPtr mem(BIO_new(BIO_s_mem()));
    // Encoding into a memory BIO and decoding from the same BIO must give back identical DER.
    ASSERT_EQ(i2d_SM2M_bio(mem.get(), signedMsg.get()), 1);
    Sm2mPtr fromBio(d2i_SM2M_bio(mem.get(), nullptr));
    ASSERT_TRUE(fromBio);
    EXPECT_EQ(DerOf(fromBio.get()), DerOf(signedMsg.get()));
}

TEST(Sm2mCodec, BuildingRules)
{
    Fixture f;
    Sm2mPtr m(SM2M_new());
    ASSERT_EQ(SM2M_set_type(m.get(), Nid(zir_gm::kMsgSigned)), 1);
    // Setting the signed type creates the signed structure with version 1.
    EXPECT_EQ(ASN1_INTEGER_get(m->d.sign->version), 1);
    ByteArray empty = DerOf(m.get());
    // An empty signed message still encodes, but the strict decoder refuses it.
    Sm2mPtr back(d2i_SM2M_strict(empty.data(), empty.length()));
    EXPECT_FALSE(back) << "a signed message without content is not accepted from outside";
    EXPECT_EQ(SM2M_set_type(m.get(), NID_sha256), 0) << "not a GM content type";
    EXPECT_EQ(SM2M_type_id(m.get()), zir_gm::kMsgSigned) << "failed set_type leaves the message";

    // Two SM3 signers leave one SM3 entry in md_algs.
    EvpPkeyPtr key2 = GenSm2();
    X509Ptr cert2 = SelfSignedCert(key2.get(), "second", 2);
    ASSERT_NE(SM2M_add_signature(m.get(), f.cert.get(), f.key.get(), EVP_sm3()), nullptr);
    // No digest is given for the second signer. Because its digest is SM3 like the first signer's,
    // md_algs keeps a single entry.
    SM2M_SIGNER_INFO* si = SM2M_add_signature(m.get(), cert2.get(), key2.get(), nullptr);
    ASSERT_NE(si, nullptr) << "SM2 keys default to SM3";
    EXPECT_EQ(sk_X509_ALGOR_num(m->d.sign->md_algs), 1);
    EXPECT_EQ(sk_SM2M_SIGNER_INFO_num(SM2M_get_signer_info(m.get())), 2);
    // The signature algorithm recorded for an SM2 signer is the registered SM2-with-SM3 NID.
    EXPECT_EQ(OBJ_obj2nid(si->digest_enc_alg->algorithm), CCrypto::GetNid(zir_gm::kSm2WithSm3));

    // Content type once; signing time replaced.
    EXPECT_EQ(SM2M_add_attrib_content_type(si, nullptr), 1);
    // A second content-type attribute is refused with 0. The first one holds the data type.
    EXPECT_EQ(SM2M_add_attrib_content_type(si, nullptr), 0);
    ASN1_TYPE* ct = SM2M_get_signed_attribute(si, NID_pkcs9_contentType);
    ASSERT_NE(ct, nullptr);
    EXPECT_EQ(OBJ_obj2nid(ct->value.object), Nid(zir_gm::kMsgData));
    ASSERT_EQ(SM2M_add0_attrib_signing_time(si, nullptr), 1);
    // t is 86400 seconds after the epoch. The second signing-time call replaces the first, so
    // there are still exactly two attributes: content type and signing time.
    ASN1_TIME* t = ASN1_TIME_set(nullptr, 86400);
    ASSERT_EQ(SM2M_add0_attrib_signing_time(si, t), 1);
    EXPECT_EQ(sk_X509_ATTRIBUTE_num(si->auth_attr), 2);
    EXPECT_EQ(ASN1_TIME_compare(SM2M_get_signed_attribute(si, NID_pkcs9_signingTime)->value.utctime,
                                t),
              0);

    // Detached: the inner data string goes away and is not encoded.
    Sm2mPtr d(SM2M_new());
    // The data string "abc" is set before the detached flag. Setting the flag must drop it, switch
    // the query from 0 to 1, and keep "abc" out of the DER.
    SM2M_set_type(d.get(), Nid(zir_gm::kMsgSigned));
    SM2M_content_new(d.get(), Nid(zir_gm::kMsgData));
    ASN1_OCTET_STRING_set(d->d.sign->contents->d.data,
                          reinterpret_cast<const unsigned char*>("abc"), 3);
    EXPECT_EQ(SM2M_ctrl(d.get(), SM2M_OP_GET_DETACHED_SIGNATURE, 0, nullptr), 0);
    EXPECT_EQ(SM2M_ctrl(d.get(), SM2M_OP_SET_DETACHED_SIGNATURE, 1, nullptr), 1);
    EXPECT_EQ(d->d.sign->contents->d.data, nullptr);
    EXPECT_EQ(SM2M_ctrl(d.get(), SM2M_OP_GET_DETACHED_SIGNATURE, 0, nullptr), 1);
    ByteArray der = DerOf(d.get());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(der.data()), der.length()).find("abc"),
              std::string::npos);

    // Signers of a data message: wrong content type.
    Sm2mPtr data(SM2M_new());
    // A data message has no signers, so SM2M_get0_signers fails with PKCS7's wrong-content-type
    // reason, and setting the detached flag is refused.
    SM2M_set_type(data.get(), Nid(zir_gm::kMsgData));
    ERR_clear_error();
    EXPECT_EQ(SM2M_get0_signers(data.get(), nullptr, 0), nullptr);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), PKCS7_R_WRONG_CONTENT_TYPE);
    ERR_clear_error();
    EXPECT_EQ(SM2M_ctrl(data.get(), SM2M_OP_SET_DETACHED_SIGNATURE, 1, nullptr), 0);
    ERR_clear_error();
}

TEST(Sm2mCodec, StrictDecoderRejectsTrailingDataWrongTypesAndOversizedFields)
{
    Fixture f;
    Sm2mPtr m = SignedMessage(f, true);
    ByteArray good = DerOf(m.get());
    Sm2mPtr ok(d2i_SM2M_strict(good.data(), good.length()));
    ASSERT_TRUE(ok);
    EXPECT_EQ(SM2M_type_id(ok.get()), zir_gm::kMsgSigned);
    ASSERT_NE(ok->d.sign, nullptr) << "content selected by the registered NID";

    // A single extra zero byte after a valid message must make the strict decoder refuse it.
    ByteArray trailing = good;
    const unsigned char zero = 0;
    trailing.append(&zero, 1);
    EXPECT_FALSE(Sm2mPtr(d2i_SM2M_strict(trailing.data(), trailing.length())));

    // Outer type: PKCS#7 signedData is not an SM2 message.
    Sm2mPtr foreign(SM2M_new());
    // SM2M_set0_type_other takes ownership of any. The message still encodes, but its outer type
    // is not one of the registered GM types, so the strict decoder refuses it.
    ASN1_TYPE* any = ASN1_TYPE_new();
    ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
    ASN1_TYPE_set(any, V_ASN1_OCTET_STRING, os);
    ASSERT_EQ(SM2M_set0_type_other(foreign.get(), NID_pkcs7_data, any), 1);
    ByteArray foreignDer = DerOf(foreign.get());
    ASSERT_GT(foreignDer.length(), 0);
    EXPECT_FALSE(Sm2mPtr(d2i_SM2M_strict(foreignDer.data(), foreignDer.length())));

    // Inner content of a signed message must be data.
    Sm2mPtr wrongInner(SM2M_dup(m.get()));
    // The duplicated signed message gets encrypted-type inner content instead of data.
    ASSERT_EQ(SM2M_content_new(wrongInner.get(), Nid(zir_gm::kMsgEncrypted)), 1);
    ByteArray wrongDer = DerOf(wrongInner.get());
    EXPECT_FALSE(Sm2mPtr(d2i_SM2M_strict(wrongDer.data(), wrongDer.length())));

    // An oversized signature value.
    Sm2mPtr big(SM2M_dup(m.get()));
    // A 5000-byte signature value is still written by the encoder, but the strict decoder must
    // refuse it.
    SM2M_SIGNER_INFO* si = sk_SM2M_SIGNER_INFO_value(SM2M_get_signer_info(big.get()), 0);
    std::vector<unsigned char> huge(5000, 0x55);
    ASN1_OCTET_STRING_set(si->enc_digest, huge.data(), static_cast<int>(huge.size()));
    ByteArray bigDer = DerOf(big.get());
    EXPECT_FALSE(Sm2mPtr(d2i_SM2M_strict(bigDer.data(), bigDer.length())));

    // Every truncation and a walk of single-byte changes: rejected or
    // decoded, never a crash.
    for (int n = 0; n < good.length(); ++n)
        EXPECT_FALSE(Sm2mPtr(d2i_SM2M_strict(good.data(), n))) << n;
    // Every seventh byte is changed in turn. The result is thrown away, and the temporary Sm2mPtr
    // frees anything that does decode.
    for (int i = 0; i < good.length(); i += 7) {
        ByteArray b = good;
        b.data()[i] ^= 0xA5;
        Sm2mPtr(d2i_SM2M_strict(b.data(), b.length()));
    }
    ERR_clear_error();

    // SM2 ciphertexts: trailing data and a short hash are refused.
    OsslPtr<SM2_Cipher, SM2_Cipher_free> c(SM2_Cipher_new());
    // A hand-built ciphertext with a 32-byte hash and 16 cipher bytes decodes. With one byte
    // appended it is refused, and with a 31-byte hash it is refused.
    ASN1_INTEGER_set(c->x, 5);
    ASN1_INTEGER_set(c->y, 7);
    std::vector<unsigned char> h(32, 1);
    ASN1_OCTET_STRING_set(c->hash, h.data(), 32);
    ASN1_OCTET_STRING_set(c->cipher, h.data(), 16);
    unsigned char* p = nullptr;
    int n = i2d_SM2_Cipher(c.get(), &p);
    std::vector<unsigned char> cder(p, p + n);
    OPENSSL_free(p);
    EXPECT_TRUE((OsslPtr<SM2_Cipher, SM2_Cipher_free>(d2i_SM2_Cipher_strict(cder.data(), n))));
    cder.push_back(0);
    EXPECT_FALSE((OsslPtr<SM2_Cipher, SM2_Cipher_free>(d2i_SM2_Cipher_strict(cder.data(), n + 1))));
    ASN1_OCTET_STRING_set(c->hash, h.data(), 31);
    p = nullptr;
    n = i2d_SM2_Cipher(c.get(), &p);
    EXPECT_FALSE((OsslPtr<SM2_Cipher, SM2_Cipher_free>(d2i_SM2_Cipher_strict(p, n))));
    OPENSSL_free(p);
}

} // namespace
