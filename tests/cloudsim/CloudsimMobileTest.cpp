// The mobile-seal endpoints as a client sees them: signed headers checked on
// every endpoint (a reused nonce refused), body members checked for their
// types, and get/status echoing the session's bodies as received.
#include "SimSuite.h"

using namespace simtest;

namespace {

const char* kMobileKey = "4xMYqNEV7x";
const char* kMobileSecret = "FWkj2gp1R0B8eKEcJpapzyktzbLYoD";

// Builds a nonce from the wall-clock milliseconds, the caller's tag and a counter. The static
// counter keeps two calls within the same millisecond distinct: "m" + ms + "reuse" + "3", then
// "…4".
std::string nonceOf(const char* tag)
{
    static int counter = 0;
    return "m" + std::to_string(nowMs()) + tag + std::to_string(++counter);
}

}  // namespace

class CloudsimMobile : public SimSuite {
protected:
    // Sends one signed POST under /app/cert/mobileSeal to the gateway host. The headers carry an
    // HMAC of the nonce under the fixed secret, so each call needs a fresh nonce unless a reuse is
    // being tested.
    Reply mobile(const std::string& path, const std::string& body, const std::string& nonce)
    {
        return sim().post(kGwHost, "/app/cert/mobileSeal" + path, body,
                          signedHeaders(kMobileKey, kMobileSecret, nonce, true));
    }
    // Opens a signing session and returns its signSid. It returns an empty string when the reply
    // is not a JSON object or has no result, and the callers turn that into a failed ASSERT.
    std::string open()
    {
        Reply g = mobile("/generate-signSid",
                         R"({"bizId":"b","title":"t","signName":"s","docId":"d","customerId":"42","userName":"u",)"
                         R"("callbackUrl":"","previewUrl":"","signIp":"127.0.0.1"})",
                         nonceOf("open"));
        rapidjson::Document doc;
        return parse(g.body, doc) && doc.HasMember("result") ? str(doc["result"], "signSid") : "";
    }
};

TEST_F(CloudsimMobile, EveryEndpointRefusesAReusedNonce)
{
    const std::string sid = open();
    ASSERT_FALSE(sid.empty());
    // The same bare signSid body goes to every endpoint. It need not satisfy an endpoint, because
    // the first call is only required not to fail the signature check.
    const std::string sidBody = "{\"signSid\":\"" + sid + "\"}";
    const char* paths[] = {"/get-sealList", "/get/status", "/upload-digest", "/get-signResult", "/finish-sign",
                           "/generate-signSid"};
    for (const char* path : paths) {
        std::string nonce = nonceOf("reuse");
        Reply first = mobile(path, sidBody, nonce);
        EXPECT_NE(401, first.status) << path << ": " << first.body;
        // The repeat sends the same nonce and the same body, so the 401 and its message can come
        // only from the nonce check.
        Reply again = mobile(path, sidBody, nonce);
        EXPECT_EQ(401, again.status) << path;
        EXPECT_EQ("nonce reused", message(again)) << path;
    }
}

TEST_F(CloudsimMobile, BodyMembersMustHaveTheirTypes)
{
    const std::string sid = open();
    ASSERT_FALSE(sid.empty());
    // Left without its closing brace so that each case appends its own members and the brace.
    const std::string upload = "{\"signSid\":\"" + sid + "\",\"signDigest\":\"" + b64(std::string(32, 'd')) + "\"";
    struct Case {
        const char* path;
        std::string body;
        const char* refusal;
    } cases[] = {
        {"/generate-signSid",
         R"({"bizId":"b","title":"t","signName":"s","docId":"d","customerId":42,"userName":"u",)"
         R"("callbackUrl":"","previewUrl":"","signIp":""})",
         "customerId is not a string"},
        {"/generate-signSid", R"({"bizId":"b","title":"t","signName":"s","docId":"d","customerId":"42"})",
         "userName is missing"},
        {"/upload-digest", upload + R"(,"fileName":"f","sealCountMap":{"a":1},"borderSign":false})",
         "borderSign is not a string"},
        {"/upload-digest", upload + R"(,"fileName":"f","sealCountMap":{"a":"1"},"borderSign":"true"})",
         "sealCountMap counts must be integers"},
        {"/upload-digest", upload + R"(,"fileName":"f","sealCountMap":[],"borderSign":"true"})",
         "sealCountMap is not an object"},
        {"/upload-digest", upload + R"(,"sealCountMap":{},"borderSign":"true"})", "fileName is missing"},
    };
    // The whole message is compared, so a reason worded differently fails the case. A fresh nonce
    // per call keeps the signature check out of the way.
    for (const Case& c : cases)
        EXPECT_EQ(c.refusal, message(mobile(c.path, c.body, nonceOf("type")))) << c.body;

    // An empty seal-count map is an object like any other.
    Reply ok = mobile("/upload-digest", upload + R"(,"fileName":"f\"q","sealCountMap":{},"borderSign":"true"})",
                      nonceOf("ok"));
    // The fileName holds an escaped quote. The status read below must give it back unescaped as
    // f"q, which shows the body was parsed as JSON.
    EXPECT_EQ("SUCCESS", message(ok)) << ok.body;
    rapidjson::Document doc;
    // get/status of the same session returns the bodies it received: result.upload from the upload
    // above, and result.request from open(), whose customerId was the string "42".
    ASSERT_TRUE(parse(mobile("/get/status", "{\"signSid\":\"" + sid + "\"}", nonceOf("st")).body, doc));
    const rapidjson::Value& echo = doc["result"]["upload"];
    ASSERT_TRUE(echo.IsObject());
    EXPECT_EQ("f\"q", str(echo, "fileName"));
    EXPECT_TRUE(echo["sealCountMap"].IsObject());
    EXPECT_EQ("42", str(doc["result"]["request"], "customerId"));
}
