// The mobile signing operations against the scripted loopback server:
// addresses and bodies (member order, types, escaping), signed headers and the
// credential pair each deployment gets, the answers the digest upload and the
// sign result accept, polling, and the service address under concurrent change.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "core/Settings.h"
#include "net/CHttpClient.h"
#include "net/MobileAnswer.h"
#include "tests/net/LoopbackServer.h"
#include "tests/net/NetTestUtil.h"

namespace {

using testsupport::runCommand;

// Four key:secret pairs, comma-separated; the tests expect the pair picked for an address by its
// suffix (net, me, cn, com), so a wrong pick shows up as a wrong x-zir-app-key header and a
// signature that openssl does not reproduce.
const char kCredentials[] = "netKey0001:secret1,meKey00002:secret2,cnKey00003:secret3,comKey0004:secret4";
// Every mobile operation's request path must start with this prefix; each case in the first test
// appends its own operation path to it.
const char kMobileBase[] = "/app/cert/mobileSeal";

class MobileSign : public ::testing::Test {
protected:
    // Host names the loopback server is started for and that PointSettingsAt routes to its port;
    // every suffix a test sends requests to appears here, so the Host header and TLS name check
    // hold for each.
    static std::vector<std::string> Hosts()
    {
        return {"gw.zircloud.com", "gw.zircloud.cn", "gw.zircloud.me", "gw.zircloud.net", "gw.zircloud.net.cn"};
    }

    // One TLS loopback server and its temporary folder, which holds ca.pem, are shared by the
    // whole suite; the ASSERT stops setup when the server cannot start.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(testsupport::StartTlsLoopback("zirmobile", Hosts(), s_dir, s_server));
    }
    static void TearDownTestSuite()
    {
        // The server is reset before the folder, so it is gone while the files it was started with
        // still exist.
        s_server.reset();
        s_dir.reset();
    }

    void SetUp() override
    {
        // A 2 ms poll interval keeps the tests that let getSignResult retry up to 21 times fast,
        // instead of the 300 ms default.
        setenv("ZIR_MOBILE_CREDENTIALS", kCredentials, 1);
        setenv("ZIR_MOBILE_POLL_MS", "2", 1);
        testsupport::PointSettingsAt(Hosts(), s_server->port(), s_dir->file("ca.pem"));
        // Each test starts from the "com" address, whose Host header and key the first test
        // checks.
        CHttpClient::setMobileUrl("com");
        // Clearing drops requests left by earlier tests, so last() and requests() see only this
        // test's traffic; the default answer is code 0 with a string result, which each operation
        // in the first test accepts.
        s_server->clear();
        s_server->answer(200, R"({"code":0,"message":"SUCCESS","result":"ACTION-1"})");
    }
    void TearDown() override
    {
        // The address is process-wide state that several tests change, so it goes back to "com";
        // Reload rebuilds settings once the variables are removed.
        unsetenv("ZIR_MOBILE_CREDENTIALS");
        unsetenv("ZIR_MOBILE_POLL_MS");
        Settings::Reload();
        CHttpClient::setMobileUrl("com");
    }

    // Gives an empty string for an absent header, so a missing header fails the equality checks
    // instead of dereferencing end().
    static std::string Header(const testsupport::Recorded& r, const char* name)
    {
        auto it = r.headers.find(name);
        return it == r.headers.end() ? std::string() : it->second;
    }

    static std::unique_ptr<testsupport::TempFolder> s_dir;
    static std::unique_ptr<testsupport::LoopbackServer> s_server;
};

std::unique_ptr<testsupport::TempFolder> MobileSign::s_dir;
std::unique_ptr<testsupport::LoopbackServer> MobileSign::s_server;

TEST_F(MobileSign, EachOperationPostsItsBodyToItsPath)
{
    std::string out;
    // Each case names the operation path, calls the operation with out as its result, and gives
    // the exact body expected: members in a fixed order, customerId as a decimal string even when
    // negative, sealCountMap in key order ("b" passed before "a" comes out "a" first) and
    // borderSign as the string "true" or "false".
    struct Case {
        const char* path;
        std::function<bool()> call;
        const char* body;
    } cases[] = {
        {"/generate-signSid",
         [&] { return CHttpClient::generateSignsid("B1", out, "T", "S", "D", 42, "U", "cb", "pv", "10.0.0.1"); },
         R"({"bizId":"B1","title":"T","signName":"S","docId":"D","customerId":"42","userName":"U",)"
         R"("callbackUrl":"cb","previewUrl":"pv","signIp":"10.0.0.1"})"},
        {"/generate-signSid",
         [&] { return CHttpClient::generateSignsid("", out, "", "", "", -7, "", "", "", ""); },
         R"({"bizId":"","title":"","signName":"","docId":"","customerId":"-7","userName":"",)"
         R"("callbackUrl":"","previewUrl":"","signIp":""})"},
        {"/get-sealList", [&] { return CHttpClient::getSealslist("SID-1", out); }, R"({"signSid":"SID-1"})"},
        {"/get/status", [&] { return CHttpClient::getSignStatus("SID-1", out); }, R"({"signSid":"SID-1"})"},
        {"/finish-sign", [&] { return CHttpClient::finishSign("SID-1", out); }, R"({"signSid":"SID-1"})"},
        {"/upload-digest",
         [&] { return CHttpClient::uploadDigest("SID-1", "ZGln", {{"b", 2}, {"a", 1}}, false, out, "f.pdf"); },
         R"({"signSid":"SID-1","signDigest":"ZGln","fileName":"f.pdf","sealCountMap":{"a":1,"b":2},)"
         R"("borderSign":"false"})"},
        {"/upload-digest", [&] { return CHttpClient::uploadDigest("SID-1", "ZGln", {}, true, out, ""); },
         R"({"signSid":"SID-1","signDigest":"ZGln","fileName":"","sealCountMap":{},"borderSign":"true"})"},
    };
    // Clearing per case makes last() the request of this call alone.
    for (const Case& c : cases) {
        s_server->clear();
        EXPECT_TRUE(c.call()) << c.path;
        testsupport::Recorded r = s_server->last();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, std::string(kMobileBase) + c.path);
        // The Host header must name the address chosen by setMobileUrl("com"), although the
        // connection goes to loopback.
        EXPECT_EQ(Header(r, "Host"), "gw.zircloud.com");
        EXPECT_EQ(Header(r, "Content-Type"), "application/json");
        EXPECT_EQ(r.body, c.body) << c.path;
    }

    // getSignResult needs an object result holding p7SignResult, which the default string answer
    // lacks; its body carries signSid and then signActionId.
    s_server->answer(200, R"({"code":0,"message":"SUCCESS","result":{"p7SignResult":"UDc="}})");
    s_server->clear();
    std::string p7;
    EXPECT_TRUE(CHttpClient::getSignResult("SID-1", "ACT-9", p7));
    EXPECT_EQ(p7, "UDc=");
    EXPECT_EQ(s_server->last().path, std::string(kMobileBase) + "/get-signResult");
    EXPECT_EQ(s_server->last().body, R"({"signSid":"SID-1","signActionId":"ACT-9"})");
}

// Quotes, backslashes, control characters, a zero byte and non-ASCII text
// arrive as the very strings the host passed, in valid JSON.
TEST_F(MobileSign, HostileTextsStayInsideTheirStrings)
{
    // The zero byte is appended as a char after the first literal, so it stays inside the
    // std::string; written inside one literal it would end the text there.
    const std::string odd = std::string("say \"hi\" \\ back\\slash\n\t\x01 end ") + '\0' + "after zero 签名";
    std::string out;
    ASSERT_TRUE(CHttpClient::generateSignsid(odd, out, odd, odd, odd, 42, odd, odd, odd, odd));
    rapidjson::Document doc;
    std::string body = s_server->last().body;
    // Parsing with an explicit length lets rapidjson read past the embedded zero byte.
    doc.Parse(body.data(), body.size());
    ASSERT_FALSE(doc.HasParseError()) << body;
    // Nine members, all strings; customerId is the only one not equal to odd, since it comes from
    // the integer 42.
    ASSERT_EQ(doc.MemberCount(), 9u);
    for (const auto& m : doc.GetObject()) {
        ASSERT_TRUE(m.value.IsString()) << m.name.GetString();
        // Building from pointer and length keeps the zero byte in the comparison.
        std::string value(m.value.GetString(), m.value.GetStringLength());
        EXPECT_EQ(value, std::string(m.name.GetString()) == "customerId" ? "42" : odd) << m.name.GetString();
    }

    // odd starts with 's', so as a map key it comes before "zz-plain" and MemberBegin is its
    // entry.
    ASSERT_TRUE(CHttpClient::uploadDigest(odd, odd, {{odd, 3}, {"zz-plain", 1}}, true, out, odd));
    body = s_server->last().body;
    doc.Parse(body.data(), body.size());
    ASSERT_FALSE(doc.HasParseError()) << body;
    const rapidjson::Value& map = doc["sealCountMap"];
    ASSERT_TRUE(map.IsObject());
    auto first = map.MemberBegin();
    EXPECT_EQ(std::string(first->name.GetString(), first->name.GetStringLength()), odd);
    EXPECT_EQ(first->value.GetInt64(), 3);
    EXPECT_EQ(std::string(doc["fileName"].GetString(), doc["fileName"].GetStringLength()), odd);
}

// Every request carries the mobile pair chosen by the service address, a
// nonce of its own and HMAC-SHA256 of that nonce, checked by openssl.
TEST_F(MobileSign, HeadersCarryThePairOfTheAddressAndAFreshSignedNonce)
{
    struct Case {
        const char* suffix;
        const char* key;
        const char* secret;
    } cases[] = {
        {"net", "netKey0001", "secret1"},     {"net.cn", "netKey0001", "secret1"},  // "net" wins over "cn"
        {"me", "meKey00002", "secret2"},      {"cn", "cnKey00003", "secret3"},
        {"com", "comKey0004", "secret4"},
    };
    // Nonces are collected across all five suffixes and both requests per suffix, so a repeat
    // among all ten requests fails the insert.
    std::set<std::string> nonces;
    for (const Case& c : cases) {
        CHttpClient::setMobileUrl(c.suffix);
        // GetUrl hands back the very suffix just set.
        EXPECT_EQ(CHttpClient::GetUrl(), c.suffix);
        s_server->clear();
        std::string out;
        ASSERT_TRUE(CHttpClient::getSignStatus("SID", out)) << c.suffix;
        ASSERT_TRUE(CHttpClient::finishSign("SID", out)) << c.suffix;
        for (const testsupport::Recorded& r : s_server->requests()) {
            EXPECT_EQ(Header(r, "Host"), std::string("gw.zircloud.") + c.suffix);
            EXPECT_EQ(Header(r, "x-zir-app-key"), c.key) << c.suffix;
            std::string nonce = Header(r, "x-zir-app-nonce");
            ASSERT_FALSE(nonce.empty());
            // The nonce may hold lowercase hex digits only.
            EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
            EXPECT_TRUE(nonces.insert(nonce).second) << "nonce used twice: " << nonce;
            // The nonce and secret go inside single quotes of a shell command; openssl's -r output
            // starts with the 64 hex digits of the HMAC-SHA256, which must equal x-zir-app-sign.
            auto hmac = runCommand("printf %s '" + nonce + "' | openssl dgst -sha256 -hmac '" + c.secret + "' -r");
            ASSERT_EQ(hmac.status, 0);
            EXPECT_EQ(hmac.output.substr(0, 64), Header(r, "x-zir-app-sign")) << c.suffix;
        }
    }
    // The header lines as handed to the transport: a blank after each colon.
    CHttpClient::setMobileUrl("cn");
    // Only prefixes of the nonce and sign lines are checked, since both change with every call.
    std::vector<std::string> lines = CHttpClient::getMobileHeadInfo();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Content-Type: application/json");
    EXPECT_EQ(lines[1], "x-zir-app-key: cnKey00003");
    EXPECT_EQ(lines[2].rfind("x-zir-app-nonce: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("x-zir-app-sign: ", 0), 0u) << lines[3];
}

TEST_F(MobileSign, UploadDigestTakesOnlyAStringResultUnderCodeZero)
{
    // Only the first answer succeeds: code must be the integer 0 (not "0" or 0.0), result a
    // string, and the body one JSON object with nothing after it; truncated, HTML, empty and
    // deeply nested bodies all fail.
    struct Case {
        const char* answer;
        bool ok;
    } cases[] = {
        {R"({"code":0,"message":"SUCCESS","result":"ACT-7"})", true},
        {R"({"code":0,"result":{"signActionId":"ACT-7"}})", false},  // an object
        {R"({"code":0,"result":7})", false},
        {R"({"code":0,"result":null})", false},
        {R"({"code":0,"message":"SUCCESS"})", false},  // missing
        {R"({"code":1,"result":"ACT-7"})", false},
        {R"({"code":-1,"result":"ACT-7"})", false},
        {R"({"code":"0","result":"ACT-7"})", false},
        {R"({"code":0.0,"result":"ACT-7"})", false},
        {R"({"result":"ACT-7"})", false},
        {R"([{"code":0,"result":"ACT-7"}])", false},
        {R"({"code":0,"result":"ACT-7"} trailing)", false},
        {R"({"code":0,"result":"ACT)", false},
        {"<html>gateway error</html>", false},
        {"", false},
        {"null", false},
        {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", false},
    };
    for (const Case& c : cases) {
        s_server->answer(200, c.answer);
        // Presetting result shows that each failure leaves the out argument as it was.
        std::string result = "untouched";
        EXPECT_EQ(CHttpClient::uploadDigest("SID", "ZGln", {{"a", 1}}, false, result, "f"), c.ok) << c.answer;
        EXPECT_EQ(result, c.ok ? "ACT-7" : "untouched") << c.answer;
    }
    // Deep nesting is parsed without recursion.
    s_server->answer(200, std::string(200000, '[') + std::string(200000, ']'));
    std::string result;
    EXPECT_FALSE(CHttpClient::uploadDigest("SID", "ZGln", {}, false, result, "f"));
}

TEST_F(MobileSign, RawAnswersReachTheHostWhateverTheirStatus)
{
    const std::string page = "<html>maintenance</html>";
    // A 503 with an HTML page still makes getSealslist return true and replaces "previous" with
    // the page as sent; neither status nor content type is judged.
    s_server->answer(503, page, "text/html");
    std::string out = "previous";
    EXPECT_TRUE(CHttpClient::getSealslist("SID", out));
    EXPECT_EQ(out, page);

    // Nothing listening: the transfer fails.
    testsupport::PointSettingsAt(Hosts(), 1, s_dir->file("ca.pem"));
    // Port 1 has no listener, so the transfer fails; getSignStatus returns false and leaves out
    // empty, while uploadDigest leaves its result unchanged.
    EXPECT_FALSE(CHttpClient::getSignStatus("SID", out));
    EXPECT_TRUE(out.empty());
    std::string result = "untouched";
    EXPECT_FALSE(CHttpClient::uploadDigest("SID", "ZGln", {}, false, result, "f"));
    EXPECT_EQ(result, "untouched");
}

TEST_F(MobileSign, SignResultPollsUntilThePhoneHasSigned)
{
    std::atomic<int> calls{0};
    // The handler replaces the fixed answer; calls counts attempts so each gets the next answer of
    // the list.
    s_server->onRequest([&](const httplib::Request&, httplib::Response& res) {
        // Not ready, a refusal, a malformed answer, then the signature.
        static const char* answers[] = {
            R"({"code":0,"message":"SUCCESS","result":{"p7SignResult":"null"}})",
            R"({"code":500,"message":"BUSY"})",
            R"({"code":0,"message":"SUCCESS","result":"p7"})",
            R"({"code":0,"message":"SUCCESS","result":{"p7SignResult":"TUlJQg=="}})",
        };
        int n = calls++;
        // The index stops at 3, so any later attempt gets the signature too; four recorded
        // requests therefore show the polling ends at the first ready answer.
        res.set_content(answers[n < 3 ? n : 3], "application/json");
    });
    std::string p7;
    ASSERT_TRUE(CHttpClient::getSignResult("SID", "ACT", p7));
    EXPECT_EQ(p7, "TUlJQg==");
    auto requests = s_server->requests();
    ASSERT_EQ(requests.size(), 4u);
    std::set<std::string> nonces;
    for (const auto& r : requests)
        nonces.insert(Header(r, "x-zir-app-nonce"));
    // Distinct nonces show the headers are rebuilt for each attempt.
    EXPECT_EQ(nonces.size(), 4u) << "each attempt signs a nonce of its own";
}

// Every answer shape that is not a finished signature counts as "not ready".
TEST(MobileAnswers, SignResultIsReadyOnlyWithASignature)
{
    // Ready needs message exactly "SUCCESS" at the top level (case matters) and result an object
    // whose p7SignResult is a non-empty string other than "null"; a missing code still counts as
    // ready, a missing message does not.
    struct Case {
        const char* answer;
        bool ready;
    } cases[] = {
        {R"({"code":0,"message":"SUCCESS","result":{"p7SignResult":"TUlJQg=="}})", true},
        {R"({"message":"SUCCESS","result":{"p7SignResult":"TUlJQg==","more":[1,{"x":null}]}})", true},
        {R"({"code":0,"message":"SUCCESS","result":{"p7SignResult":"null"}})", false},
        {R"({"code":0,"message":"SUCCESS","result":{"p7SignResult":""}})", false},
        {R"({"code":0,"message":"SUCCESS","result":{"p7SignResult":7}})", false},
        {R"({"code":0,"message":"SUCCESS","result":{"p7SignResult":null}})", false},
        {R"({"code":0,"message":"SUCCESS","result":{"other":"TUlJQg=="}})", false},
        {R"({"code":0,"message":"SUCCESS","result":["p7SignResult"]})", false},
        {R"({"code":0,"message":"SUCCESS","result":"TUlJQg=="})", false},
        {R"({"code":0,"message":"SUCCESS"})", false},
        {R"({"code":0,"message":"success","result":{"p7SignResult":"TUlJQg=="}})", false},
        {R"({"code":0,"message":7,"result":{"p7SignResult":"TUlJQg=="}})", false},
        {R"({"code":0,"result":{"p7SignResult":"TUlJQg=="}})", false},
        {R"({"nested":{"message":"SUCCESS","result":{"p7SignResult":"TUlJQg=="}}})", false},
        {R"(["message","SUCCESS"])", false},
        {R"({"message":"SUCCESS","result":{"p7SignResult":"TUlJQg=="}} trailing)", false},
        {"not json at all", false},
        {"", false},
    };
    for (const Case& c : cases) {
        std::string p7 = "untouched";
        EXPECT_EQ(ParseSignResultAnswer(c.answer, p7), c.ready) << c.answer;
        EXPECT_EQ(p7, c.ready ? "TUlJQg==" : "untouched") << c.answer;
    }
}

// 21 attempts, then false with the out argument untouched and two log lines:
// the failure and the last answer.
TEST_F(MobileSign, SignResultGivesUpAfterTwentyOneAttempts)
{
    // A non-JSON page and a JSON answer that is never ready; the tag lets the second's log record
    // be found.
    const char* answers[] = {
        "<html>not json at all</html>",
        R"({"code":0,"message":"SUCCESS","result":{"p7SignResult":"null"},"tag":"never-ready"})",
    };
    for (const char* answer : answers) {
        s_server->answer(200, answer);
        // Clearing after setting the answer makes requests() count only this call's 21 attempts.
        s_server->clear();
        std::string p7 = "untouched";
        EXPECT_FALSE(CHttpClient::getSignResult("SID", "ACT", p7)) << answer;
        EXPECT_EQ(p7, "untouched") << answer;
        EXPECT_EQ(s_server->requests().size(), 21u) << answer;
    }

    // The last case's failure and its answer are the log's last two records
    // (the rolling log may have moved the first into its backup).
    const std::string file = Settings::Get()->logFile;
    // The backup is read first, so the text runs oldest to newest and rfind finds the last
    // failure.
    std::string log = testsupport::readFile(file + ".1") + testsupport::readFile(file);
    size_t at = log.rfind("mobile getSignResult error");
    ASSERT_NE(at, std::string::npos);
    std::string after = log.substr(at);
    size_t lineEnd = after.find('\n');
    ASSERT_NE(lineEnd, std::string::npos);
    // The record after the failure line must hold the last case's JSON answer at DEBUG level,
    // recognised by its tag.
    std::string next = after.substr(lineEnd + 1);
    EXPECT_NE(next.find("DEBUG - {\"code\":0"), std::string::npos) << after;
    EXPECT_NE(next.find("never-ready"), std::string::npos) << after;
    // The failure line itself is a DEBUG record; the ASSERT keeps at - 8 from going below zero.
    ASSERT_GE(at, 8u);
    EXPECT_EQ(log.substr(at - 8, 8), "DEBUG - ");
}

TEST_F(MobileSign, SignResultWithoutAServiceGivesUp)
{
    // With nothing on port 1 each attempt fails, and getSignResult still stops and returns false.
    testsupport::PointSettingsAt(Hosts(), 1, s_dir->file("ca.pem"));
    std::string p7 = "untouched";
    EXPECT_FALSE(CHttpClient::getSignResult("SID", "ACT", p7));
    EXPECT_EQ(p7, "untouched");
}

TEST(MobilePollSetting, DefaultIsThreeHundredMilliseconds)
{
    struct Case {
        const char* value;  // null: unset
        int ms;
    } cases[] = {{nullptr, 300}, {"5", 5}, {"0", 0}, {"-1", 300}, {"soon", 300}, {"600000", 300}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("ZIR_MOBILE_POLL_MS", c.value, 1);
        else
            unsetenv("ZIR_MOBILE_POLL_MS");
        // FromEnvironment reads the variables directly, so no Reload is needed between cases.
        EXPECT_EQ(Settings::FromEnvironment().mobilePollMs, c.ms) << (c.value ? c.value : "unset");
    }
    unsetenv("ZIR_MOBILE_POLL_MS");
}

// setMobileUrl on one API thread while another reads the address and picks
// credentials: every read is one whole address with its own pair.
TEST(MobileAddress, ConcurrentChangesNeverYieldAMixedAddress)
{
    setenv("ZIR_MOBILE_CREDENTIALS", kCredentials, 1);
    // Reload puts the pair list into settings for getMobileKey.
    Settings::Reload();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i)
            CHttpClient::setMobileUrl(i % 2 ? "net.example-long-suffix" : "cn");
        done = true;
    });
    int odd = 0;
    while (!done) {
        std::string url = CHttpClient::GetMobileUrl();
        // The "com" address is accepted as well, since the reader may run before the writer's
        // first call, while the address is still the fixture's "com".
        if (url != "https://gw.zircloud.net.example-long-suffix/app/cert/mobileSeal" &&
            url != "https://gw.zircloud.cn/app/cert/mobileSeal" && url != "https://gw.zircloud.com/app/cert/mobileSeal")
            ++odd;
        std::string key = CHttpClient::getMobileKey();
        // "net.example-long-suffix" must give the net key, as the suffix check picks "net".
        if (key != "netKey0001" && key != "cnKey00003" && key != "comKey0004")
            ++odd;
    }
    writer.join();
    EXPECT_EQ(odd, 0);
    // Restore the address and settings other tests expect.
    CHttpClient::setMobileUrl("com");
    unsetenv("ZIR_MOBILE_CREDENTIALS");
    Settings::Reload();
}

} // namespace
