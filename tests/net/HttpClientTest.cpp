// The certificate service client: addresses, bodies, result codes and the
// last-error text of every operation, against the scripted loopback server.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <functional>

#include "core/LastError.h"
#include "net/MyHandler.h"
#include "tests/net/NetFixture.h"

namespace {

// Uses the shared loopback server and fixture settings; each test sees a cleared request log and a
// default "{}" answer.
class CloudClient : public NetFixture {};

// One client operation with the exact request it must send: host, path, raw percent-encoded query
// and body.
struct OpCase {
    const char* name;
    bool download;  // refusal code 36 instead of 35
    std::function<CResult()> call;
    std::string host;
    std::string path;
    std::string query;
    std::string body;
};

// The lambdas for downloads write into these globals, so the tests can read the outputs after
// op.call().
std::string g_cert, g_sign, g_enc, g_key;

std::vector<OpCase> Operations()
{
    // Captured by copy, so each lambda holds its own p10.
    std::string p10 = "MIIBp10==";
    // All operations POST; the gateway ones go to gw.zircloud.com and the others to
    // api.zircloud.com, and DnowLoadCert sends its arguments only in the query, percent-encoded,
    // e.g. "DEV 1&x=y" becomes DEV%201%26x%3Dy and "S#1" becomes S%231.
    return {
        {"RequestCert, optional members empty", false,
         [=]() mutable {
             // With the last four arguments empty, the body has only the eight fixed members;
             // orderId, caType, platformName and customerId are left out, and tenantType is
             // CORPORATE.
             return CHttpClient::RequestCert(p10, "DEV1", "张三", "110", "138", "a@b.c", "365", "", "", "", "");
         },
         "api.zircloud.com", "/cert/ukey/apply/signature", "",
         R"({"name":"张三","tenantType":"CORPORATE","telephone":"138","p10":"MIIBp10==","deviceId":"DEV1",)"
         R"("docID":"110","email":"a@b.c","validity":"365"})"},
        {"RequestCert, optional members set", false,
         [=]() mutable {
             // When set, the four optional members follow validity in this order.
             return CHttpClient::RequestCert(p10, "DEV1", "n", "d", "t", "e", "v", "O1", "SM2", "P", "C9");
         },
         "api.zircloud.com", "/cert/ukey/apply/signature", "",
         R"({"name":"n","tenantType":"CORPORATE","telephone":"t","p10":"MIIBp10==","deviceId":"DEV1","docID":"d",)"
         R"("email":"e","validity":"v","orderId":"O1","caType":"SM2","platformName":"P","customerId":"C9"})"},
        {"PersonalRequestCert", false,
         [=]() mutable {
             // The sixth argument ("not-sent") never reaches the body, tenantType is PERSONAL, and
             // of the empty optional values only the set caType RSA appears.
             return CHttpClient::PersonalRequestCert(p10, "DEV1", "n", "d", "t", "not-sent", "v", "", "RSA", "", "");
         },
         "api.zircloud.com", "/cert/ukey/apply/signature", "",
         R"({"tenantType":"PERSONAL","name":"n","telephone":"t","docID":"d","p10":"MIIBp10==","deviceId":"DEV1",)"
         R"("validity":"v","caType":"RSA"})"},
        {"RequestCertOnGW", false,
         [=]() mutable {
             std::string name = "n", doc = "d", tenant = "PERSONAL", cust = "", ca = "SM2", val = "1", order = "O",
                         contact = "c", cid = "U1";
             // Unlike RequestCert, the gateway body keeps an empty customerId as "".
             return CHttpClient::RequestCertOnGW(p10, "DEV1", name, doc, tenant, cust, ca, val, order, contact, cid);
         },
         "gw.zircloud.com", "/common/ukey/applyukeycert", "",
         R"({"deviceId":"DEV1","docId":"d","name":"n","tenantType":"PERSONAL","customerId":"","caType":"SM2",)"
         R"("validity":"1","p10":"MIIBp10==","orderId":"O","contact":"c","ukeyOrderCertId":"U1"})"},
        {"RequestDoubleCert", false,
         [=]() mutable {
             std::string order = "O2";
             return CHttpClient::RequestDoubleCert(p10, "DEV1", order);
         },
         "api.zircloud.com", "/private/ukey/order/applycert", "",
         R"({"deviceId":"DEV1","p10":"MIIBp10==","orderId":"O2"})"},
        {"DnowLoadCert with order", true,
         [] { return CHttpClient::DnowLoadCert(g_cert, "DEV 1&x=y", "O/1", "S#1"); }, "api.zircloud.com",
         "/cert/ukey/download", "deviceId=DEV%201%26x%3Dy&orderId=O%2F1&sealId=S%231", ""},
        {"DnowLoadCert without order ignores the seal", true,
         [] { return CHttpClient::DnowLoadCert(g_cert, "DEV1", "", "S1"); }, "api.zircloud.com",
         "/cert/ukey/download", "deviceId=DEV1", ""},
        {"DnowLoadCertOnGW", true,
         [] {
             std::string contact = "c", cid = "U1";
             // The gateway download sends a JSON body where the API download uses a query.
             return CHttpClient::DnowLoadCertOnGW("DEV1", "O", contact, cid, g_cert);
         },
         "gw.zircloud.com", "/common/ukey/downloadukeycert", "",
         R"({"orderId":"O","contact":"c","ukeyOrderCertId":"U1","deviceId":"DEV1"})"},
        {"DnowLoadDoubleCert", true, [] { return CHttpClient::DnowLoadDoubleCert("DEV1", g_sign, g_enc, g_key); },
         "api.zircloud.com", "/private/ukey/order/download", "", R"({"deviceId":"DEV1"})"},
    };
}

// Carries every field any operation reads; the three double-certificate parts sit inside "data",
// which the flat answer handler still finds.
const char kFullAnswer[] =
    R"({"code":0,"message":"SUCCESS","result":"CERTB64","data":{"pubCert":"SIGNB64","encCert":"ENCB64","encKey":"KEYB64"}})";

TEST_F(CloudClient, EveryOperationSendsItsRequestAndSucceedsOnSuccess)
{
    for (const OpCase& op : Operations()) {
        // Clearing first makes the log hold only this operation's request.
        s_server->clear();
        s_server->answer(200, kFullAnswer);
        g_cert = g_sign = g_enc = g_key = "";
        CResult r = op.call();
        EXPECT_TRUE(r.ok()) << op.name << ": " << r.ErrorCode();
        auto reqs = s_server->requests();
        ASSERT_EQ(reqs.size(), 1u) << op.name;
        const auto& req = reqs[0];
        EXPECT_EQ(req.method, "POST") << op.name;
        // Host keeps the real name even though ZIR_CONNECT_TO sends the connection to 127.0.0.1.
        EXPECT_EQ(req.headers.find("Host")->second, op.host) << op.name;
        EXPECT_EQ(req.path, op.path) << op.name;
        EXPECT_EQ(req.query, op.query) << op.name;
        EXPECT_EQ(req.body, op.body) << op.name;
        EXPECT_EQ(req.headers.find("Content-Type")->second, "application/json") << op.name;
    }
    // Set by DnowLoadDoubleCert, the last operation, from the nested data object.
    EXPECT_EQ(g_sign, "SIGNB64");
    EXPECT_EQ(g_enc, "ENCB64");
    EXPECT_EQ(g_key, "KEYB64");
    // g_cert is reset before every operation and the last one does not fill it, so a separate
    // download checks it.
    ASSERT_TRUE(CHttpClient::DnowLoadCert(g_cert, "DEV1", "", "").ok());
    EXPECT_EQ(g_cert, "CERTB64");
}

// Every operation meets every failure, and the expected result depends only on the kind of failure
// and whether the operation downloads.
TEST_F(CloudClient, EveryOperationReportsEachFailureWithItsCodeAndText)
{
    struct Failure {
        const char* what;
        int status;
        std::string body;
        bool closedPort;
    } failures[] = {
        {"message in lower case", 200, R"({"message":"success","result":"X"})", false},
        {"message not a string", 200, R"({"message":{"text":"SUCCESS"}})", false},
        {"no message at all", 200, R"({"result":"X"})", false},
        {"error page that is not JSON", 500, "<html>Internal Server Error</html>", false},
        {"empty body", 200, "", false},
        {"nothing listens", 0, "", true},
    };
    for (const OpCase& op : Operations()) {
        for (const Failure& f : failures) {
            // No HTTP answer at all: the settings route every host to port 1.
            if (f.closedPort)
                PointAtClosedPort();
            else
                s_server->answer(f.status, f.body);
            // A sentinel that must survive, showing that a failed call leaves the caller's output
            // unchanged.
            g_cert = "untouched";
            CResult r = op.call();
            // 34 when nothing connects, otherwise 36 for downloads and 35 for the rest, e.g.
            // DnowLoadCert on an empty body expects 36.
            int want = f.closedPort ? 34 : (op.download ? 36 : 35);
            EXPECT_EQ(r.ErrorCode(), want) << op.name << " / " << f.what;
            // The last-error text must be the message for that same code.
            EXPECT_EQ(g_USBLastError.get(), ErrorMessageFor(want)) << op.name << " / " << f.what;
            EXPECT_NE(r.GetErrorLocation().find("HttpClient"), std::string::npos);
            EXPECT_EQ(g_cert, "untouched") << op.name << " / " << f.what;
            // SetUp routes the hosts back to the live server after the closed-port case.
            if (f.closedPort)
                SetUp();
        }
    }
}

TEST_F(CloudClient, DoubleDownloadNeedsAllThreeParts)
{
    // SUCCESS, but encKey is missing.
    s_server->answer(200, R"({"message":"SUCCESS","pubCert":"S","encCert":"E"})");
    std::string sign, enc, key;
    CResult r = CHttpClient::DnowLoadDoubleCert("DEV1", sign, enc, key);
    EXPECT_EQ(r.ErrorCode(), 36);
    EXPECT_NE(r.GetErrorLocation().find("393"), std::string::npos);
    // Parts read before the refusal are still written to the outputs.
    EXPECT_EQ(sign, "S");
}

// Values from the caller are escaped by the JSON writer, so quotes or
// control characters cannot change the structure the service reads.
TEST_F(CloudClient, ValuesAreJsonEscapedAndTheSuffixPicksTheDeployment)
{
    s_server->answer(200, R"({"message":"SUCCESS"})");
    CHttpClient::SetUrl("cn");
    // Tries to add a second tenantType by closing the string early; after escaping, p10 comes back
    // unchanged and tenantType stays CORPORATE.
    std::string p10 = "P\",\"tenantType\":\"PERSONAL";
    // Quote, backslash, newline and a 0x01 control byte.
    std::string tricky = "a\"b\\c\n\x01";
    ASSERT_TRUE(CHttpClient::RequestCert(p10, "D", tricky, "", "", "", "", "", "", "", "").ok());
    auto req = s_server->last();
    EXPECT_EQ(req.headers.find("Host")->second, "api.zircloud.cn");
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(req.body.c_str()).HasParseError()) << req.body;
    EXPECT_EQ(std::string(doc["name"].GetString()), tricky);
    EXPECT_EQ(std::string(doc["p10"].GetString()), p10);
    EXPECT_EQ(std::string(doc["tenantType"].GetString()), "CORPORATE");
    // The eight fixed members are present even when empty, and nothing injected adds a ninth.
    EXPECT_EQ(doc.MemberCount(), 8u);
}

// A suffix that is no domain-name fragment could move the request to another
// server ("com@host" makes the rest user information); it is refused.
TEST_F(CloudClient, SuffixThatIsNoDomainFragmentIsRefused)
{
    s_server->answer(200, R"({"message":"SUCCESS","result":"C"})");
    for (const char* bad : {"com@elsewhere.example", "com/other", "com:8443", "com?x=1", "com#"}) {
        // Setting a known value first shows that each bad suffix leaves the earlier one in place.
        CHttpClient::SetUrl("cn");
        CHttpClient::SetUrl(bad);
        CHttpClient::setMobileUrl(bad);
        EXPECT_EQ(CHttpClient::GetUrl(), "cn") << bad;
        // The mobile address keeps the "com" set by the fixture, so setMobileUrl refuses the same
        // suffixes.
        EXPECT_EQ(CHttpClient::GetMobileUrl(), "https://gw.zircloud.com/app/cert/mobileSeal") << bad;
    }
    std::string cert;
    // Requests still go to the suffix kept before the refused ones.
    ASSERT_TRUE(CHttpClient::DnowLoadCert(cert, "D", "", "").ok());
    EXPECT_EQ(s_server->last().headers.find("Host")->second, "api.zircloud.cn");
    // Dotted suffixes and the empty suffix are accepted.
    CHttpClient::SetUrl("com.cn");
    EXPECT_EQ(CHttpClient::GetUrl(), "com.cn");
    CHttpClient::SetUrl("");
    EXPECT_EQ(CHttpClient::GetUrl(), "");
}

// Returns true with the body even on a 404; it returns false only when no connection can be made.
TEST_F(CloudClient, CrlDownloadReturnsTheBodyWhateverTheStatus)
{
    s_server->answer(404, "not here", "text/plain");
    std::string body;
    EXPECT_TRUE(CHttpClient::GetCRLData("https://api.zircloud.com/crl/x.crl", body));
    EXPECT_EQ(body, "not here");
    auto req = s_server->last();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.headers.find("Cache-Control")->second, "no-cache");
    PointAtClosedPort();
    EXPECT_FALSE(CHttpClient::GetCRLData("https://api.zircloud.com/crl/x.crl", body));
}

// A second InitCurl also reports success.
TEST_F(CloudClient, InitCurlSucceedsOnceAndStaysInitialised)
{
    EXPECT_TRUE(CHttpClient::InitCurl().ok());
    EXPECT_TRUE(CHttpClient::IsCurlInitialised());
    EXPECT_TRUE(CHttpClient::InitCurl().ok());
}

// The answer handler reads a flat set of string fields, whatever the nesting.
TEST(AnswerHandler, ReadsStringFieldsFlat)
{
    struct Case {
        const char* json;
        const char* message;
        const char* result;
        const char* keys;
    } cases[] = {
        {R"({"message":"SUCCESS","result":"R"})", "SUCCESS", "R", ""},
        {R"({"data":{"inner":{"message":"SUCCESS"}}})", "SUCCESS", "", ""},
        {R"({"message":1,"result":{"a":"b"}})", "", "", ""},
        {R"({"keys":["k1","k2","k3"]})", "", "", "k3"},
        {R"({"message":"FIRST","message":"LAST"})", "LAST", "", ""},
        {R"({"message":"SUCCESS","result":)", "SUCCESS", "", ""},
        {" \r\n\t ", "", "", ""},
        {"not json at all", "", "", ""},
        {R"({"message":"caf\u00e9"})", "caf\xc3\xa9", "", ""},
    };
    for (const Case& c : cases) {
        MyHandler h = MyHandler::Parse(c.json);
        EXPECT_EQ(h.message, c.message) << c.json;
        EXPECT_EQ(h.result, c.result) << c.json;
        EXPECT_EQ(h.keys, c.keys) << c.json;
    }
    MyHandler all = MyHandler::Parse(
        R"({"digest":"d","key":"k","pubCert":"p","encCert":"e","encKey":"x","other":"ignored"})");
    // Joining the five fields checks all of them in one comparison; the unknown "other" member is
    // skipped.
    EXPECT_EQ(all.digest + all.key + all.pubCert + all.encCert + all.encKey, "dkpex");
}

TEST(AnswerHandler, HostileNestingDoesNotExhaustTheStack)
{
    // 200000 unclosed arrays must give an empty message, not a crash.
    std::string deep(200000, '[');
    EXPECT_TRUE(MyHandler::Parse(deep).message.empty());
    std::string objects;
    // 100000 nested objects, each opened by a "message" key; the innermost string is still read
    // though nothing is closed.
    for (int i = 0; i < 100000; ++i)
        objects += "{\"message\":";
    objects += "\"SUCCESS\"";
    EXPECT_EQ(MyHandler::Parse(objects).message, "SUCCESS");
}

} // namespace
