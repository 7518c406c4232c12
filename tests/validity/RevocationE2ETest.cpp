// Certificate status end to end against the cloud simulator, with
// certificates it issued: OCSP and CRL answers (RSA and SM2), the fallback
// from OCSP to the CRL, the address rules, answers that must not be believed
// (forged, stale, wrong nonce), a responder that never answers, TLS checks of
// an https responder, the cloud check, and zirtool as a user types it. The
// openssl tool judges the evidence handed back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "api/zir_validity.h"
#include "net/CRL.h"
#include "cert/CertInfo.h"
#include "net/OCSP.h"
#include "core/CBase64.h"
#include "net/CHttpClient.h"
#include "tests/net/NetTestUtil.h"
#include "tests/support/CloudSim.h"

namespace {

using testsupport::runCommand;

// Expected return values of ZIRCertValidity, OCSP::OCSP_Query and CRL::CRL_Query. The zirtool
// session below prints the same numbers, as "good (0)" and "revoked (2)".
constexpr int kGood = 0;
constexpr int kUndetermined = 1;
constexpr int kRevoked = 2;

// One simulator and one work folder serve the whole suite. Revocations made in the simulator last
// until the suite ends. Tests stay independent by using fresh certificates: Issue makes a new
// device each time, and LocalCert takes the next serial from local.srl.
class Revocation : public ::testing::Test {
protected:
    // The order matters here. The simulator must be running before its http-port file is read, and
    // Sh needs s_work. A failed ASSERT only leaves this function, so later tests then run against
    // a simulator that is not ok.
    static void SetUpTestSuite()
    {
        s_work = std::make_unique<testsupport::TempFolder>("zirrevocation");
        s_sim = std::make_unique<testsupport::CloudSim>();
        ASSERT_TRUE(s_sim->ok()) << s_sim->error();
        s_httpPort = std::stoi(testsupport::readFile(s_sim->file("http-port")));
        // Builds every file the tests rely on. rsa.csr and sm2.csr are DER, for Issue. local.csr
        // is PEM over rsa.key, for LocalCert. ca.der and ca-sm2.der become the Base64 issuer
        // arguments. other-ca.pem is an unrelated self-signed EC CA, used as a wrong TLS bundle
        // and as a foreign certificate.
        auto made = Sh("openssl req -new -newkey rsa:2048 -nodes -keyout rsa.key -subj /CN=rsa-holder -outform DER "
                       "-out rsa.csr && openssl req -new -key rsa.key -subj /CN=local-holder -out local.csr && "
                       "openssl genpkey -algorithm SM2 -out sm2.key && openssl req -new -key sm2.key -sm3 "
                       "-sigopt distid:1234567812345678 -subj /CN=sm2-holder -outform DER -out sm2.csr && "
                       "openssl x509 -in '" + s_sim->caFile() + "' -outform DER -out ca.der && "
                       "openssl x509 -in '" + s_sim->file("ca-sm2.pem") + "' -outform DER -out ca-sm2.der && "
                       "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout other.key "
                       "-subj /CN=other-ca -days 2 -out other-ca.pem");
        ASSERT_EQ(made.status, 0) << made.output;
        // Issuer arguments are Base64 of the DER form, the same encoding as the certificates under
        // test.
        s_rsaIssuer = CBase64::Encode(testsupport::readFile(s_work->file("ca.der")));
        s_sm2Issuer = CBase64::Encode(testsupport::readFile(s_work->file("ca-sm2.der")));
        // The simulator's CAs are trusted CAs of this process (CA list fallback).
        setenv("ZIR_TRUSTED_CA_DIR", s_sim->dir().c_str(), 1);
    }
    // Stops the simulator before its work folder is removed.
    static void TearDownTestSuite()
    {
        s_sim.reset();
        s_work.reset();
    }

    // Clears the time-outs and hosts that earlier tests may have set, points everything back at
    // the simulator, and removes every fault. Without this, a hang or forged fault left by one
    // test would decide the next one.
    void SetUp() override
    {
        for (const char* v : {"ZIR_OCSP_TIMEOUT_MS", "ZIR_HTTP_TIMEOUT_MS", "ZIR_CLOUD_API_HOST", "ZIR_GATEWAY_HOST"})
            unsetenv(v);
        CHttpClient::SetUrl("com");
        PointAtSimulator();
        ASSERT_TRUE(s_sim->setFault("all", "none"));
    }

    // The cloud hosts on the HTTPS port, and the address issued certificates
    // name for OCSP and CRL (the plain-HTTP port) on loopback too.
    static void PointAtSimulator()
    {
        // The simulator's own connect-to list is extended with one more rule. It maps
        // api.zircloud.com on the HTTP port to loopback, so the plain-http OCSP and CRL addresses
        // in certificates reach the simulator.
        s_sim->pointSettings();
        const std::string http = std::to_string(s_httpPort);
        setenv("ZIR_CONNECT_TO",
               (s_sim->connectTo() + ",api.zircloud.com:" + http + ":127.0.0.1:" + http).c_str(), 1);
        // Environment changes only take effect after Settings::Reload, which is why every setenv
        // in these tests is followed by one.
        Settings::Reload();
    }

    static testsupport::CommandResult Sh(const std::string& cmd)
    {
        // Runs in the work folder with standard error merged into the output. Relative names such
        // as rsa.csr or ca.crl therefore resolve there, and openssl's diagnostics show up in
        // failure messages.
        return runCommand("cd '" + s_work->path() + "' && (" + cmd + ") 2>&1");
    }

    // A certificate the simulator issues for a fresh device (Base64 DER).
    static std::string Issue(bool sm2)
    {
        // The counter is static, so device ids run REV-DEV-1, REV-DEV-2 and so on across all
        // tests. Each call therefore gets a new certificate with a serial that no earlier revoke
        // has touched.
        static int device = 0;
        const std::string id = "REV-DEV-" + std::to_string(++device);
        std::string p10 = CBase64::Encode(testsupport::readFile(s_work->file(sm2 ? "sm2.csr" : "rsa.csr")));
        std::string cert;
        // Requests the certificate for the id, then downloads it by that same id. EXPECT rather
        // than ASSERT means a failure returns an empty string, not a skipped test.
        EXPECT_TRUE(CHttpClient::RequestCert(p10, id, "n", "d", "t", "", "12", "", "", "", "").ok());
        EXPECT_TRUE(CHttpClient::DnowLoadCert(cert, id, "", "").ok());
        return cert;
    }

    // A certificate signed with the simulator's root key by the openssl tool,
    // with the given extension lines and serial (hex; empty: random).
    static std::string LocalCert(const std::string& name, const std::string& extensions,
                                 const std::string& serialHex = "")
    {
        // With no serial, -CAcreateserial makes local.srl on the first call and advances it on
        // each later one. A hex serial lets a certificate reuse a serial the simulator has already
        // issued.
        s_work->write(name + ".ext", extensions);
        auto made = Sh("openssl x509 -req -in local.csr -CA '" + s_sim->caFile() + "' -CAkey '" +
                       s_sim->file("ca-key.pem") + "' -days 30 -sha256 " +
                       (serialHex.empty() ? std::string("-CAcreateserial -CAserial local.srl")
                                          : "-set_serial 0x" + serialHex) +
                       " -extfile " + name + ".ext -outform DER -out " + name + ".der");
        EXPECT_EQ(made.status, 0) << made.output;
        return CBase64::Encode(testsupport::readFile(s_work->file(name + ".der")));
    }

    // The serial as CertInfo reports it. It is passed to revoke and searched for in openssl's CRL
    // text.
    static std::string Serial(const std::string& certB64) { return CertInfo(CBase64::Decode(certB64)).getSN(); }
    static std::string Pki(const std::string& path) { return "http://api.zircloud.com:" + std::to_string(s_httpPort) + path; }

    // Writes Base64 DER to a file of the work folder and returns its path.
    static std::string Save(const std::string& name, const std::string& base64)
    {
        return s_work->write(name, CBase64::Decode(base64).toString());
    }

    // Counts "GET /crl/" lines in the simulator's log. The log grows over the whole suite, so
    // callers compare a count taken before with one taken after. For example, 3 before and 3 after
    // means no CRL was fetched.
    static int CrlRequests()
    {
        std::string log = testsupport::readFile(s_sim->file("cloudsim.log"));
        int n = 0;
        for (size_t at = log.find("GET /crl/"); at != std::string::npos; at = log.find("GET /crl/", at + 1))
            ++n;
        return n;
    }

    static std::unique_ptr<testsupport::TempFolder> s_work;
    static std::unique_ptr<testsupport::CloudSim> s_sim;
    static int s_httpPort;
    static std::string s_rsaIssuer;
    static std::string s_sm2Issuer;
};

std::unique_ptr<testsupport::TempFolder> Revocation::s_work;
std::unique_ptr<testsupport::CloudSim> Revocation::s_sim;
int Revocation::s_httpPort = 0;
std::string Revocation::s_rsaIssuer;
std::string Revocation::s_sm2Issuer;

// Runs once with RSA and once with SM2, each with its matching issuer.
TEST_F(Revocation, GoodAndRevokedComeFromOcspWithoutTheCrl)
{
    for (bool sm2 : {false, true}) {
        const std::string issuer = sm2 ? s_sm2Issuer : s_rsaIssuer;
        const std::string cert = Issue(sm2);
        // crl is preset so that any write by the CRL path would show. ocsp starts empty so that a
        // filled value proves an answer came back.
        std::string ocsp, crl = "untouched";
        int crlBefore = CrlRequests();
        EXPECT_EQ(ZIRCertValidity(cert, issuer, ocsp, crl), kGood) << (sm2 ? "SM2" : "RSA");
        EXPECT_EQ(crl, "untouched");
        EXPECT_EQ(CrlRequests(), crlBefore) << "a good OCSP answer needs no CRL";
        ASSERT_FALSE(ocsp.empty());

        // After revocation, OCSP alone must report revoked. The CRL count must still equal the
        // count taken before the first query.
        ASSERT_TRUE(s_sim->revoke(Serial(cert)));
        ocsp.clear();
        EXPECT_EQ(ZIRCertValidity(cert, issuer, ocsp, crl), kRevoked) << (sm2 ? "SM2" : "RSA");
        EXPECT_EQ(crl, "untouched");
        EXPECT_EQ(CrlRequests(), crlBefore);

        // The evidence is the responder's signed answer about this certificate.
        const std::string resp = Save("resp.der", ocsp);
        const std::string leaf = Save("leaf.der", cert);
        const std::string ca = sm2 ? s_sim->file("ca-sm2.pem") : s_sim->caFile();
        // The leaf is converted to PEM for openssl ocsp. For SM2 the answer is read with
        // -noverify, so only the status is checked, and "Response verify OK" is required only for
        // RSA.
        auto text = Sh("openssl x509 -inform DER -in " + leaf + " -out leaf.pem && openssl ocsp -respin " + resp +
                       " -no_nonce -issuer '" + ca + "' -cert leaf.pem " + (sm2 ? "-noverify" : "-CAfile '" + ca + "'"));
        EXPECT_NE(text.output.find("leaf.pem: revoked"), std::string::npos) << text.output;
        if (!sm2) {
            EXPECT_NE(text.output.find("Response verify OK"), std::string::npos) << text.output;
        }
    }
}

TEST_F(Revocation, UnknownToTheResponderIsUndetermined)
{
    // Signed by the simulator's root but never issued through it.
    const std::string cert = LocalCert("unknown", "authorityInfoAccess=OCSP;URI:" + Pki("/ocsp") + "\n");
    std::string ocsp;
    EXPECT_EQ(OCSP::OCSP_Query(cert, s_rsaIssuer, ocsp), kUndetermined);
    auto text = Sh("openssl ocsp -respin " + Save("unknown-resp.der", ocsp) + " -resp_text -noverify");
    EXPECT_NE(text.output.find("Cert Status: unknown"), std::string::npos) << text.output;
}

TEST_F(Revocation, WithoutAnOcspAddressTheCrlDecides)
{
    // The certificate names a CRL address and no OCSP address. ocsp must stay "untouched", and the
    // CRL must verify against the simulator's CA.
    const std::string cert = LocalCert("crlonly", "crlDistributionPoints=URI:" + Pki("/crl/ca.crl") + "\n");
    std::string ocsp = "untouched", crl;
    EXPECT_EQ(ZIRCertValidity(cert, s_rsaIssuer, ocsp, crl), kGood);
    EXPECT_EQ(ocsp, "untouched");
    ASSERT_FALSE(crl.empty());
    auto verify = Sh("openssl crl -inform DER -in " + Save("ca.crl", crl) + " -CAfile '" + s_sim->caFile() +
                     "' -noout");
    EXPECT_NE(verify.output.find("verify OK"), std::string::npos) << verify.output;

    ASSERT_TRUE(s_sim->revoke(Serial(cert)));
    crl.clear();
    EXPECT_EQ(ZIRCertValidity(cert, s_rsaIssuer, ocsp, crl), kRevoked);
    // Reuses the file name ca.crl, so this check reads the CRL downloaded after revocation.
    auto listed = Sh("openssl crl -inform DER -in " + Save("ca.crl", crl) + " -noout -text");
    EXPECT_NE(listed.output.find(Serial(cert)), std::string::npos) << listed.output;

    // Without the issuer argument the CA list (trusted folder) stands in; an
    // issuer that did not issue the certificate is refused.
    crl.clear();
    // The two-argument form has no issuer. It finds one in the CA list loaded from
    // ZIR_TRUSTED_CA_DIR, which was set in SetUpTestSuite.
    EXPECT_EQ(CRL::CRL_Query(cert, crl), kRevoked);
    // The SM2 CA did not issue this RSA certificate, so the answer is undetermined, not revoked.
    EXPECT_EQ(CRL::CRL_Query(cert, s_sm2Issuer, crl), kUndetermined);
}

TEST_F(Revocation, SmTwoCrlIsCheckedOnTheSm2Path)
{
    const std::string cert = Issue(true);
    std::string crl;
    EXPECT_EQ(CRL::CRL_Query(cert, s_sm2Issuer, crl), kGood);
    ASSERT_TRUE(s_sim->revoke(Serial(cert)));
    EXPECT_EQ(CRL::CRL_Query(cert, s_sm2Issuer, crl), kRevoked);
    // Even for a revoked certificate, a CRL with a forged signer is not believed.
    ASSERT_TRUE(s_sim->setFault("crl", "forgedsigner"));
    EXPECT_EQ(CRL::CRL_Query(cert, s_sm2Issuer, crl), kUndetermined);
}

// Only plain-http CRL addresses are fetched. For https and ldap addresses, both outputs stay
// "untouched" and the result is undetermined.
TEST_F(Revocation, CrlOnlyAtHttpsOrLdapIsNotUsed)
{
    // The https address is reachable (the simulator serves it), yet never used.
    for (const std::string& address : {std::string("https://api.zircloud.com/crl/ca.crl"),
                                       std::string("ldap://ldap.zircloud.com/cn=ca?certificateRevocationList")}) {
        const std::string cert = LocalCert("othercrl", "crlDistributionPoints=URI:" + address + "\n");
        std::string crl = "untouched", ocsp = "untouched";
        EXPECT_EQ(ZIRCertValidity(cert, s_rsaIssuer, ocsp, crl), kUndetermined) << address;
        EXPECT_EQ(crl, "untouched") << address;
        EXPECT_EQ(ocsp, "untouched") << address;
    }
}

TEST_F(Revocation, OcspAnswersThatAreNotTheIssuersAreNotBelieved)
{
    const std::string cert = Issue(false);
    // Each OCSP fault and the result it must give. Only a delegated responder and the unfaulted
    // answer give good.
    struct Case {
        const char* fault;
        int expected;
    } cases[] = {
        {"badsig", kUndetermined},       {"forgedsigner", kUndetermined}, {"noeku", kUndetermined},
        {"badnonce", kUndetermined},     {"stale", kUndetermined},        {"notsuccess", kUndetermined},
        {"delegated", kGood},  // a responder certificate the issuer made for OCSP signing
        {"none", kGood},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(s_sim->setFault("ocsp", c.fault));
        std::string ocsp;
        EXPECT_EQ(OCSP::OCSP_Query(cert, s_rsaIssuer, ocsp), c.expected) << c.fault;
        // In every case, believed or not, the raw answer is still returned.
        EXPECT_FALSE(ocsp.empty()) << c.fault << ": the answer is still handed back";
    }
    // SM2 answers: forged and stale ones are refused on the SM2 path too.
    const std::string sm2 = Issue(true);
    for (const char* fault : {"forgedsigner", "stale", "badsig"}) {
        ASSERT_TRUE(s_sim->setFault("ocsp", fault));
        std::string ocsp;
        EXPECT_EQ(OCSP::OCSP_Query(sm2, s_sm2Issuer, ocsp), kUndetermined) << fault;
    }
    // Asked with the wrong issuer, the answer cannot be the issuer's.
    ASSERT_TRUE(s_sim->setFault("ocsp", "none"));
    std::string ocsp;
    // The RSA certificate is asked with the SM2 issuer, so even a correct answer cannot match that
    // issuer.
    EXPECT_EQ(OCSP::OCSP_Query(cert, s_sm2Issuer, ocsp), kUndetermined);
}

TEST_F(Revocation, CrlsThatAreForgedStaleOrNotDerAreNotBelieved)
{
    const std::string cert = LocalCert("crlfault", "crlDistributionPoints=URI:" + Pki("/crl/ca.crl") + "\n");
    for (const char* fault : {"forgedsigner", "stale", "badjson", "http500"}) {
        ASSERT_TRUE(s_sim->setFault("crl", fault));
        std::string crl;
        EXPECT_EQ(CRL::CRL_Query(cert, s_rsaIssuer, crl), kUndetermined) << fault;
        // forgedsigner and stale serve a DER CRL, which is handed back. badjson and http500 serve
        // something else, so crl stays empty. For example, "http500" gives der false, so
        // crl.empty() must be true.
        bool der = std::string(fault) == "forgedsigner" || std::string(fault) == "stale";
        EXPECT_EQ(crl.empty(), !der) << fault << ": a downloaded CRL is handed back, anything else is not";
    }
}

TEST_F(Revocation, NeverAnsweringServersAreCutAtTheTimeout)
{
    // With 700 ms and both responders hanging, two waits make at least about 1400 ms. The bound of
    // 1300 ms leaves slack, and 4000 ms proves that neither wait runs on.
    setenv("ZIR_OCSP_TIMEOUT_MS", "700", 1);
    Settings::Reload();
    const std::string cert = Issue(false);
    ASSERT_TRUE(s_sim->setFault("ocsp", "hang"));
    ASSERT_TRUE(s_sim->setFault("crl", "hang"));
    std::string ocsp, crl;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ZIRCertValidity(cert, s_rsaIssuer, ocsp, crl), kUndetermined);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1300)) << "both waits ran";
    EXPECT_LT(took, std::chrono::milliseconds(4000)) << "each wait ends at the time-out";
    EXPECT_TRUE(ocsp.empty());
    EXPECT_TRUE(crl.empty());
}

TEST_F(Revocation, HttpsResponderIsVerifiedLikeEveryServer)
{
    // The issued certificate's serial, re-signed with an https OCSP address
    // (the simulator answers OCSP on its HTTPS port as well).
    const std::string issued = Issue(false);
    // This certificate reuses the issued serial, so the responder knows it. Its https address has
    // no port and reaches the simulator's HTTPS port through the connect-to rules.
    const std::string cert =
        LocalCert("httpsocsp", "authorityInfoAccess=OCSP;URI:https://api.zircloud.com/ocsp\n", Serial(issued));
    std::string ocsp;
    EXPECT_EQ(OCSP::OCSP_Query(cert, s_rsaIssuer, ocsp), kGood);
    EXPECT_FALSE(ocsp.empty());

    // A CA bundle holding only the unrelated CA makes the responder's TLS certificate untrusted.
    setenv("ZIR_CA_BUNDLE", s_work->file("other-ca.pem").c_str(), 1);
    Settings::Reload();
    ocsp.clear();
    EXPECT_EQ(OCSP::OCSP_Query(cert, s_rsaIssuer, ocsp), kUndetermined);
    EXPECT_TRUE(ocsp.empty()) << "no answer from a responder whose TLS certificate is not trusted";
}

TEST_F(Revocation, CloudCheckAgainstTheSimulator)
{
    const std::string rsa = Issue(false);
    const std::string sm2 = Issue(true);
    // other-ca in DER, or an empty string if the conversion fails. Either way its root is unknown
    // to the service.
    const std::string foreign = CBase64::Encode(
        Sh("openssl x509 -in other-ca.pem -outform DER -out other-ca.der").status == 0
            ? testsupport::readFile(s_work->file("other-ca.der"))
            : std::string());
    // 2 is expected for the simulator's own certificates, and 4 after revocation, which zirtool's
    // JSON below reports as "revoked". 0 is expected for an unknown root and for every failure.
    EXPECT_EQ(ZIRCheckValidityOnCloud(rsa), 2);
    EXPECT_EQ(ZIRCheckValidityOnCloud(sm2), 2);
    EXPECT_EQ(ZIRCheckValidityOnCloud(foreign), 0) << "root unknown to the service";
    ASSERT_TRUE(s_sim->revoke(Serial(rsa)));
    EXPECT_EQ(ZIRCheckValidityOnCloud(rsa), 4);

    // The 500 ms time-out is shorter than delay:1500, so the delayed answer counts as a failure.
    setenv("ZIR_HTTP_TIMEOUT_MS", "500", 1);
    Settings::Reload();
    for (const char* fault : {"badjson", "http500", "notsuccess", "delay:1500"}) {
        ASSERT_TRUE(s_sim->setFault("validity", fault));
        EXPECT_EQ(ZIRCheckValidityOnCloud(sm2), 0) << fault;
    }
    // Wrong application credentials: the gateway refuses (401, code 401).
    ASSERT_TRUE(s_sim->setFault("validity", "none"));
    setenv("ZIR_GATEWAY_CREDENTIALS", "sws4H4ELXD:wrong-secret", 1);
    Settings::Reload();
    EXPECT_EQ(ZIRCheckValidityOnCloud(sm2), 0);
    // Unset and reloaded, so the wrong credentials do not reach later tests.
    unsetenv("ZIR_GATEWAY_CREDENTIALS");
    Settings::Reload();
}

TEST_F(Revocation, ZirtoolStatusSession)
{
    const std::string tool = ZIRTOOL_BIN;
    const std::string cert = Issue(false);
    Save("tool-leaf.der", cert);
    ASSERT_EQ(Sh("openssl x509 -inform DER -in tool-leaf.der -out tool-leaf.pem").status, 0);
    ASSERT_EQ(Sh("mkdir -p evidence").status, 0);

    // PEM input, OCSP answers; the saved response verifies with openssl.
    auto good = Sh(tool + " status --cert tool-leaf.pem --issuer '" + s_sim->caFile() +
                   "' --save-evidence evidence 2>/dev/null");
    EXPECT_EQ(good.status, 0);
    EXPECT_NE(good.output.find("good (0), answered by: ocsp"), std::string::npos) << good.output;
    auto verify = Sh("openssl ocsp -respin evidence/ocsp.der -no_nonce -issuer '" + s_sim->caFile() +
                     "' -cert tool-leaf.pem -CAfile '" + s_sim->caFile() + "'");
    EXPECT_NE(verify.output.find("tool-leaf.pem: good"), std::string::npos) << verify.output;

    // The responder refuses: the CRL answers, and is saved too (DER input).
    ASSERT_TRUE(s_sim->setFault("ocsp", "notsuccess"));
    ASSERT_TRUE(s_sim->revoke(Serial(cert)));
    auto viaCrl = Sh(tool + " status --cert tool-leaf.der --issuer ca.der --save-evidence evidence 2>/dev/null");
    EXPECT_NE(viaCrl.output.find("revoked (2), answered by: crl"), std::string::npos) << viaCrl.output;
    auto crl = Sh("openssl crl -inform DER -in evidence/crl.der -CAfile '" + s_sim->caFile() + "' -noout -text");
    EXPECT_NE(crl.output.find("verify OK"), std::string::npos) << crl.output;
    EXPECT_NE(crl.output.find(Serial(cert)), std::string::npos) << crl.output;

    // The cloud service, in JSON; and the usage errors.
    auto cloud = Sh(tool + " --json status --cloud --cert tool-leaf.pem 2>/dev/null");
    // The whole JSON line is compared. Code 4 matches the cloud check's value for a revoked
    // certificate above.
    EXPECT_EQ(cloud.output, "{\"ok\":true,\"code\":4,\"error\":\"\",\"message\":\"revoked\",\"status\":\"revoked\"}\n");
    // A missing --cert is a usage error (exit 2); an unreadable file is exit 1.
    EXPECT_EQ(Sh(tool + " status 2>/dev/null").status, 2);
    EXPECT_EQ(Sh(tool + " status --cert no-such-file 2>/dev/null").status, 1);
}

} // namespace
