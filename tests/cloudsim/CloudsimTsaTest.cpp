// The time-stamp API: header token check, real RFC 3161 answers judged by
// `openssl ts`, and the time-stamp fault modes.
#include "SimSuite.h"

using namespace simtest;

// Each test writes q.tsq and r.tsr into its own scratch folder and runs openssl there. The
// simulator and its tsa fault setting are shared by the whole suite.
class CloudsimTsa : public SimSuite {
protected:
    // A request as the library makes it (SHA-1 imprint, nonce, certReq).
    void makeQuery()
    {
        WriteFile(work("data.txt"), "content to be stamped");
        std::string out;
        // -sha1 fixes the imprint algorithm that the granted reply is later checked for, and -cert
        // asks for the signer certificate in the answer.
        ASSERT_EQ(0, sh("openssl ts -query -data data.txt -sha1 -cert -out q.tsq", &out)) << out;
    }
    Reply stamp(const std::vector<std::string>& headers)
    {
        // The body is written to r.tsr whatever the status, so the later openssl steps read
        // whatever came back.
        Reply r = sim().post(kTsaHost, "/timestamp/get", ReadFile(work("q.tsq")), headers);
        WriteFile(work("r.tsr"), r.body);
        return r;
    }
    int verify(std::string* out)
    {
        // Trust comes only from ca.pem; tsa.pem is offered as an untrusted certificate for
        // building the chain.
        return sh("openssl ts -verify -queryfile q.tsq -in r.tsr -CAfile '" + sim().file("ca.pem") +
                  "' -untrusted '" + sim().file("tsa.pem") + "'", out);
    }
    void setFault(const std::string& mode)
    {
        ASSERT_EQ(200, sim().admin("/admin/fault?endpoint=tsa&mode=" + mode).status);
    }
    // Resets the tsa fault after every test. Otherwise the shared simulator would carry the fault
    // into the next test.
    void TearDown() override { sim().admin("/admin/fault?endpoint=tsa&mode=none"); }
};

TEST_F(CloudsimTsa, GrantedReplyVerifiesAgainstTheQuery)
{
    makeQuery();
    Reply r = stamp(tsaHeaders(nowMs(), "vornaltesk"));
    ASSERT_EQ(200, r.status);
    std::string out;
    EXPECT_EQ(0, verify(&out)) << out;
    ASSERT_EQ(0, sh("openssl ts -reply -in r.tsr -text", &out));
    EXPECT_NE(out.find("Status: Granted."), std::string::npos) << out;
    EXPECT_NE(out.find("Hash Algorithm: sha1"), std::string::npos);
    // The TSA certificate itself: timeStamping, critical.
    ASSERT_EQ(0, sh("openssl x509 -in '" + sim().file("tsa.pem") + "' -noout -ext extendedKeyUsage", &out));
    EXPECT_NE(out.find("critical"), std::string::npos);
    EXPECT_NE(out.find("Time Stamping"), std::string::npos);
}

TEST_F(CloudsimTsa, RefusesBadTokenHeaders)
{
    makeQuery();
    long long t = nowMs();
    auto wrongSalt = tsaHeaders(t, "othersalt0");
    // One hour old: 3600 * 1000 ms before t.
    auto stale = tsaHeaders(t - 3600 * 1000LL, "vornaltesk");
    auto mismatched = tsaHeaders(t, "vornaltesk");
    // The token still hashes t with the right salt, but the timestamp header now says t + 1, so
    // the pair no longer matches.
    mismatched[0] = "x-zir-timestamp:" + std::to_string(t + 1);  // token made for another time
    std::vector<std::string> none = {"Content-Type: application/json"};
    for (const auto& headers : {wrongSalt, stale, mismatched, none}) {
        Reply r = stamp(headers);
        // headers[0] names the case on failure: the timestamp line, or the Content-Type line for
        // the case with no token headers.
        EXPECT_EQ(401, r.status) << headers[0];
    }
}

TEST_F(CloudsimTsa, FaultsBreakExactlyWhatTheyName)
{
    makeQuery();
    struct Case {
        const char* mode;
        const char* verifyComplaint;  // part of openssl's verification error
    } cases[] = {{"badimprint", "message imprint mismatch"}, {"badnonce", "nonce mismatch"},
                 {"badsig", "signature failure"}};
    for (const auto& c : cases) {
        setFault(c.mode);
        // These three faults still answer HTTP 200 with a reply. Only verification against the
        // query must fail, and openssl must name the broken part.
        ASSERT_EQ(200, stamp(tsaHeaders(nowMs(), "vornaltesk")).status) << c.mode;
        std::string out;
        EXPECT_NE(0, verify(&out)) << c.mode;
        EXPECT_NE(out.find(c.verifyComplaint), std::string::npos) << c.mode << ": " << out;
        // The answer is still a well-formed, granted response.
        EXPECT_EQ(0, sh("openssl ts -reply -in r.tsr -text | grep -q 'Status: Granted.'")) << c.mode;
    }
    setFault("notsuccess");
    // The status is not checked here; the reply must still parse and say Rejected.
    stamp(tsaHeaders(nowMs(), "vornaltesk"));
    std::string out;
    ASSERT_EQ(0, sh("openssl ts -reply -in r.tsr -text", &out)) << out;
    EXPECT_NE(out.find("Status: Rejected"), std::string::npos) << out;

    setFault("badjson");
    stamp(tsaHeaders(nowMs(), "vornaltesk"));
    // With badjson the body must not parse as a time-stamp reply at all.
    EXPECT_NE(0, sh("openssl ts -reply -in r.tsr -text", &out));

    setFault("http500");
    EXPECT_EQ(500, stamp(tsaHeaders(nowMs(), "vornaltesk")).status);

    setFault("delay:600");
    Reply slow = stamp(tsaHeaders(nowMs(), "vornaltesk"));
    // A 600 ms delay only slows the answer, which must still verify.
    EXPECT_GE(slow.seconds, 0.6);
    EXPECT_EQ(0, verify(&out)) << out;
    // With a 200 ms client timeout, the same delay cuts the request off.
    Reply cut = sim().post(kTsaHost, "/timestamp/get", ReadFile(work("q.tsq")), tsaHeaders(nowMs(), "vornaltesk"), 200);
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, cut.curlCode);
}

TEST_F(CloudsimTsa, MalformedRequestGetsRejection)
{
    // Replaces the query file with text that is not DER; stamp sends it unchanged.
    WriteFile(work("q.tsq"), "not a time-stamp request");
    Reply r = stamp(tsaHeaders(nowMs(), "vornaltesk"));
    ASSERT_EQ(200, r.status);
    std::string out;
    ASSERT_EQ(0, sh("openssl ts -reply -in r.tsr -text", &out)) << out;
    EXPECT_NE(out.find("Rejected"), std::string::npos) << out;
    EXPECT_NE(out.find("the data submitted has the wrong format"), std::string::npos) << out;
}
