// The mobile signing session end to end against the cloud simulator, with
// real TLS and signed headers: through the library's operations as a host
// calls them, and through zirtool as a user types it. The phone's PKCS#7 is
// judged by the openssl command line against the simulator's root.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>

#include "core/CBase64.h"
#include "net/CHttpClient.h"
#include "tests/net/NetTestUtil.h"
#include "tests/support/CloudSim.h"

namespace {

using testsupport::runCommand;

// The third built-in mobile pair: the "cn" deployment's.
const char kCnPair[] = "6VCSaUt527:BVZh5Ag4xRY3UVBpUhvV2b4QJdvNjn";

// Parses with an explicit length; true only when parsing succeeded and the root is an object; doc
// is reused between calls.
bool ParseObject(const std::string& body, rapidjson::Document& doc)
{
    doc.Parse(body.data(), body.size());
    return !doc.HasParseError() && doc.IsObject();
}

// Returns "<missing>" when v is not an object or the member is absent or not a string; the length
// is used so embedded NULs are kept.
std::string Str(const rapidjson::Value& v, const char* name)
{
    if (!v.IsObject() || !v.HasMember(name) || !v[name].IsString())
        return "<missing>";
    return std::string(v[name].GetString(), v[name].GetStringLength());
}

// The simulator and work folder are shared by all tests in the suite; each test re-points settings
// and resets the suffix, because one test changes both.
class MobileCloud : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Created before the simulator and released after it in TearDownTestSuite.
        s_work = std::make_unique<testsupport::TempFolder>("zirmobilesim");
        s_sim = std::make_unique<testsupport::CloudSim>();
        ASSERT_TRUE(s_sim->ok()) << s_sim->error();
    }
    static void TearDownTestSuite()
    {
        s_sim.reset();
        s_work.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_sim->ok());
        // Re-pointed every test because CnDeploymentPairAndAResultThatIsLate points the settings
        // at its own simulator.
        s_sim->pointSettings();
        CHttpClient::setMobileUrl("com");
    }

    // The SHA-256 of a new file with text, in digestFile; returns it as Base64.
    static std::string Digest(const std::string& name, const std::string& text, const std::string& digestFile)
    {
        s_work->write(name, text);
        auto r = runCommand("cd '" + s_work->path() + "' && openssl dgst -sha256 -binary " + name + " > " + digestFile);
        EXPECT_EQ(r.status, 0);
        return CBase64::Encode(testsupport::readFile(s_work->file(digestFile)));
    }

    // openssl's verdict on a detached PKCS#7 (DER file) over content, under caFile.
    static testsupport::CommandResult CmsVerify(const std::string& sig, const std::string& content,
                                                const std::string& caFile)
    {
        // -binary keeps the content bytes unchanged; stderr is merged so a failure's reason
        // appears in output; status 0 means verified.
        return runCommand("cd '" + s_work->path() + "' && openssl cms -verify -binary -inform DER -in " + sig +
                          " -content " + content + " -CAfile '" + caFile + "' -out /dev/null 2>&1");
    }

    // Opens a session and returns result.signSid, or an empty string when the body has no
    // "result".
    static std::string OpenSession(long customerId = 7)
    {
        std::string body;
        EXPECT_TRUE(CHttpClient::generateSignsid("BIZ-1", body, "contract.pdf", "Signer", "DOC-1", customerId,
                                                 "user", "", "", "127.0.0.1"));
        rapidjson::Document doc;
        EXPECT_TRUE(ParseObject(body, doc)) << body;
        return doc.IsObject() && doc.HasMember("result") ? Str(doc["result"], "signSid") : std::string();
    }

    static std::unique_ptr<testsupport::TempFolder> s_work;
    static std::unique_ptr<testsupport::CloudSim> s_sim;
};

std::unique_ptr<testsupport::TempFolder> MobileCloud::s_work;
std::unique_ptr<testsupport::CloudSim> MobileCloud::s_sim;

// Order of a full session: open, list seals, status CREATED, upload digest, fetch signature,
// finish, status FINISHED.
TEST_F(MobileCloud, WholeSessionYieldsAPkcs7ThatOpensslVerifies)
{
    const std::string digest = Digest("contract.pdf", "%PDF-1.4 the contract\n", "contract.sha256");
    const std::string sid = OpenSession();
    ASSERT_FALSE(sid.empty());

    std::string body;
    rapidjson::Document doc;
    ASSERT_TRUE(CHttpClient::getSealslist(sid, body));
    ASSERT_TRUE(ParseObject(body, doc)) << body;
    ASSERT_TRUE(doc["result"].IsArray() && !doc["result"].Empty()) << body;
    // The first seal offered is used, once.
    const std::string seal = Str(doc["result"][0], "sealId");

    ASSERT_TRUE(CHttpClient::getSignStatus(sid, body));
    ASSERT_TRUE(ParseObject(body, doc));
    EXPECT_EQ(Str(doc["result"], "status"), "CREATED");

    std::string action;
    // The seal map gives one use of the chosen seal; false is the border-sign flag; action is
    // filled in and needed to fetch the result.
    ASSERT_TRUE(CHttpClient::uploadDigest(sid, digest, {{seal, 1}}, false, action, "contract.pdf"));
    ASSERT_FALSE(action.empty());
    std::string p7;
    ASSERT_TRUE(CHttpClient::getSignResult(sid, action, p7));
    ASSERT_TRUE(CHttpClient::finishSign(sid, body));
    ASSERT_TRUE(CHttpClient::getSignStatus(sid, body));
    ASSERT_TRUE(ParseObject(body, doc));
    EXPECT_EQ(Str(doc["result"], "status"), "FINISHED");

    // The result arrives as Base64 and is decoded to the DER PKCS#7 openssl reads.
    s_work->write("contract.p7", CBase64::Decode(p7).toString());
    auto verified = CmsVerify("contract.p7", "contract.sha256", s_sim->caFile());
    EXPECT_EQ(verified.status, 0) << verified.output;
    // The signature covers the digest, not anything else.
    Digest("other.pdf", "%PDF-1.4 another contract\n", "other.sha256");
    // The same signature must fail against a different digest.
    EXPECT_NE(CmsVerify("contract.p7", "other.sha256", s_sim->caFile()).status, 0);

    // A finished session takes no further digest.
    std::string untouched = "untouched";
    EXPECT_FALSE(CHttpClient::uploadDigest(sid, digest, {{seal, 1}}, false, untouched, "contract.pdf"));
    EXPECT_FALSE(CHttpClient::uploadDigest("no-such-session", digest, {}, false, untouched, "x"));
    // Both refused uploads leave their action output as it was.
    EXPECT_EQ(untouched, "untouched");
}

// The simulator echoes what it received (get/status): texts with quotes,
// backslashes and control characters arrive exactly, customerId as a string,
// the seal counts as an object of numbers in key order, borderSign a string.
TEST_F(MobileCloud, SimulatorReadsTheBodiesBackExactly)
{
    // Quote, backslashes, newline, tab, a control byte and CJK text, all of which must survive
    // JSON encoding.
    const std::string odd = "He said \"sign\" \\ C:\\path\\file\n\ttab \x01 合同";
    std::string body;
    ASSERT_TRUE(CHttpClient::generateSignsid(odd, body, odd, odd, odd, 42, odd, odd, odd, odd));
    rapidjson::Document doc;
    ASSERT_TRUE(ParseObject(body, doc)) << body;
    const std::string sid = Str(doc["result"], "signSid");
    ASSERT_NE(sid, "<missing>") << body;

    std::string action;
    // Seals given as b then a; the echo below shows them in key order, a first.
    ASSERT_TRUE(CHttpClient::uploadDigest(sid, CBase64::Encode(std::string(32, '\x5a')), {{"b", 2}, {"a", 1}},
                                          false, action, odd));
    ASSERT_TRUE(CHttpClient::getSignStatus(sid, body));
    ASSERT_TRUE(ParseObject(body, doc)) << body;
    const rapidjson::Value& request = doc["result"]["request"];
    ASSERT_TRUE(request.IsObject()) << body;
    const char* names[] = {"bizId", "title", "signName", "docId", "customerId",
                           "userName", "callbackUrl", "previewUrl", "signIp"};
    // Exactly nine request fields, in this order.
    ASSERT_EQ(request.MemberCount(), 9u);
    size_t i = 0;
    for (const auto& m : request.GetObject()) {
        EXPECT_EQ(std::string(m.name.GetString()), names[i]);
        // customerId 42 comes back as the string "42"; every other field as the odd text.
        EXPECT_EQ(Str(request, names[i]), std::string(names[i]) == "customerId" ? "42" : odd) << names[i];
        ++i;
    }

    const rapidjson::Value& upload = doc["result"]["upload"];
    ASSERT_TRUE(upload.IsObject()) << body;
    EXPECT_EQ(Str(upload, "fileName"), odd);
    // The border-sign flag false arrives as the string "false".
    EXPECT_EQ(Str(upload, "borderSign"), "false");
    const rapidjson::Value& counts = upload["sealCountMap"];
    ASSERT_TRUE(counts.IsObject());
    ASSERT_EQ(counts.MemberCount(), 2u);
    EXPECT_EQ(std::string(counts.MemberBegin()->name.GetString()), "a");
    EXPECT_EQ(counts["a"].GetInt(), 1);
    EXPECT_EQ(counts["b"].GetInt(), 2);
    std::string closing;
    EXPECT_TRUE(CHttpClient::finishSign(sid, closing));
}

// A simulator that knows only the "cn" deployment's pair and whose phone
// takes 25 polls: the library picks that pair once the suffix is cn, and a
// result that is not ready after 21 polls gives false; the next call picks
// the signature up.
TEST_F(MobileCloud, CnDeploymentPairAndAResultThatIsLate)
{
    // This simulator accepts only the cn pair and answers "pending" 25 times before the signature
    // is ready.
    testsupport::CloudSim::Options opts;
    opts.hosts = {"gw.zircloud.com", "gw.zircloud.cn"};
    opts.extraArgs = {"--mobile-credentials", kCnPair, "--mobile-pending", "25"};
    testsupport::CloudSim sim(opts);
    ASSERT_TRUE(sim.ok()) << sim.error();
    sim.pointSettings();

    std::string body;
    ASSERT_TRUE(CHttpClient::generateSignsid("B", body, "t", "s", "d", 1, "u", "", "", "127.0.0.1"));
    rapidjson::Document doc;
    ASSERT_TRUE(ParseObject(body, doc));
    // With suffix com the library uses another pair, which this simulator rejects by message.
    EXPECT_EQ(Str(doc, "message"), "unknown application key") << "suffix com uses the fourth pair";

    CHttpClient::setMobileUrl("cn");
    EXPECT_EQ(CHttpClient::GetUrl(), "cn");
    const std::string sid = OpenSession();
    ASSERT_FALSE(sid.empty());
    const std::string digest = CBase64::Encode(std::string(32, '\x33'));
    std::string action;
    ASSERT_TRUE(CHttpClient::uploadDigest(sid, digest, {{"seal-1", 1}}, true, action, "late.pdf"));

    std::string p7 = "untouched";
    // One call polls 21 times, all pending, then returns false without writing p7.
    EXPECT_FALSE(CHttpClient::getSignResult(sid, action, p7));
    EXPECT_EQ(p7, "untouched");
    std::string log = testsupport::readFile(sim.file("cloudsim.log"));
    size_t pending = 0;
    // Counts occurrences by searching again from one past each match.
    for (size_t at = log.find("[signresult] pending"); at != std::string::npos;
         at = log.find("[signresult] pending", at + 1))
        ++pending;
    EXPECT_EQ(pending, 21u);

    // With 21 of the 25 pending answers spent, the next call reaches the signature.
    ASSERT_TRUE(CHttpClient::getSignResult(sid, action, p7));
    s_work->write("late.p7", CBase64::Decode(p7).toString());
    // The content checked is the 32 digest bytes themselves, as with the files Digest writes.
    s_work->write("late.sha256", std::string(32, '\x33'));
    auto verified = CmsVerify("late.p7", "late.sha256", sim.caFile());
    EXPECT_EQ(verified.status, 0) << verified.output;
    // Back to com for later tests; the local simulator stops when this test ends, and the next
    // SetUp re-points the settings.
    CHttpClient::setMobileUrl("com");
}

TEST_F(MobileCloud, ZirtoolMobileSignAsAUserTypesIt)
{
    Digest("offer.txt", "an offer to be signed on the phone\n", "offer.sha256");
    // Commands run in the work folder, so relative file names work; 2>/dev/null leaves only
    // standard output to check.
    const std::string tool = std::string("cd '") + s_work->path() + "' && '" + ZIRTOOL_BIN + "' ";

    auto plain = runCommand(tool + "mobile-sign --file offer.txt --out offer.p7 2>/dev/null");
    ASSERT_EQ(plain.status, 0) << plain.output;
    for (const char* line : {"session opened: signSid ", "seals offered: seal-1 (test seal-1), seal-2 (test seal-2)",
                             "digest uploaded: SHA-256 ", "waiting for the phone to sign", "session closed",
                             "written to offer.p7"})
        EXPECT_NE(plain.output.find(line), std::string::npos) << line << "\n" << plain.output;
    auto verified = CmsVerify("offer.p7", "offer.sha256", s_sim->caFile());
    EXPECT_EQ(verified.status, 0) << verified.output;

    // --seal matches the display name "test seal-2" and reports id seal-2; without --out the file
    // is the input's name plus ".p7".
    auto json = runCommand(tool + "--json mobile-sign --file offer.txt --seal 'test seal-2' 2>/dev/null");
    ASSERT_EQ(json.status, 0) << json.output;
    rapidjson::Document doc;
    ASSERT_TRUE(ParseObject(json.output, doc)) << "stdout is one JSON object: " << json.output;
    EXPECT_TRUE(doc["ok"].GetBool());
    EXPECT_EQ(Str(doc, "seal"), "seal-2");
    EXPECT_EQ(Str(doc, "out"), "offer.txt.p7");
    verified = CmsVerify("offer.txt.p7", "offer.sha256", s_sim->caFile());
    EXPECT_EQ(verified.status, 0) << verified.output;

    // Runtime failures exit 1 with a JSON "step"; usage errors exit 2 and are not parsed.
    struct Case {
        const char* args;
        int status;
        const char* step;  // the JSON "step" of a failure, or null for a usage error
    } cases[] = {
        {"--json mobile-sign --file offer.txt --seal nope", 1, "choose seal"},
        {"--json mobile-sign --file no-such-file", 1, "read file"},
        {"mobile-sign", 2, nullptr},
        {"mobile-sign --file offer.txt --suffix 'com/elsewhere'", 2, nullptr},
    };
    for (const Case& c : cases) {
        auto r = runCommand(tool + c.args + " 2>/dev/null");
        EXPECT_EQ(r.status, c.status) << c.args;
        if (c.step) {
            ASSERT_TRUE(ParseObject(r.output, doc)) << r.output;
            EXPECT_FALSE(doc["ok"].GetBool());
            EXPECT_EQ(Str(doc, "step"), c.step) << r.output;
        }
    }
}

// The host links the library and calls these members directly.
TEST(MobileExports, TheSevenMembersAreExported)
{
#if defined(__APPLE__)
    // GTEST_SKIP returns at once, so nm never runs on macOS.
    GTEST_SKIP() << "nm -D is an ELF check";
#endif
    // nm -DC lists the library's defined dynamic symbols with demangled names; grep keeps the
    // CHttpClient ones.
    auto nm = runCommand(std::string("nm -DC --defined-only '") + ZIR_SHARED_LIBRARY + "' | grep ' CHttpClient::'");
    std::set<std::string> names;
    std::istringstream lines(nm.output);
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find("CHttpClient::");
        // 13 is the length of "CHttpClient::"; for example "T CHttpClient::finishSign(std::..."
        // gives "finishSign". Overloads collapse into one name in the set.
        names.insert(line.substr(at + 13, line.find('(', at) - at - 13));
    }
    // Set equality means any extra exported member, or a missing one, fails the test.
    EXPECT_EQ(names, (std::set<std::string>{"setMobileUrl", "generateSignsid", "getSealslist", "getSignStatus",
                                            "finishSign", "uploadDigest", "getSignResult"}))
        << nm.output;
}

} // namespace
