// The certificate service client and the time-stamp client against the cloud
// simulator on loopback, with real TLS checks: every operation end to end,
// the simulator's refusals, each fault mode, and the openssl tool as the
// independent judge of certificates, time-stamp requests and tokens.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "net/TimeStamp.h"
#include "core/CBase64.h"
#include "core/LastError.h"
#include "net/CHttp.h"
#include "net/CHttpClient.h"
#include "tests/net/NetTestUtil.h"
#include "tests/support/CloudSim.h"

namespace {

using testsupport::runCommand;

// The error text every failing time-stamp call leaves in g_USBLastError; it is compared byte for
// byte.
const char kNoTimeStamp[] = "未能从配置的时间戳服务器地址上获取时间戳";

class CloudSimService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_work = std::make_unique<testsupport::TempFolder>("zirsimtest");
        s_sim = std::make_unique<testsupport::CloudSim>();
        ASSERT_TRUE(s_sim->ok()) << s_sim->error();
        const std::string d = s_work->path() + "/";
        // All commands are joined with &&, so status 0 means both an RSA request and an SM2
        // request (SM3 digest, given distinguishing ID) were written in DER; their Base64 forms
        // are the p10 arguments of the tests.
        auto made = runCommand(
            "cd '" + d + "' && "
            "openssl req -new -newkey rsa:2048 -nodes -keyout rsa.key -subj /CN=rsa-applicant -outform DER "
            "-out rsa.csr >/dev/null 2>&1 && "
            "openssl genpkey -algorithm SM2 -out sm2.key >/dev/null 2>&1 && "
            "openssl req -new -key sm2.key -sm3 -sigopt distid:1234567812345678 -subj /CN=sm2-applicant "
            "-outform DER -out sm2.csr >/dev/null 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        s_rsaP10 = CBase64::Encode(testsupport::readFile(d + "rsa.csr"));
        s_sm2P10 = CBase64::Encode(testsupport::readFile(d + "sm2.csr"));
    }
    static void TearDownTestSuite()
    {
        s_sim.reset();
        s_work.reset();
    }

    void SetUp() override
    {
        // Variables a test may have set (timeouts, response cap, salt, hosts) are removed before
        // pointSettings, so each test starts with the simulator's addresses and default limits.
        for (const char* v : {"ZIR_HTTP_TIMEOUT_MS", "ZIR_HTTP_CONNECT_TIMEOUT_MS", "ZIR_HTTP_MAX_RESPONSE",
                              "ZIR_TSA_SALT", "ZIR_CLOUD_API_HOST", "ZIR_GATEWAY_HOST", "ZIR_TSA_HOST"})
            unsetenv(v);
        CHttpClient::SetUrl("com");
        s_sim->pointSettings();
        // Faults are cleared on every endpoint at once.
        ASSERT_TRUE(s_sim->setFault("all", "none"));
    }

    // The public key of a Base64 DER certificate equals the one in csrFile.
    static void ExpectIssuedFor(const std::string& certB64, const std::string& csrFile, bool verifyChain)
    {
        // The key check compares openssl's -pubkey text for certificate and request; a request
        // that openssl cannot read gives error text that does not match.
        ASSERT_FALSE(certB64.empty());
        ByteArray der = CBase64::Decode(certB64);
        ASSERT_FALSE(der.IsEmpty());
        std::string certFile = s_work->write("issued.der", der.toString());
        auto certKey = runCommand("openssl x509 -inform DER -in " + certFile + " -noout -pubkey 2>&1");
        auto csrKey = runCommand("openssl req -inform DER -in " + s_work->file(csrFile) + " -noout -pubkey 2>&1");
        ASSERT_EQ(certKey.status, 0) << certKey.output;
        EXPECT_EQ(certKey.output, csrKey.output);
        // Only callers passing true verify the chain against the simulator's CA; the SM2 callers
        // pass false.
        if (verifyChain) {
            auto pem = runCommand("openssl x509 -inform DER -in " + certFile + " -out " + s_work->file("issued.pem") +
                                  " && openssl verify -CAfile " + s_sim->caFile() + " " + s_work->file("issued.pem") +
                                  " 2>&1");
            EXPECT_EQ(pem.status, 0) << pem.output;
        }
    }

    static std::unique_ptr<testsupport::TempFolder> s_work;
    static std::unique_ptr<testsupport::CloudSim> s_sim;
    static std::string s_rsaP10;
    static std::string s_sm2P10;
};

std::unique_ptr<testsupport::TempFolder> CloudSimService::s_work;
std::unique_ptr<testsupport::CloudSim> CloudSimService::s_sim;
std::string CloudSimService::s_rsaP10;
std::string CloudSimService::s_sm2P10;

TEST_F(CloudSimService, ApplicationsAndDownloadsRoundTrip)
{
    std::string cert;
    ASSERT_TRUE(CHttpClient::RequestCert(s_rsaP10, "SIM-DEV-A", "企业甲", "91110000", "13800000000", "a@b.c", "12",
                                         "", "", "", "")
                    .ok())
        << g_USBLastError.get();
    // The download uses the same device ID as the application to fetch its certificate.
    ASSERT_TRUE(CHttpClient::DnowLoadCert(cert, "SIM-DEV-A", "", "").ok()) << g_USBLastError.get();
    ExpectIssuedFor(cert, "rsa.csr", true);

    // Clearing keeps the first download's certificate from passing for the second.
    cert.clear();
    ASSERT_TRUE(CHttpClient::PersonalRequestCert(s_rsaP10, "SIM-DEV-B", "张三", "110101", "139", "", "24",
                                                 "ORDER 1&2", "RSA", "desk", "C-1")
                    .ok())
        << g_USBLastError.get();
    ASSERT_TRUE(CHttpClient::DnowLoadCert(cert, "SIM-DEV-B", "ORDER 1&2", "SEAL #1").ok()) << g_USBLastError.get();
    ExpectIssuedFor(cert, "rsa.csr", true);

    std::string name = "李四", docId = "D-9", tenant = "PERSONAL", customer = "C-9", caType = "SM2", validity = "12",
                order = "GW-ORDER", contact = "13900000000", orderCert = "UK-1";
    // The order, contact and orderCert given here are passed again to DnowLoadCertOnGW to fetch
    // the certificate.
    ASSERT_TRUE(CHttpClient::RequestCertOnGW(s_sm2P10, "SIM-DEV-C", name, docId, tenant, customer, caType, validity,
                                             order, contact, orderCert)
                    .ok())
        << g_USBLastError.get();
    cert.clear();
    ASSERT_TRUE(CHttpClient::DnowLoadCertOnGW("SIM-DEV-C", order, contact, orderCert, cert).ok())
        << g_USBLastError.get();
    ExpectIssuedFor(cert, "sm2.csr", false);

    std::string doubleOrder = "DOUBLE-1";
    ASSERT_TRUE(CHttpClient::RequestDoubleCert(s_sm2P10, "SIM-DEV-D", doubleOrder).ok()) << g_USBLastError.get();
    std::string sign, enc, key;
    // A pair download yields a signing certificate, an encryption certificate and a key; only the
    // signing certificate is matched to sm2.csr, the other two only need to decode, the key to 388
    // bytes.
    ASSERT_TRUE(CHttpClient::DnowLoadDoubleCert("SIM-DEV-D", sign, enc, key).ok()) << g_USBLastError.get();
    ExpectIssuedFor(sign, "sm2.csr", false);
    EXPECT_FALSE(CBase64::Decode(enc).IsEmpty());
    EXPECT_EQ(CBase64::Decode(key).length(), 388);
}

TEST_F(CloudSimService, ServiceRefusalsKeepTheirCodes)
{
    // Base64 of plain text decodes fine but is no certificate request.
    std::string junk = CBase64::Encode(std::string("not a certificate request"));
    std::string out = "untouched", s, e, k, order = "O";
    struct Case {
        const char* what;
        std::function<CResult()> call;
        int code;
    } cases[] = {
        {"application with a p10 that is no request",
         [&] { return CHttpClient::RequestCert(junk, "SIM-X", "n", "d", "t", "", "12", "", "", "", ""); }, 35},
        {"pair application with an RSA p10", [&] { return CHttpClient::RequestDoubleCert(s_rsaP10, "SIM-X", order); },
         35},
        {"download for a device with nothing issued",
         [&] { return CHttpClient::DnowLoadCert(out, "SIM-NOTHING", "", ""); }, 36},
        {"pair download for a device with nothing issued",
         [&] { return CHttpClient::DnowLoadDoubleCert("SIM-NOTHING", s, e, k); }, 36},
    };
    // Refused applications must give 35 and refused downloads 36, with g_USBLastError holding the
    // message for that code.
    for (const Case& c : cases) {
        CResult r = c.call();
        EXPECT_EQ(r.ErrorCode(), c.code) << c.what;
        EXPECT_EQ(g_USBLastError.get(), ErrorMessageFor(c.code)) << c.what;
    }
    // A failed download leaves the output string unchanged.
    EXPECT_EQ(out, "untouched");
}

TEST_F(CloudSimService, EachFaultModeGivesTheDescribedError)
{
    // A certificate for SIM-FAULT is issued first, so the plain download has something to fetch
    // once its fault is cleared.
    ASSERT_TRUE(
        CHttpClient::RequestCert(s_rsaP10, "SIM-FAULT", "n", "d", "t", "", "12", "", "", "", "").ok());
    std::string sm2 = s_sm2P10, rsa = s_rsaP10, out, s, e, k;
    std::string name = "n", doc = "d", tenant = "PERSONAL", cust = "c", ca = "SM2", val = "12", order = "O",
                contact = "c", cid = "U";
    // Ops run in order: each download's device gets its certificate from the successful call made
    // by its application op once that op's fault is cleared.
    struct Op {
        const char* endpoint;
        std::function<CResult()> call;
        int refused;
    } ops[] = {
        {"apply", [&] { return CHttpClient::RequestCert(rsa, "SIM-FAULT", "n", "d", "t", "", "12", "", "", "", ""); },
         35},
        {"applydouble", [&] { return CHttpClient::RequestDoubleCert(sm2, "SIM-FAULT2", order); }, 35},
        {"gwapply",
         [&] {
             return CHttpClient::RequestCertOnGW(sm2, "SIM-FAULT3", name, doc, tenant, cust, ca, val, order, contact,
                                                 cid);
         },
         35},
        {"download", [&] { return CHttpClient::DnowLoadCert(out, "SIM-FAULT", "", ""); }, 36},
        {"downloaddouble", [&] { return CHttpClient::DnowLoadDoubleCert("SIM-FAULT2", s, e, k); }, 36},
        {"gwdownload", [&] { return CHttpClient::DnowLoadCertOnGW("SIM-FAULT3", order, contact, cid, out); }, 36},
    };
    for (const Op& op : ops) {
        for (const char* mode : {"http500", "badjson", "notsuccess", "delay:1500"}) {
            bool slow = std::string(mode).rfind("delay", 0) == 0;
            // Delay modes get a 400 ms timeout and must fail with 34 within 1300 ms, well before
            // the 1500 ms delay ends; other modes must give the endpoint's refusal code.
            if (slow)
                setenv("ZIR_HTTP_TIMEOUT_MS", "400", 1);
            else
                unsetenv("ZIR_HTTP_TIMEOUT_MS");
            // Reload makes the timeout change take effect for the next call.
            Settings::Reload();
            ASSERT_TRUE(s_sim->setFault(op.endpoint, mode)) << op.endpoint << "=" << mode;
            auto start = std::chrono::steady_clock::now();
            CResult r = op.call();
            auto took = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(r.ErrorCode(), slow ? 34 : op.refused) << op.endpoint << "=" << mode;
            if (slow) {
                EXPECT_LT(took, std::chrono::milliseconds(1300)) << op.endpoint;
            }
        }
        // With the fault cleared and the default timeout back, the same call must succeed.
        ASSERT_TRUE(s_sim->setFault(op.endpoint, "none"));
        unsetenv("ZIR_HTTP_TIMEOUT_MS");
        Settings::Reload();
        EXPECT_TRUE(op.call().ok()) << op.endpoint << " after the fault was cleared: " << g_USBLastError.get();
    }
}

TEST_F(CloudSimService, TimeStampRequestAndTokenCheckOutWithOpenssl)
{
    ByteArray token;
    // The one-call path; the steps below rebuild a request, response and token to hand each to
    // openssl.
    ASSERT_TRUE(TimeStamp::GetTimeStamp(ByteArray(std::string("signed document")), token).ok())
        << g_USBLastError.get();

    // The same steps one by one, to hand each artefact to the openssl tool.
    ByteArray request, response, checked;
    ASSERT_TRUE(TimeStamp::CreateTSAQuery(ByteArray(std::string("signed document")), request).ok());
    ASSERT_TRUE(CHttpClient::GetTimeStamp(request, response).ok());
    // The response is checked against the request it answers before the token is taken out.
    ASSERT_TRUE(TimeStamp::GetTSFromResp(response, request, checked).ok()) << g_USBLastError.get();
    std::string q = s_work->write("q.der", request.toString());
    std::string r = s_work->write("r.der", response.toString());
    std::string t = s_work->write("t.der", checked.toString());

    auto query = runCommand("openssl ts -query -in " + q + " -text 2>&1");
    // The request must use a SHA-1 imprint and ask for the signer's certificate.
    EXPECT_NE(query.output.find("Hash Algorithm: sha1"), std::string::npos) << query.output;
    EXPECT_NE(query.output.find("Certificate required: yes"), std::string::npos) << query.output;
    auto reply = runCommand("openssl ts -reply -in " + r + " -text 2>&1");
    EXPECT_NE(reply.output.find("Status: Granted."), std::string::npos) << reply.output;
    // Both the full reply and the bare token (-token_in) must verify against the query and the
    // simulator's CA.
    for (const std::string& in : {"-in " + r, "-in " + t + " -token_in"}) {
        auto verify = runCommand("openssl ts -verify -queryfile " + q + " " + in + " -CAfile " + s_sim->caFile() +
                                 " 2>&1");
        EXPECT_NE(verify.output.find("Verification: OK"), std::string::npos) << in << ": " << verify.output;
    }
}

TEST_F(CloudSimService, TimeStampFaultsAndAWrongSaltAreRefused)
{
    struct Case {
        const char* mode;
        const char* salt;
    } cases[] = {
        {"badimprint", nullptr}, {"badnonce", nullptr}, {"badsig", nullptr},  {"notsuccess", nullptr},
        {"badjson", nullptr},    {"http500", nullptr},  {"delay:1500", nullptr}, {"none", "not-the-salt"},
    };
    for (const Case& c : cases) {
        // A null salt removes the variable, so the default salt applies.
        if (c.salt)
            setenv("ZIR_TSA_SALT", c.salt, 1);
        else
            unsetenv("ZIR_TSA_SALT");
        if (std::string(c.mode).rfind("delay", 0) == 0)
            setenv("ZIR_HTTP_TIMEOUT_MS", "400", 1);
        else
            unsetenv("ZIR_HTTP_TIMEOUT_MS");
        Settings::Reload();
        ASSERT_TRUE(s_sim->setFault("tsa", c.mode));
        ByteArray token(std::string("untouched"));
        CResult r = TimeStamp::GetTimeStamp(ByteArray(std::string("signed document")), token);
        EXPECT_EQ(r.ErrorCode(), 999) << c.mode;
        EXPECT_EQ(g_USBLastError.get(), kNoTimeStamp) << c.mode;
        EXPECT_EQ(token.toString(), "untouched") << c.mode;
    }
}

TEST_F(CloudSimService, TlsToAnUntrustedOrMisnamedServerFails)
{
    // The test expects libcurl's peer verification error for a host routed to the simulator under
    // another name.
    s_sim->pointSettings({"elsewhere.zircloud.com"});
    std::string response;
    CHttp http;
    EXPECT_EQ(http.Posts("https://elsewhere.zircloud.com/cert/ukey/download", {}, std::string(), response, nullptr),
              CURLE_PEER_FAILED_VERIFICATION);

    setenv("ZIR_CA_BUNDLE", "", 1);  // the system bundle does not know the simulator's root
    Settings::Reload();
    std::string cert;
    // Without the simulator's root, a certificate download fails with 34 and a time stamp with
    // 999.
    EXPECT_EQ(CHttpClient::DnowLoadCert(cert, "SIM-DEV-A", "", "").ErrorCode(), 34);
    ByteArray token;
    EXPECT_EQ(TimeStamp::GetTimeStamp(ByteArray(std::string("x")), token).ErrorCode(), 999);
}

} // namespace
