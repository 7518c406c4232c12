// ZIRCheckValidityOnCloud against the scripted loopback gateway: the request
// (body member order, signed headers checked with the openssl tool), the
// table of answers, answers of the wrong shape, the issuer-name rule and the
// algorithm text. ZIRCertValidity on input that is no certificate, and the
// gateway nonce.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "api/zir_validity.h"
#include "core/CBase64.h"
#include "core/LastError.h"
#include "net/GatewayNonce.h"
#include "tests/net/NetFixture.h"

namespace {

using testsupport::runCommand;

// Request path that every call to ZIRCheckValidityOnCloud must post to; it is compared with the
// path the loopback server records.
const char kPath[] = "/cert/ukey/app/check/cert/validity";

// Every test shares the scripted loopback server s_server from NetFixture and one folder of
// certificates that is made once for the whole suite.
class CloudValidity : public NetFixture {
protected:
    // The base suite setup runs first, then the certificates are generated. The openssl steps are
    // chained with &&, so the first failing step stops the chain and the non-zero status fails the
    // assertion below.
    static void SetUpTestSuite()
    {
        NetFixture::SetUpTestSuite();
        s_certs = std::make_unique<testsupport::TempFolder>("zirvalidity");
        const std::string d = s_certs->path() + "/";
        // Self-signed certificates: the issuer name is the subject name.
        auto made = runCommand(
            "cd '" + d + "' && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -days 2 -subj '/CN=Plain RSA CA' "
            "-outform DER -out rsa.der >/dev/null 2>&1 && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ec.key -days 2 "
            "-subj '/CN=Plain ECDSA CA' -outform DER -out ecdsa.der >/dev/null 2>&1 && "
            "openssl genpkey -algorithm SM2 -out sm2.key >/dev/null 2>&1 && "
            "openssl req -x509 -new -key sm2.key -sm3 -sigopt distid:1234567812345678 -days 2 "
            "-subj '/CN=Plain SM2 CA' -outform DER -out sm2.der >/dev/null 2>&1 && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout m.key -days 2 -subj '/O=x/CN=Test MoRanDeL Root' "
            "-outform DER -out morandel.der >/dev/null 2>&1");
        // A fatal assertion here only returns from SetUpTestSuite, so a failed generation shows up
        // as this failure and not as missing files in later tests.
        ASSERT_EQ(made.status, 0) << made.output;
    }
    // Teardown runs in the reverse order of setup: the certificate folder is released before the
    // base fixture is torn down.
    static void TearDownTestSuite()
    {
        s_certs.reset();
        NetFixture::TearDownTestSuite();
    }

    // Base64 of the raw DER bytes, the form in which the validity API takes a certificate.
    static std::string Cert(const std::string& name)
    {
        return CBase64::Encode(testsupport::readFile(s_certs->file(name)));
    }
    // openssl prints a line such as "serial=0A1B\n". Here '=' is at index 6 and the last character
    // that is not a newline is at index 10, so substr(7, 4) gives "0A1B".
    static std::string Serial(const std::string& name)
    {
        auto out = runCommand("openssl x509 -inform DER -in " + s_certs->file(name) + " -noout -serial");
        return out.output.substr(out.output.find('=') + 1, out.output.find_last_not_of("\r\n") - out.output.find('='));
    }

    // The folder is static, so every test reads the same files and Serial gives the same value on
    // each call.
    static std::unique_ptr<testsupport::TempFolder> s_certs;
};

std::unique_ptr<testsupport::TempFolder> CloudValidity::s_certs;

TEST_F(CloudValidity, RequestCarriesTheMembersInOrderAndSignedHeaders)
{
    // In the table test, an empty result maps to 3, so 3 here shows that the answer was read.
    s_server->answer(200, R"({"code":0,"result":[]})");
    // The last error is set beforehand so the check below can show that the call left it alone.
    g_USBLastError = "earlier failure";
    const std::string cert = Cert("rsa.der");
    EXPECT_EQ(ZIRCheckValidityOnCloud(cert), 3);
    EXPECT_EQ(g_USBLastError.get(), "earlier failure") << "the validity API never sets the last error";

    auto req = s_server->last();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, kPath);
    EXPECT_EQ(req.headers.find("Host")->second, "gw.zircloud.com");
    // The whole body is compared as one string, so member order, the fixed verifyTypeList and the
    // absence of whitespace are all required.
    EXPECT_EQ(req.body, R"({"validitySource":"UKEY","validityRequestList":[{"serialNo":")" + Serial("rsa.der") +
                            R"(","algorithm":"RSA","certBase64":")" + cert +
                            R"(","verifyTypeList":["IS_ZIR_ISSUE","CHECK_ROOT","CHECK_OCSP"]}]})");

    // The default deployment's key; the signature is HMAC-SHA256 of the nonce.
    auto header = [&](const char* name) {
        // An absent header gives an empty string, so a missing header fails the comparison instead
        // of dereferencing end().
        auto it = req.headers.find(name);
        return it == req.headers.end() ? std::string() : it->second;
    };
    EXPECT_EQ(header("x-zir-app-key"), "sws4H4ELXD");
    const std::string nonce = header("x-zir-app-nonce");
    ASSERT_EQ(nonce.size(), 32u) << nonce;
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
    // The HMAC is recomputed with the openssl tool over the nonce exactly as it was sent. printf
    // %s adds no newline, and the -r output starts with the 64 hex digits, which is why substr(0,
    // 64) is taken.
    auto hmac = runCommand("printf %s '" + nonce + "' | openssl dgst -sha256 -hmac 34L2hbw8nuYLhdad4gVS54Xnw6GcrX -r");
    ASSERT_EQ(hmac.status, 0);
    EXPECT_EQ(hmac.output.substr(0, 64), header("x-zir-app-sign"));
    EXPECT_EQ(header("Content-Type"), "application/json");
}

TEST_F(CloudValidity, AnswersGiveTheirTableValue)
{
    // The cases below define the table. If existRootCert is false or missing, the result is 0
    // before anything else is checked. If trustCaIssue is false or missing, it is 1. NORMAL gives
    // 2, UNKNOWN or an empty result gives 3, and REVOKE gives 4. Status text is matched by case,
    // so "normal" gives 0. A non-zero code gives 0 whatever the result holds.
    const std::string ok = R"("existRootCert":true,"trustCaIssue":true)";
    struct Case {
        const char* why;
        std::string body;
        int expected;
    } cases[] = {
        {"empty result", R"({"code":0,"result":[]})", 3},
        {"NORMAL", R"({"code":0,"result":[{)" + ok + R"(,"certCurrentStatus":"NORMAL"}]})", 2},
        {"UNKNOWN", R"({"code":0,"result":[{)" + ok + R"(,"certCurrentStatus":"UNKNOWN"}]})", 3},
        {"first element decides", R"({"code":0,"result":[{)" + ok + R"(,"certCurrentStatus":"REVOKE"},{)" + ok +
                                      R"(,"certCurrentStatus":"NORMAL"}]})", 4},
        {"element without a status is skipped", R"({"code":0,"result":[{)" + ok + R"(},{)" + ok +
                                                    R"(,"certCurrentStatus":"NORMAL"}]})", 2},
        {"skipped element, then a missing root", R"({"code":0,"result":[{)" + ok + R"(},{"existRootCert":false}]})",
         0},
        {"status text not in the table", R"({"code":0,"result":[{)" + ok + R"(,"certCurrentStatus":"normal"}]})", 0},
        {"existRootCert false decides before the status",
         R"({"code":0,"result":[{"existRootCert":false,"trustCaIssue":true,"certCurrentStatus":"NORMAL"}]})", 0},
        {"existRootCert missing", R"({"code":0,"result":[{"trustCaIssue":true,"certCurrentStatus":"NORMAL"}]})", 0},
        {"trustCaIssue false", R"({"code":0,"result":[{"existRootCert":true,"trustCaIssue":false}]})", 1},
        {"trustCaIssue missing", R"({"code":0,"result":[{"existRootCert":true,"certCurrentStatus":"NORMAL"}]})", 1},
        {"non-zero code", R"({"code":500,"message":"service down","result":[{)" + ok +
                              R"(,"certCurrentStatus":"NORMAL"}]})", 0},
    };
    for (const Case& c : cases) {
        // Each case replaces the scripted answer, and every case uses the same certificate.
        s_server->answer(200, c.body);
        EXPECT_EQ(ZIRCheckValidityOnCloud(Cert("rsa.der")), c.expected) << c.why;
    }
}

TEST_F(CloudValidity, AnswersOfAnotherShapeGiveNoAnswer)
{
    // This body nests arrays 100000 levels deep; the call must still return 0.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        const char* why;
        std::string body;
    } cases[] = {
        {"not JSON", "<html>bad gateway</html>"},
        {"truncated", R"({"code":0,"result":[{"existRootCert":tr)"},
        {"trailing text", R"({"code":0,"result":[]} and more)"},
        {"empty body", ""},
        {"array at the top", "[]"},
        {"code is text", R"({"code":"0","result":[]})"},
        {"code is fractional", R"({"code":0.5,"result":[]})"},
        {"code missing", R"({"result":[]})"},
        {"result missing", R"({"code":0})"},
        {"result is an object", R"({"code":0,"result":{"certCurrentStatus":"NORMAL"}})"},
        {"element is not an object", R"({"code":0,"result":[1]})"},
        {"existRootCert is text", R"({"code":0,"result":[{"existRootCert":"true","trustCaIssue":true}]})"},
        {"trustCaIssue is a number", R"({"code":0,"result":[{"existRootCert":true,"trustCaIssue":1}]})"},
        {"status is a number",
         R"({"code":0,"result":[{"existRootCert":true,"trustCaIssue":true,"certCurrentStatus":2}]})"},
        {"message is not text", R"({"code":1,"message":{"x":1}})"},
        {"deeply nested result", R"({"code":0,"result":)" + deep + "}"},
    };
    for (const Case& c : cases) {
        s_server->answer(200, c.body);
        // Every answer of the wrong shape gives 0: wrong JSON types, missing members, extra text,
        // or bad nesting.
        EXPECT_EQ(ZIRCheckValidityOnCloud(Cert("rsa.der")), 0) << c.why;
    }
    // An HTTP error page and a server that is not there.
    s_server->answer(500, "internal error", "text/plain");
    EXPECT_EQ(ZIRCheckValidityOnCloud(Cert("rsa.der")), 0);
    PointAtClosedPort();
    EXPECT_EQ(ZIRCheckValidityOnCloud(Cert("rsa.der")), 0);
}

TEST_F(CloudValidity, IssuerNamedMorandelIsAcceptedWithoutTraffic)
{
    // An answer is scripted anyway, so if a request were sent it would get a normal reply. The
    // test relies on the empty request list and on the distinct result 5.
    s_server->answer(200, R"({"code":0,"result":[]})");
    EXPECT_EQ(ZIRCheckValidityOnCloud(Cert("morandel.der")), 5);
    EXPECT_TRUE(s_server->requests().empty());
}

TEST_F(CloudValidity, AlgorithmTextIsSm2OnlyForSm2Certificates)
{
    struct Case {
        std::string cert;
        const char* algorithm;
        std::string serial;
    } cases[] = {
        {Cert("sm2.der"), "SM2", Serial("sm2.der")},
        {Cert("rsa.der"), "RSA", Serial("rsa.der")},
        {Cert("ecdsa.der"), "RSA", Serial("ecdsa.der")},
        // Not a certificate: the service still decides, on an empty serial.
        {CBase64::Encode(std::string("not a certificate")), "RSA", ""},
    };
    for (const Case& c : cases) {
        // The recorded requests are cleared so that last() is this case's request.
        s_server->clear();
        s_server->answer(200, R"({"code":0,"result":[]})");
        EXPECT_EQ(ZIRCheckValidityOnCloud(c.cert), 3);
        const std::string body = s_server->last().body;
        // Searching for the joined text checks that the serial and the algorithm appear next to
        // each other, in this order.
        EXPECT_NE(body.find(std::string(R"("serialNo":")") + c.serial + R"(","algorithm":")" + c.algorithm + "\""),
                  std::string::npos)
            << body;
    }
}

TEST_F(CloudValidity, CertValidityOfInputThatIsNoCertificateIsUndetermined)
{
    struct Case {
        const char* why;
        std::string cert;
        std::string issuer;
    } cases[] = {
        {"not Base64", "%%% not base64 %%%", Cert("rsa.der")},
        {"Base64 of junk", CBase64::Encode(std::string("junk")), Cert("rsa.der")},
        {"certificate with trailing bytes", CBase64::Encode(testsupport::readFile(s_certs->file("rsa.der")) + "x"),
         Cert("rsa.der")},
        {"empty", "", ""},
        // A certificate naming neither an OCSP responder nor a CRL.
        {"no addresses", Cert("rsa.der"), "not an issuer"},
    };
    g_USBLastError = "earlier failure";
    for (const Case& c : cases) {
        // The sentinel text shows that the OCSP and CRL outputs are not written when the result is
        // 1.
        std::string ocsp = "untouched", crl = "untouched";
        EXPECT_EQ(ZIRCertValidity(c.cert, c.issuer, ocsp, crl), 1) << c.why;
        EXPECT_EQ(ocsp, "untouched") << c.why;
        EXPECT_EQ(crl, "untouched") << c.why;
    }
    // No case reaches the network, and the last error set before the loop is still in place
    // afterwards.
    EXPECT_TRUE(s_server->requests().empty());
    EXPECT_EQ(g_USBLastError.get(), "earlier failure");
}

TEST(GatewayNonce, IsFreshRandomLowerHex)
{
    std::set<std::string> seen;
    // 1000 nonces, each 32 lowercase hex characters. A repeated value would make the set smaller
    // than 1000.
    for (int i = 0; i < 1000; ++i) {
        std::string nonce = NewGatewayNonce();
        ASSERT_EQ(nonce.size(), 32u);
        ASSERT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

} // namespace
