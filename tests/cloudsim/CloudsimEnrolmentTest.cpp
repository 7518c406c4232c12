// Certificate applications and downloads, the key envelope of a signing +
// encryption pair, and the OCSP/CRL state behind them.
#include "SimSuite.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

using namespace simtest;

namespace {

// Builds a flat object whose members are all strings, e.g. {{"a","1"},{"b","2"}} gives
// {"a":"1","b":"2"}; values are not escaped, so they must not contain quotes or backslashes.
std::string json(std::initializer_list<std::pair<const char*, std::string>> members)
{
    std::string s = "{";
    for (const auto& m : members) {
        // After the opening brace the size is 1, so a comma goes before every member except the
        // first.
        if (s.size() > 1) s += ",";
        s += "\"" + std::string(m.first) + "\":\"" + m.second + "\"";
    }
    return s + "}";
}

const std::vector<std::string> kJson = {"Content-Type: application/json"};

// DER of the SM2 ciphertext SEQUENCE from the blob's fixed fields.
std::string derInt(const unsigned char* be32)
{
    // Skips leading zero bytes of the 32-byte big-endian value but stops at index 31, so an
    // all-zero value still yields one byte.
    size_t i = 0;
    while (i < 31 && be32[i] == 0) ++i;
    std::string v(reinterpret_cast<const char*>(be32 + i), 32 - i);
    // A set high bit would make the INTEGER negative, so a zero byte goes in front; e.g. two
    // leading zeros then 0x80 leave 30 bytes, encoded as 31 with a 0x00 prefix.
    if (static_cast<unsigned char>(v[0]) & 0x80) v.insert(v.begin(), '\0');
    return std::string("\x02", 1) + char(v.size()) + v;
}
std::string derOctets(const unsigned char* p, size_t n)
{
    // OCTET STRING with a one-byte length, so n must be under 128; it is called with 32 and 16.
    return std::string("\x04", 1) + char(n) + std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

class CloudsimEnrolment : public SimSuite {
protected:
    // Takes the openssl "serial=..." output and returns the text after '=' up to the line end, or
    // an empty string when no '=' is printed.
    std::string serialOf(const std::string& pem)
    {
        std::string out;
        sh("openssl x509 -in " + pem + " -noout -serial", &out);
        auto eq = out.find('=');
        return eq == std::string::npos ? "" : out.substr(eq + 1, out.find_first_of("\r\n") - eq - 1);
    }
    // Asks the simulator's /ocsp endpoint about pem, trusting the simulator's ca.pem for the
    // answer; verifySig false adds -noverify, and extra is appended without quoting.
    std::string ocspStatus(const std::string& issuer, const std::string& pem, bool verifySig,
                           const std::string& extra = "")
    {
        std::string out;
        sh("openssl ocsp -issuer '" + issuer + "' -cert " + pem + " -url http://127.0.0.1:" +
               std::to_string(sim().httpPort()) + "/ocsp -CAfile '" + sim().file("ca.pem") + "'" +
               (verifySig ? "" : " -noverify") + " " + extra,
           &out);
        return out;
    }
};

TEST_F(CloudsimEnrolment, RsaApplicationIssuesVerifiableCertificateWithRevocationAddresses)
{
    std::string p10 = makeP10("rsa", "rsa", "/CN=Alice@110/O=Alice/C=CN");
    Reply a = sim().post(kApiHost, "/cert/ukey/apply/signature",
                         json({{"name", "Alice"}, {"tenantType", "CORPORATE"}, {"telephone", "1"}, {"p10", p10},
                               {"deviceId", "DEV-RSA"}, {"docID", "110"}, {"email", "a@b.c"}, {"validity", "12"},
                               {"orderId", "ord-1"}}),
                         kJson);
    ASSERT_EQ("SUCCESS", message(a)) << a.body;

    // Download as the client does: POST, empty body, query string.
    Reply d = sim().post(kApiHost, "/cert/ukey/download?deviceId=DEV-RSA&orderId=ord-1&sealId=s1", "", kJson);
    rapidjson::Document doc;
    ASSERT_TRUE(parse(d.body, doc));
    ASSERT_EQ("SUCCESS", str(doc, "message"));
    writeCertPem(str(doc, "result"), "leaf");
    std::string out;
    EXPECT_EQ(0, sh("openssl verify -CAfile '" + sim().file("ca.pem") + "' leaf.pem", &out)) << out;
    ASSERT_EQ(0, sh("openssl x509 -in leaf.pem -noout -text", &out));
    EXPECT_NE(out.find("CN = Alice@110"), std::string::npos);
    std::string base = "http://" + std::string(kApiHost) + ":" + std::to_string(sim().httpPort());
    // The certificate's OCSP and CRL addresses use the kApiHost name and the simulator's HTTP
    // port, not 127.0.0.1.
    EXPECT_NE(out.find("OCSP - URI:" + base + "/ocsp"), std::string::npos) << out;
    EXPECT_NE(out.find("URI:" + base + "/crl/ca.crl"), std::string::npos) << out;
    // The public key is the request's.
    EXPECT_EQ(0, sh("test \"$(openssl x509 -in leaf.pem -noout -pubkey)\" = \"$(openssl pkey -in rsa.key -pubout)\""));

    // Same device, unknown order: nothing; no order: the latest.
    EXPECT_EQ("NOT_FOUND", message(sim().post(kApiHost, "/cert/ukey/download?deviceId=DEV-RSA&orderId=nope&sealId=", "", kJson)));
    // Without orderId the device's latest certificate is returned.
    EXPECT_EQ("SUCCESS", message(sim().post(kApiHost, "/cert/ukey/download?deviceId=DEV-RSA", "", kJson)));

    // OCSP: good, then revoked after the admin call; the CRL lists it.
    out = ocspStatus(sim().file("ca.pem"), "leaf.pem", true);
    EXPECT_NE(out.find("Response verify OK"), std::string::npos) << out;
    EXPECT_NE(out.find("leaf.pem: good"), std::string::npos) << out;
    // The serial as openssl prints it in hex is what the admin revoke call takes.
    std::string serial = serialOf("leaf.pem");
    ASSERT_EQ("SUCCESS", message(sim().admin("/admin/revoke?serial=" + serial)));
    out = ocspStatus(sim().file("ca.pem"), "leaf.pem", true);
    EXPECT_NE(out.find("leaf.pem: revoked"), std::string::npos) << out;
    // The CRL is served as DER and is checked against ca.pem before its contents are searched.
    Reply crl = sim().getPlain("/crl/ca.crl");
    ASSERT_EQ(200, crl.status);
    WriteFile(work("ca.crl"), crl.body);
    ASSERT_EQ(0, sh("openssl crl -inform DER -in ca.crl -CAfile '" + sim().file("ca.pem") + "' -noout -text", &out)) << out;
    EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
    EXPECT_NE(out.find(serial), std::string::npos) << out;
    // Repeats the serial search through grep's exit status, independent of the captured output.
    EXPECT_EQ(0, sh("openssl crl -inform DER -in ca.crl -CAfile '" + sim().file("ca.pem") + "' -noout -text | grep -q " + serial));
}

TEST_F(CloudsimEnrolment, GatewayApplicationAndDownload)
{
    std::string p10 = makeP10("sm2", "gw", "/CN=Carol@7/O=Carol/C=CN");
    // The gateway endpoint uses its own field names, e.g. docId where the API host takes docID.
    Reply a = sim().post(kGwHost, "/common/ukey/applyukeycert",
                         json({{"deviceId", "DEV-GW"}, {"docId", "7"}, {"name", "Carol"}, {"tenantType", "PERSONAL"},
                               {"customerId", ""}, {"caType", "SM2"}, {"validity", "24"}, {"p10", p10},
                               {"orderId", "g1"}, {"contact", "c"}, {"ukeyOrderCertId", "u1"}}),
                         kJson);
    ASSERT_EQ("SUCCESS", message(a)) << a.body;
    Reply d = sim().post(kGwHost, "/common/ukey/downloadukeycert",
                         json({{"orderId", "g1"}, {"contact", "c"}, {"ukeyOrderCertId", "u1"}, {"deviceId", "DEV-GW"}}),
                         kJson);
    rapidjson::Document doc;
    ASSERT_TRUE(parse(d.body, doc));
    writeCertPem(str(doc, "result"), "gw");
    std::string out;
    // SM2 signatures carry the default signer id, which the openssl tool needs told.
    EXPECT_EQ(0, sh("openssl verify -vfyopt distid:1234567812345678 -CAfile '" + sim().file("ca.pem") +
                    "' -untrusted '" + sim().file("ca-sm2.pem") + "' gw.pem", &out)) << out;
    // -noverify because the tool cannot check the SM2 answer here; -respout keeps the DER answer
    // in gw.ocsp for the check below.
    EXPECT_NE(ocspStatus(sim().file("ca-sm2.pem"), "gw.pem", false, "-respout gw.ocsp").find("gw.pem: good"),
              std::string::npos);

    // The openssl tool cannot be given the SM2 signer id for OCSP answers, so
    // the SM2 CA's signature on the answer is checked here with the id set.
    std::string resp = ReadFile(work("gw.ocsp"));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(resp.data());
    OCSP_RESPONSE* r = d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(resp.size()));
    ASSERT_NE(nullptr, r);
    // get1 returns a new reference, freed separately from the response at the end.
    OCSP_BASICRESP* bs = OCSP_response_get1_basic(r);
    ASSERT_NE(nullptr, bs);
    std::string caPem = ReadFile(sim().file("ca-sm2.pem"));
    BIO* bio = BIO_new_mem_buf(caPem.data(), static_cast<int>(caPem.size()));
    X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(nullptr, ca);
    EVP_PKEY* caKey = X509_get0_pubkey(ca);
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    // The key context carries the signer id and is attached to mctx so that DigestVerifyInit uses
    // it; mctx does not own it, so both are freed below.
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, caKey, nullptr);
    ASSERT_EQ(1, EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16));
    EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
    ASSERT_EQ(1, EVP_DigestVerifyInit(mctx, nullptr, EVP_sm3(), nullptr, caKey));
    // Checks the responder's signature over the DER of the response data, using the algorithm
    // recorded in the answer.
    EXPECT_EQ(1, ASN1_item_verify_ctx(ASN1_ITEM_rptr(OCSP_RESPDATA), OCSP_resp_get0_tbs_sigalg(bs),
                                      OCSP_resp_get0_signature(bs), OCSP_resp_get0_respdata(bs), mctx));
    EVP_MD_CTX_free(mctx);
    EVP_PKEY_CTX_free(pctx);
    X509_free(ca);
    OCSP_BASICRESP_free(bs);
    OCSP_RESPONSE_free(r);
}

TEST_F(CloudsimEnrolment, RefusesRequestsThatAreNotSoundPkcs10)
{
    std::string good = makeP10("rsa", "ok", "/CN=Dan/C=CN");
    std::string der = unb64(good);
    std::string tampered = der;
    // Five bytes before the end falls in the signature BIT STRING, the request's last field, so
    // the DER still parses but the signature fails.
    tampered[tampered.size() - 5] ^= 0x01;  // inside the signature
    struct Case {
        const char* what;
        std::string p10;
        std::string deviceId;
    } cases[] = {
        {"empty p10", "", "D"},
        {"not Base64", "@@@@", "D"},
        {"not DER", b64("hello world"), "D"},
        {"broken signature", b64(tampered), "D"},
        {"trailing bytes", b64(der + "x"), "D"},
        {"1024 zero bytes", b64(std::string(1024, '\0')), "D"},
        {"no device", good, ""},
    };
    for (const auto& c : cases) {
        Reply r = sim().post(kApiHost, "/cert/ukey/apply/signature",
                             json({{"p10", c.p10}, {"deviceId", c.deviceId}, {"validity", "24"}}), kJson);
        // Refusals arrive as HTTP 200 with a message other than SUCCESS.
        EXPECT_EQ(200, r.status) << c.what;
        EXPECT_NE("SUCCESS", message(r)) << c.what << ": " << r.body;
    }
    // An RSA request cannot get the SM2 signing + encryption pair.
    EXPECT_NE("SUCCESS", message(sim().post(kApiHost, "/private/ukey/order/applycert",
                                            json({{"deviceId", "D"}, {"p10", good}, {"orderId", "o"}}), kJson)));
    EXPECT_EQ("body is not a JSON object", message(sim().post(kApiHost, "/cert/ukey/apply/signature", "{not json", kJson)));
}

TEST_F(CloudsimEnrolment, Sm2PairEnvelopeOpensWithTheTokenKeyOnly)
{
    // tok.key holds the SM2 key that later unwraps the envelope.
    std::string p10 = makeP10("sm2", "tok", "/CN=Eve@5/O=Eve/C=CN");
    ASSERT_EQ("SUCCESS", message(sim().post(kApiHost, "/private/ukey/order/applycert",
                                            json({{"deviceId", "DEV-SM2"}, {"p10", p10}, {"orderId", "o2"}}), kJson)));
    Reply d = sim().post(kApiHost, "/private/ukey/order/download", json({{"deviceId", "DEV-SM2"}}), kJson);
    rapidjson::Document doc;
    ASSERT_TRUE(parse(d.body, doc)) << d.body;
    ASSERT_EQ("SUCCESS", str(doc, "message"));
    // pubCert is the signing certificate and encCert the encryption certificate.
    writeCertPem(str(doc, "pubCert"), "sign");
    writeCertPem(str(doc, "encCert"), "enc");
    std::string out;
    for (const char* c : {"sign.pem", "enc.pem"})
        EXPECT_EQ(0, sh("openssl verify -vfyopt distid:1234567812345678 -CAfile '" + sim().file("ca.pem") +
                        "' -untrusted '" + sim().file("ca-sm2.pem") + "' " + c, &out)) << out;
    EXPECT_EQ(0, sh("openssl x509 -in enc.pem -noout -ext keyUsage | grep -q 'Key Encipherment'"));

    // ENVELOPEDKEYBLOB: fixed header, then the fields at fixed offsets.
    std::string blob = unb64(str(doc, "encKey"));
    // Layout used below: version at 0, algorithm at 4, bit length at 8, encrypted private key at
    // 12 (64 bytes), public key bit length at 76, X at 80 and Y at 144 (64 bytes each), cipher X
    // at 208 and Y at 272, hash at 336, cipher length at 368, cipher at 372 (16 bytes), total 388.
    ASSERT_EQ(388u, blob.size());
    // Reads a little-endian 32-bit value at the given offset.
    auto u32 = [&](size_t at) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(blob.data()) + at;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    EXPECT_EQ(1u, u32(0));
    EXPECT_EQ(0x401u, u32(4));
    EXPECT_EQ(256u, u32(8));
    EXPECT_EQ(256u, u32(76));
    // The cipher length field matches the 16 cipher bytes read at offset 372.
    EXPECT_EQ(16u, u32(368));
    const unsigned char* b = reinterpret_cast<const unsigned char*>(blob.data());

    // Unwrap the SM4 key with the token's signing key (rebuild OpenSSL's DER form).
    std::string body = derInt(b + 208 + 32) + derInt(b + 272 + 32) + derOctets(b + 336, 32) + derOctets(b + 372, 16);
    // The body is at most 35+35+34+18 = 122 bytes, so a one-byte SEQUENCE length is enough.
    std::string cipher = std::string("\x30", 1) + char(body.size()) + body;
    std::string pem = ReadFile(work("tok.key"));
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* tokenKey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(nullptr, tokenKey);
    EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new(tokenKey, nullptr);
    // The buffer is larger than needed; keyLen is updated to the length actually written.
    unsigned char key[64];
    size_t keyLen = sizeof key;
    ASSERT_EQ(1, EVP_PKEY_decrypt_init(dctx));
    ASSERT_EQ(1, EVP_PKEY_decrypt(dctx, key, &keyLen, reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size()));
    EVP_PKEY_CTX_free(dctx);
    EVP_PKEY_free(tokenKey);
    ASSERT_EQ(16u, keyLen);

    // Decrypt the private key (SM4-ECB, no padding) and derive its public key.
    unsigned char priv[64];
    int n1 = 0, n2 = 0;
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    // ECB takes no IV; padding is off so the 64 input bytes decrypt to exactly 64 bytes.
    EVP_DecryptInit_ex(c, EVP_sm4_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(c, 0);
    ASSERT_EQ(1, EVP_DecryptUpdate(c, priv, &n1, b + 12, 64));
    ASSERT_EQ(1, EVP_DecryptFinal_ex(c, priv + n1, &n2));
    EVP_CIPHER_CTX_free(c);
    ASSERT_EQ(64, n1 + n2);
    // The 32-byte private scalar is right-aligned in the 64-byte field, so the first half must be
    // zero.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(0, priv[i]);
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    EC_POINT* pub = EC_POINT_new(group);
    BIGNUM* dk = BN_bin2bn(priv + 32, 32, nullptr);
    // Computes d times the generator, the public point for the decrypted scalar.
    ASSERT_EQ(1, EC_POINT_mul(group, pub, dk, nullptr, nullptr, nullptr));
    unsigned char derived[65];
    // The uncompressed form is 0x04 followed by 32 bytes of X and 32 of Y.
    ASSERT_EQ(65u, EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, derived, sizeof derived, nullptr));
    BN_free(dk);
    EC_POINT_free(pub);
    EC_GROUP_free(group);
    // ...which is the blob's PubKey and the encryption certificate's key.
    EXPECT_EQ(0, memcmp(derived + 1, b + 80 + 32, 32));
    EXPECT_EQ(0, memcmp(derived + 1 + 32, b + 144 + 32, 32));
    // The last 65 bytes of the SubjectPublicKeyInfo DER are the uncompressed point, printed as
    // lowercase hex with spaces and newlines removed.
    ASSERT_EQ(0, sh("openssl x509 -in enc.pem -noout -pubkey | openssl pkey -pubin -outform DER | tail -c 65 | od -An -tx1 | tr -d ' \\n'", &out));
    std::string hexDerived;
    // Formats the derived point the same way so the two strings compare directly.
    for (unsigned char ch : derived) {
        char h[3];
        snprintf(h, sizeof h, "%02x", ch);
        hexDerived += h;
    }
    EXPECT_EQ(hexDerived, out);
}

TEST_F(CloudsimEnrolment, AcceptsRequestWithVersionFieldThree)
{
    // The client's RSA requests carry the version value 3, not 0.
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509_REQ* req = X509_REQ_new();
    X509_NAME* name = X509_NAME_new();
    // A length of -1 makes OpenSSL take the string's length with strlen.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("v3@1"), -1, -1, 0);
    // Writes 3 as the raw version integer of the request.
    ASSERT_EQ(1, X509_REQ_set_version(req, 3));
    X509_REQ_set_subject_name(req, name);
    X509_REQ_set_pubkey(req, key);
    // Signed after every field is set, so the signature covers the version value 3.
    ASSERT_GT(X509_REQ_sign(req, key, EVP_sha256()), 0);
    unsigned char* der = nullptr;
    // i2d allocates der, which is freed with OPENSSL_free once encoded.
    int len = i2d_X509_REQ(req, &der);
    std::string p10 = b64(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(len)));
    OPENSSL_free(der);
    X509_NAME_free(name);
    X509_REQ_free(req);
    EVP_PKEY_free(key);
    Reply r = sim().post(kApiHost, "/cert/ukey/apply/signature",
                         json({{"p10", p10}, {"deviceId", "DEV-V3"}, {"validity", "24"}}), kJson);
    EXPECT_EQ("SUCCESS", message(r)) << r.body;
}
