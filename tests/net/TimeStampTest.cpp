// The RFC 3161 client: the request form checked by `openssl ts -query`, real
// answers made by `openssl ts -reply` behind the loopback server, tokens
// checked by `openssl ts -verify`, and every answer that must be refused.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ts.h>

#include <fstream>
#include <iterator>
#include <set>

#include "net/TimeStamp.h"
#include "core/LastError.h"
#include "core/OsslPtr.h"
#include "core/utils.h"
#include "tests/net/NetFixture.h"

namespace {

using testsupport::runCommand;

// The single failure text that every refused answer must produce; the refusal test checks it both
// as the result's message and as the global last error.
const char kNoTimeStamp[] = "未能从配置的时间戳服务器地址上获取时间戳";

using testsupport::readFile;

// Wraps a std::string as a ByteArray so that test contents can be written as string literals.
ByteArray Bytes(const std::string& s)
{
    return ByteArray(s);
}

// Builds on NetFixture's shared folder (s_dir) and loopback server (s_server). It adds a TSA
// signing certificate issued by ca.pem and an unrelated self-signed "stranger" certificate, which
// later serves as a trust anchor that the TSA does not chain to.
class TimeStampClient : public NetFixture {
protected:
    static void SetUpTestSuite()
    {
        NetFixture::SetUpTestSuite();
        const std::string d = s_dir->path() + "/";
        // This is an openssl ts configuration whose paths all point into the shared folder. sha1
        // is among the accepted digests, so the sha1 requests that CreateTSAQuery builds can be
        // answered; ordering and tsa_name are off, so replies carry neither.
        std::string cnf =
            "[ tsa ]\ndefault_tsa = tsa1\n[ tsa1 ]\n"
            "serial = " + d + "tsaserial\nsigner_cert = " + d + "tsa.pem\ncerts = " + d + "ca.pem\n"
            "signer_key = " + d + "tsa.key\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
            "digests = sha1, sha256\naccuracy = secs:1\nordering = no\ntsa_name = no\n"
            "ess_cert_id_chain = no\ness_cert_id_alg = sha1\n";
        s_dir->write("ts.cnf", cnf);
        // The TSA certificate must carry timeStamping as a critical extended key usage; without
        // it, openssl ts verification refuses the token.
        s_dir->write("tsa.ext", "extendedKeyUsage=critical,timeStamping\nkeyUsage=critical,digitalSignature\n");
        // The steps are chained with && so that the first failing step stops the chain and yields
        // a nonzero status. tsaserial starts the reply serial at 01, and the TSA certificate is
        // signed with ca.pem and ca.key from the same folder.
        auto made = runCommand(
            "cd '" + d + "' && echo 01 > tsaserial && "
            "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=test-tsa "
            "-keyout tsa.key -out tsa.csr >/dev/null 2>&1 && "
            "openssl x509 -req -in tsa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile tsa.ext "
            "-out tsa.pem >/dev/null 2>&1 && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=stranger -keyout stranger.key -out stranger.pem >/dev/null 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
    }

    void SetUp() override
    {
        NetFixture::SetUp();
        // Every test trusts ca.pem for TSA tokens by default. Settings::Reload must follow the
        // setenv, or the new value is not seen. The refusal test overrides this per case.
        setenv("ZIR_TSA_TRUST_FILE", s_dir->file("ca.pem").c_str(), 1);
        Settings::Reload();
    }

    // The server answers with `openssl ts -reply` to the query it received,
    // or to whatever query `substitute` rewrites it into.
    void ServeOpensslReplies(std::function<std::string(const std::string&)> substitute = nullptr)
    {
        const std::string d = s_dir->path() + "/";
        // The handler captures d and substitute by value because it outlives this call. Each
        // request overwrites q.der and r.der in the shared folder, so requests must not overlap.
        // If openssl fails, the server answers with an empty body.
        s_server->onRequest([d, substitute](const httplib::Request& req, httplib::Response& res) {
            std::string query = substitute ? substitute(req.body) : req.body;
            std::ofstream(d + "q.der", std::ios::binary) << query;
            auto r = runCommand("openssl ts -reply -config " + d + "ts.cnf -queryfile " + d + "q.der -out " + d +
                                "r.der 2>&1");
            res.set_content(r.status == 0 ? readFile(d + "r.der") : std::string(), "application/timestamp-reply");
        });
    }

    // Writes the bytes to a named file in the shared folder and returns the path for use on
    // openssl command lines.
    static std::string Save(const std::string& name, const ByteArray& bytes)
    {
        return s_dir->write(name, bytes.toString());
    }
};

TEST_F(TimeStampClient, RequestHasTheExpectedFormAsOpensslReadsIt)
{
    const std::string content = "the content to stamp";
    ByteArray request;
    ASSERT_TRUE(TimeStamp::CreateTSAQuery(Bytes(content), request).ok());
    std::string file = Save("req.der", request);
    // openssl parses our DER request independently; -text prints each field, and the checks below
    // search that printout.
    auto text = runCommand("openssl ts -query -in " + file + " -text 2>&1");
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find("Version: 1"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Hash Algorithm: sha1"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Policy OID: unspecified"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Nonce: 0x"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Certificate required: yes"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Extensions:"), std::string::npos);

    // The imprint is the SHA-1 of the content, as openssl computes it for the same data.
    s_dir->write("data.bin", content);
    // Reference request built by openssl itself for the same data with SHA-1, no nonce and a
    // certificate request, so only the imprint part is compared.
    auto ref = runCommand("openssl ts -query -data " + s_dir->file("data.bin") +
                          " -sha1 -no_nonce -cert -text 2>&1");
    // Cuts the text from "Message data:" up to "Policy OID", which covers the imprint's hex dump
    // but not the nonce line.
    auto imprint = [](const std::string& out) {
        size_t at = out.find("Message data:");
        return out.substr(at, out.find("Policy OID") - at);
    };
    EXPECT_EQ(imprint(text.output), imprint(ref.output));
}

TEST_F(TimeStampClient, EveryNonceEncodesToTenBytesAndOnlyTheNonceVaries)
{
    std::set<std::string> nonces;
    ByteArray first;
    // 200 requests for identical content: all must decode, and their nonces must all differ
    // (checked at the end).
    for (int i = 0; i < 200; ++i) {
        ByteArray request;
        ASSERT_TRUE(TimeStamp::CreateTSAQuery(Bytes("same"), request).ok());
        const unsigned char* p = request.data();
        // d2i_TS_REQ advances p; the request buffer itself is not changed.
        OsslPtr<TS_REQ, TS_REQ_free> req(d2i_TS_REQ(nullptr, &p, request.length()));
        ASSERT_TRUE(req);
        const ASN1_INTEGER* nonce = TS_REQ_get_nonce(req.get());
        ASSERT_NE(nonce, nullptr);
        // The whole INTEGER encoding (tag, length, content) is 10 bytes: 1 tag byte + 1 length
        // byte + 8 content bytes. The nonce therefore never grows to 9 content bytes or shrinks to
        // fewer than 8.
        EXPECT_EQ(i2d_ASN1_INTEGER(nonce, nullptr), 10);
        nonces.insert(ToHex(ASN1_STRING_get0_data(nonce), ASN1_STRING_length(nonce)));
        // The certificate-request flag is 1 in every request, matching "Certificate required: yes"
        // in the printout.
        EXPECT_EQ(TS_REQ_get_cert_req(req.get()), 1);
        if (i == 0) {
            first = request;
        } else {
            // Equal lengths follow from the fixed 10-byte nonce encoding and the identical
            // content.
            ASSERT_EQ(request.length(), first.length());
            // Same bytes before the nonce (version, imprint), and after it.
            int before = request.length() - 10 - 3;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.data()), before),
                      std::string(reinterpret_cast<const char*>(first.data()), before));
        }
    }
    EXPECT_EQ(nonces.size(), 200u);
}

TEST_F(TimeStampClient, TokenFromARealTsaVerifiesWithOpenssl)
{
    for (const char* salt : {"", "another-salt"}) {
        if (*salt)
            setenv("ZIR_TSA_SALT", salt, 1);
        Settings::Reload();
        // The handler is installed again each round, and clear() makes last() return this round's
        // request only.
        ServeOpensslReplies();
        s_server->clear();
        ByteArray token;
        CResult r = TimeStamp::GetTimeStamp(Bytes("document bytes"), token);
        ASSERT_TRUE(r.ok()) << r.GetErrorMsg();

        auto req = s_server->last();
        EXPECT_EQ(req.path, "/timestamp/get");
        EXPECT_EQ(req.headers.find("Host")->second, "tsa.zircloud.com");
        EXPECT_EQ(req.headers.find("Content-Type")->second, "application/json;charset=UTF-8");
        EXPECT_EQ(req.headers.find("Cache-Control")->second, "no-cache");
        // The token header must equal the hex MD5 of the timestamp header's value followed by the
        // salt. openssl dgst -r prints the digest first, so its first 32 characters are the
        // 16-byte MD5 in hex.
        std::string t = req.headers.find("x-zir-timestamp")->second;
        std::string expectSalt = *salt ? salt : "vornaltesk";
        auto md5 = runCommand("printf %s '" + t + expectSalt + "' | openssl dgst -md5 -r");
        EXPECT_EQ(req.headers.find("x-zir-timestamp-token")->second, md5.output.substr(0, 32));

        // Verifying against the query actually sent checks the token's imprint and nonce for that
        // exact request, with ca.pem as the only CA.
        std::string query = s_dir->write("sent.der", req.body);
        std::string tokenFile = Save("token.der", token);
        auto verify = runCommand("openssl ts -verify -queryfile " + query + " -in " + tokenFile +
                                 " -token_in -CAfile " + s_dir->file("ca.pem") + " 2>&1");
        EXPECT_EQ(verify.status, 0) << verify.output;
        EXPECT_NE(verify.output.find("Verification: OK"), std::string::npos) << verify.output;
    }
}

TEST_F(TimeStampClient, AnswersThatDoNotFitTheRequestAreRefused)
{
    const std::string d = s_dir->path() + "/";
    // A genuine reply, but to another request: same content with a fresh
    // nonce, or other content.
    auto otherQuery = [](const std::string& content) {
        // Ignores the query received and builds a fresh one. The reply is therefore genuinely
        // signed but carries another nonce (same content) or another imprint (other content).
        return [content](const std::string&) {
            ByteArray q;
            TimeStamp::CreateTSAQuery(ByteArray(content), q);
            return q.toString();
        };
    };
    // A short DER body used for the case named "status rejection without a token"; openssl is not
    // involved.
    const unsigned char rejection[] = {0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x02};
    struct Case {
        const char* what;
        std::function<void()> serve;
        // File name under the shared folder that becomes ZIR_TSA_TRUST_FILE for the case.
        const char* trustFile;
    } cases[] = {
        {"nonce of another request", [&] { ServeOpensslReplies(otherQuery("document bytes")); }, "ca.pem"},
        {"imprint of other content", [&] { ServeOpensslReplies(otherQuery("other bytes")); }, "ca.pem"},
        {"signer not under the trust anchors", [&] { ServeOpensslReplies(); }, "stranger.pem"},
        {"status rejection without a token",
         [&] { s_server->answer(200, std::string(reinterpret_cast<const char*>(rejection), sizeof(rejection))); },
         "ca.pem"},
        {"not a DER response", [&] { s_server->answer(200, "<html>no</html>", "text/html"); }, "ca.pem"},
        {"empty answer", [&] { s_server->answer(200, ""); }, "ca.pem"},
        {"nothing listens", [&] { PointAtClosedPort(); }, "ca.pem"},
    };
    for (const Case& c : cases) {
        // Reruns the fixture setup for each case; the case's trust file then replaces the default
        // set there.
        SetUp();
        setenv("ZIR_TSA_TRUST_FILE", (d + c.trustFile).c_str(), 1);
        Settings::Reload();
        c.serve();
        // A pre-filled token shows that every failure leaves the caller's output as it was.
        ByteArray token(std::string("untouched"));
        CResult r = TimeStamp::GetTimeStamp(Bytes("document bytes"), token);
        // All seven causes collapse into code 999 and the same text; only c.what tells the cases
        // apart in a failure message.
        EXPECT_EQ(r.ErrorCode(), 999) << c.what;
        EXPECT_EQ(r.GetErrorMsg(), kNoTimeStamp) << c.what;
        EXPECT_EQ(g_USBLastError.get(), kNoTimeStamp) << c.what;
        EXPECT_EQ(token.toString(), "untouched") << c.what;
    }
}

TEST_F(TimeStampClient, CheckedExtractionNamesTheFailedStep)
{
    ByteArray request, response, token;
    ASSERT_TRUE(TimeStamp::CreateTSAQuery(Bytes("x"), request).ok());
    // Unchecked extraction: not DER is 43, a response without token is 44.
    EXPECT_EQ(TimeStamp::GetTSFromResp(Bytes("junk"), token).ErrorCode(), 43);
    const unsigned char rejection[] = {0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x02};
    EXPECT_EQ(TimeStamp::GetTSFromResp(ByteArray(rejection, sizeof(rejection)), token).ErrorCode(), 44);
    // An empty response fails at decoding with 43, before any comparison with the request.
    EXPECT_EQ(TimeStamp::GetTSFromResp(ByteArray(), request, token).ErrorCode(), 43);

    // A real answer to another request extracts unchecked but fails the check with 44.
    ServeOpensslReplies();
    ByteArray other;
    ASSERT_TRUE(TimeStamp::CreateTSAQuery(Bytes("x"), other).ok());
    // Posts the query straight to the server, returning the raw reply without any TimeStamp
    // checks.
    ASSERT_TRUE(CHttpClient::GetTimeStamp(other, response).ok());
    EXPECT_TRUE(TimeStamp::GetTSFromResp(response, token).ok());
    // The reply answers `other`, whose nonce differs from `request` even for the same content, so
    // the checked form refuses it with 44.
    EXPECT_EQ(TimeStamp::GetTSFromResp(response, request, token).ErrorCode(), 44);
    EXPECT_TRUE(TimeStamp::GetTSFromResp(response, other, token).ok());
}

TEST(TimeStampHelpers, DigestAndNonceInputsAreChecked)
{
    unsigned char* out = nullptr;
    // 40 hex characters are 20 bytes, the SHA-1 size, so the digest is accepted and its length
    // returned. out is released with OPENSSL_free afterwards.
    EXPECT_EQ(TimeStamp::create_digest(nullptr, "00112233445566778899aabbccddeeff00112233", EVP_sha1(), &out), 20);
    OPENSSL_free(out);
    EXPECT_EQ(TimeStamp::create_digest(nullptr, "0011", EVP_sha1(), &out), 0);
    EXPECT_EQ(TimeStamp::create_digest(nullptr, "zz", EVP_sha1(), &out), 0);
    // 160 bits is the largest nonce size accepted; 161 gives no nonce.
    EXPECT_EQ(TimeStamp::create_nonce(161), nullptr);
    Asn1IntegerPtr n(TimeStamp::create_nonce(160));
    EXPECT_NE(n, nullptr);
    OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free> obj(TimeStamp::txt2obj("1.2.3.4"));
    EXPECT_NE(obj, nullptr);
    // With these arguments the query carries the given policy OID and no nonce, as the two checks
    // below require.
    OsslPtr<TS_REQ, TS_REQ_free> withPolicy(
        TimeStamp::create_query(nullptr, "00112233445566778899aabbccddeeff00112233", nullptr, "1.2.3.4", 1, 0));
    ASSERT_NE(withPolicy, nullptr);
    EXPECT_EQ(TS_REQ_get_nonce(withPolicy.get()), nullptr);
    EXPECT_NE(TS_REQ_get_policy_id(withPolicy.get()), nullptr);
}

} // namespace
