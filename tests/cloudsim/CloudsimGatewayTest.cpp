// The signed gateway: header checks, the validity check, the mobile signing
// session, and the JSON fault modes seen by a client.
#include "SimSuite.h"

#include <chrono>

using namespace simtest;

namespace {

// The first built-in pair of each table (documented in cloudsim --help).
const char* kGwKey = "sws4H4ELXD";
const char* kGwSecret = "34T6hrs2sjRPbmec5dKO61Xzw1ByyB";
// The gateway pair is accepted only at gateway endpoints and the mobile pair only at mobile ones,
// as the 401 checks below show.
const char* kMobileKey = "4xMYqNEV7x";
const char* kMobileSecret = "FWkj2gp1R0B8eKEcJpapzyktzbLYoD";

// Millisecond time plus a counter shared by every test in the process, so two calls in the same
// millisecond still differ.
std::string freshNonce()
{
    static int counter = 0;
    return std::to_string(nowMs()) + "a" + std::to_string(++counter);
}

}  // namespace

class CloudsimGateway : public SimSuite {
protected:
    // One RSA request entry asking for three checks; certB64 is inserted without escaping.
    std::string validityBody(const std::string& certB64)
    {
        return "{\"validitySource\":\"UKEY\",\"validityRequestList\":[{\"serialNo\":\"1\",\"algorithm\":\"RSA\","
               "\"certBase64\":\"" + certB64 + "\",\"verifyTypeList\":[\"IS_ZIR_ISSUE\",\"CHECK_ROOT\",\"CHECK_OCSP\"]}]}";
    }
    Reply validity(const std::string& body, const std::vector<std::string>& headers)
    {
        return sim().post(kGwHost, "/cert/ukey/app/check/cert/validity", body, headers);
    }
    // Every mobile call is signed with the mobile pair and a new nonce.
    Reply mobile(const std::string& path, const std::string& body)
    {
        return sim().post(kGwHost, "/app/cert/mobileSeal" + path, body,
                          signedHeaders(kMobileKey, kMobileSecret, freshNonce(), true));
    }
    // The certificate of a fresh RSA application, as Base64.
    std::string issue(const std::string& deviceId)
    {
        std::string p10 = makeP10("rsa", deviceId, "/CN=" + deviceId + "/C=CN");
        sim().post(kApiHost, "/cert/ukey/apply/signature",
                   "{\"p10\":\"" + p10 + "\",\"deviceId\":\"" + deviceId + "\",\"validity\":\"12\"}",
                   {"Content-Type: application/json"});
        Reply d = sim().post(kApiHost, "/cert/ukey/download?deviceId=" + deviceId, "", {"Content-Type: application/json"});
        rapidjson::Document doc;
        return parse(d.body, doc) ? str(doc, "result") : "";
    }
};

TEST_F(CloudsimGateway, ValidityAnswersFromIssuedAndRevokedState)
{
    std::string cert = issue("DEV-VAL");
    ASSERT_FALSE(cert.empty());
    // Each check uses gateway credentials and a new nonce, so repeated calls are never refused as
    // nonce reuse.
    auto check = [&](const std::string& b64) {
        Reply r = validity(validityBody(b64), signedHeaders(kGwKey, kGwSecret, freshNonce(), false));
        EXPECT_EQ(200, r.status) << r.body;
        return r.body;
    };
    rapidjson::Document doc;
    ASSERT_TRUE(parse(check(cert), doc));
    // code must be a JSON integer; 0 marks success.
    ASSERT_TRUE(doc["code"].IsInt());
    EXPECT_EQ(0, doc["code"].GetInt());
    const auto& e = doc["result"][0];
    EXPECT_TRUE(e["existRootCert"].GetBool());
    EXPECT_TRUE(e["trustCaIssue"].GetBool());
    EXPECT_EQ("NORMAL", str(e, "certCurrentStatus"));

    writeCertPem(cert, "val");
    std::string serial;
    // cut keeps the hex after '='; the trailing newline is removed before the serial goes into the
    // URL.
    sh("openssl x509 -in val.pem -noout -serial | cut -d= -f2", &serial);
    serial.erase(serial.find_last_not_of("\r\n") + 1);
    ASSERT_EQ("SUCCESS", message(sim().admin("/admin/revoke?serial=" + serial)));
    ASSERT_TRUE(parse(check(cert), doc));
    EXPECT_EQ("REVOKE", str(doc["result"][0], "certCurrentStatus"));

    // A certificate from another CA: neither flag, no status.
    std::string out;
    // A self-signed certificate made outside the simulator, written as raw DER and then
    // Base64-encoded.
    ASSERT_EQ(0, sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout f.key -subj /CN=foreign -days 1 -outform DER -out f.der", &out));
    ASSERT_TRUE(parse(check(b64(ReadFile(work("f.der")))), doc));
    EXPECT_FALSE(doc["result"][0]["existRootCert"].GetBool());
    // The status member is absent, not merely empty.
    EXPECT_FALSE(doc["result"][0].HasMember("certCurrentStatus"));

    // Not a certificate: a refusal with a code and message.
    ASSERT_TRUE(parse(check(b64("junk")), doc));
    EXPECT_NE(0, doc["code"].GetInt());
    EXPECT_FALSE(str(doc, "message").empty());
}

TEST_F(CloudsimGateway, RefusesBadSignedHeaders)
{
    // The body is not a certificate, yet a correctly signed call gets HTTP 200, so each 401 below
    // comes from the headers alone.
    std::string body = validityBody(b64("x"));
    // This nonce is used up by the first call, which makes the first case a reuse.
    std::string reused = freshNonce();
    EXPECT_EQ(200, validity(body, signedHeaders(kGwKey, kGwSecret, reused, false)).status);
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        const char* reason;
    } cases[] = {
        {"reused nonce", signedHeaders(kGwKey, kGwSecret, reused, false), "nonce reused"},
        {"unknown key", signedHeaders("NoSuchKey1", kGwSecret, freshNonce(), false), "unknown application key"},
        {"wrong secret", signedHeaders(kGwKey, "wrongwrongwrongwrongwrongwrong", freshNonce(), false), "wrong signature"},
        {"mobile key at gateway", signedHeaders(kMobileKey, kMobileSecret, freshNonce(), false), "unknown application key"},
        {"no headers", {"Content-Type: application/json"}, "missing"},
    };
    for (const auto& c : cases) {
        Reply r = validity(body, c.headers);
        EXPECT_EQ(401, r.status) << c.what;
        // The refusal message must contain the expected reason text.
        EXPECT_NE(message(r).find(c.reason), std::string::npos) << c.what << ": " << r.body;
    }
    // A wrong signature does not use up the nonce for its rightful owner.
    std::string nonce = freshNonce();
    EXPECT_EQ(401, validity(body, signedHeaders(kGwKey, "wrongwrongwrongwrongwrongwrong", nonce, false)).status);
    EXPECT_EQ(200, validity(body, signedHeaders(kGwKey, kGwSecret, nonce, false)).status);
}

TEST_F(CloudsimGateway, MobileSessionRunsToASignatureOverTheDigest)
{
    Reply g = mobile("/generate-signSid",
                     "{\"bizId\":\"b\",\"title\":\"t\",\"signName\":\"s\",\"docId\":\"d\",\"customerId\":\"42\","
                     "\"userName\":\"u\",\"callbackUrl\":\"\",\"previewUrl\":\"\",\"signIp\":\"127.0.0.1\"}");
    rapidjson::Document doc;
    ASSERT_TRUE(parse(g.body, doc)) << g.body;
    std::string sid = str(doc["result"], "signSid");
    ASSERT_FALSE(sid.empty());
    std::string sidBody = "{\"signSid\":\"" + sid + "\"}";
    EXPECT_EQ("SUCCESS", message(mobile("/get-sealList", sidBody)));
    ASSERT_TRUE(parse(mobile("/get/status", sidBody).body, doc));
    // A new session reports CREATED before any digest is uploaded.
    EXPECT_EQ("CREATED", str(doc["result"], "status"));

    std::string digest(32, '\x11');
    Reply u = mobile("/upload-digest", "{\"signSid\":\"" + sid + "\",\"signDigest\":\"" + b64(digest) +
                                           "\",\"fileName\":\"f.pdf\",\"sealCountMap\":{\"a\":1,\"b\":2},\"borderSign\":\"false\"}");
    ASSERT_TRUE(parse(u.body, doc)) << u.body;
    ASSERT_EQ(0, doc["code"].GetInt());
    ASSERT_TRUE(doc["result"].IsString());
    // The upload's result is the action id used to fetch the signature.
    std::string action = doc["result"].GetString();

    std::string resultBody = "{\"signSid\":\"" + sid + "\",\"signActionId\":\"" + action + "\"}";
    ASSERT_TRUE(parse(mobile("/get-signResult", resultBody).body, doc));
    // The first poll gives the string "null"; the next poll is expected to carry the signature.
    EXPECT_EQ("null", str(doc["result"], "p7SignResult"));  // the phone has not signed yet
    ASSERT_TRUE(parse(mobile("/get-signResult", resultBody).body, doc));
    std::string p7 = str(doc["result"], "p7SignResult");
    ASSERT_NE("null", p7);
    WriteFile(work("sig.der"), unb64(p7));
    WriteFile(work("digest.bin"), digest);
    std::string out;
    // The digest bytes are the detached content of the PKCS#7 signature; -purpose any keeps key
    // usage checks from failing the verification.
    EXPECT_EQ(0, sh("openssl smime -verify -binary -inform DER -in sig.der -content digest.bin -CAfile '" +
                    sim().file("ca.pem") + "' -purpose any -out /dev/null", &out)) << out;

    EXPECT_EQ("SUCCESS", message(mobile("/finish-sign", sidBody)));
    ASSERT_TRUE(parse(mobile("/get/status", sidBody).body, doc));
    EXPECT_EQ("FINISHED", str(doc["result"], "status"));
    EXPECT_EQ("unknown signSid", message(mobile("/get/status", "{\"signSid\":\"nope\"}")));
    // Mobile endpoints take mobile credentials only.
    Reply gwKey = sim().post(kGwHost, "/app/cert/mobileSeal/get/status", sidBody,
                             signedHeaders(kGwKey, kGwSecret, freshNonce(), true));
    EXPECT_EQ(401, gwKey.status);
}

TEST_F(CloudsimGateway, JsonFaultModesAsTheClientSeesThem)
{
    // Faults are set under the endpoint name downloaddouble, which the log line below ties to this
    // path.
    const std::string path = "/private/ukey/order/download";
    const std::string body = "{\"deviceId\":\"none\"}";
    auto setFault = [&](const std::string& mode) {
        ASSERT_EQ(200, sim().admin("/admin/fault?endpoint=downloaddouble&mode=" + mode).status);
    };
    setFault("http500");
    EXPECT_EQ(500, sim().post(kApiHost, path, body).status);
    setFault("badjson");
    Reply bad = sim().post(kApiHost, path, body);
    rapidjson::Document doc;
    EXPECT_EQ(200, bad.status);
    // badjson keeps status 200 but sends a body that does not parse.
    EXPECT_FALSE(parse(bad.body, doc));
    EXPECT_EQ(std::string::npos, bad.body.find("\"SUCCESS\""));  // no complete SUCCESS before the break
    setFault("notsuccess");
    EXPECT_EQ("FAILED", message(sim().post(kApiHost, path, body)));
    // delay:500 holds the answer for at least half a second, then answers normally; deviceId
    // "none" has nothing to download, so NOT_FOUND.
    setFault("delay:500");
    Reply slow = sim().post(kApiHost, path, body);
    EXPECT_GE(slow.seconds, 0.5);
    EXPECT_EQ("NOT_FOUND", message(slow));
    // Mode none restores normal answers.
    setFault("none");
    EXPECT_EQ("NOT_FOUND", message(sim().post(kApiHost, path, body)));

    // Admin calls need the token from the state folder.
    Reply noToken = sim().post(kApiHost, "/admin/fault?endpoint=tsa&mode=http500", "");
    EXPECT_EQ(403, noToken.status);
    // The log has one line per request and never the admin token.
    std::string log = ReadFile(sim().file("cloudsim.log"));
    // The log line records method, path, status, endpoint name and the active fault.
    EXPECT_NE(log.find("POST /private/ukey/order/download -> 500 [downloaddouble] fault: http500"), std::string::npos);
    EXPECT_EQ(log.find(sim().adminToken()), std::string::npos);
}
