// cloudsim as a program: help text, start-up contract, reuse of its keys,
// clean stop, TLS identity, command-line faults and bad command lines.
#include "SimSuite.h"

#include <chrono>
#include <csignal>
#include <thread>

using namespace simtest;

// Only the presence of each needle anywhere in the help output is checked, not where it appears;
// the exit status must be 0.
TEST(CloudsimHelp, DocumentsEveryEndpointAndFaultMode)
{
    std::string out;
    ASSERT_EQ(0, RunCommand(cloudsimPath() + " --help", &out));
    for (const char* needle :
         {"/cert/ukey/apply/signature", "/private/ukey/order/applycert", "/cert/ukey/download",
          "/private/ukey/order/download", "/common/ukey/applyukeycert", "/common/ukey/downloadukeycert",
          "/cert/ukey/app/check/cert/validity", "/app/cert/mobileSeal", "/generate-signSid", "/get-sealList",
          "/get/status", "/upload-digest", "/get-signResult", "/finish-sign", "/timestamp/get", "/ocsp",
          "/crl/ca.crl", "/admin/revoke", "/admin/fault", "delay:MS", "http500", "badjson", "notsuccess",
          "badimprint", "badnonce", "badsig", "--revoke", "--fault", "SIGTERM", "hang", "stale", "forgedsigner",
          "delegated", "noeku", "ocsp.pem"})
        EXPECT_NE(out.find(needle), std::string::npos) << needle;
}

TEST(CloudsimCommandLine, RefusesBadArguments)
{
    // Each entry breaks one rule of the command line; "/tmp/x" marks where the state folder path
    // goes.
    const char* cases[] = {
        "--port 0 --hosts a.example",                          // no --dir
        "--dir /tmp/x --hosts a.example",                      // no --port
        "--dir /tmp/x --port 0",                               // no --hosts
        "--dir /tmp/x --port 70000 --hosts a.example",         // port out of range
        "--dir /tmp/x --port 0 --hosts a.example --fault tsa", // fault without mode
        "--dir /tmp/x --port 0 --hosts a.example --fault nosuch=http500",
        "--dir /tmp/x --port 0 --hosts a.example --fault apply=badnonce",  // time-stamp/OCSP only
        "--dir /tmp/x --port 0 --hosts a.example --fault tsa=delay:abc",
        "--dir /tmp/x --port 0 --hosts a.example --fault tsa=stale",       // OCSP/CRL only
        "--dir /tmp/x --port 0 --hosts a.example --fault crl=delegated",   // OCSP only
        "--dir /tmp/x --port 0 --hosts a.example --gw-credentials nocolon",
        "--dir /tmp/x --port 0 --hosts 'a b'",
        "--dir /tmp/x --port 0 --hosts a.example --bogus 1",
        "--dir /tmp/x --port 0 --hosts a.example --revoke xyz",
        "--dir --port 0 --hosts a.example",                    // --dir without its value
    };
    TempDir tmp;
    // args is taken by value so it can be edited. The "/tmp/x" placeholder is swapped for the
    // state path inside the temporary folder, which lets the check after the loop see whether any
    // refused start created that folder.
    for (std::string args : cases) {
        args.replace(args.find("/tmp/x") == std::string::npos ? 0 : args.find("/tmp/x"),
                     args.find("/tmp/x") == std::string::npos ? 0 : 6, tmp.file("state"));
        std::string out;
        // Exit status 2 marks a refused command line, and the output must carry the "cloudsim: "
        // prefix of its error.
        EXPECT_EQ(2, RunCommand(cloudsimPath() + " " + args, &out)) << args;
        EXPECT_NE(out.find("cloudsim: "), std::string::npos) << args << ": " << out;
    }
    // A refused command line leaves nothing behind.
    EXPECT_FALSE(FileExists(tmp.file("state")));

    // An option whose value is missing is named, not taken for the next option.
    std::string out;
    // Here --dir is the last word, so no word follows it. In the call below --dir is followed by
    // another option. Both must be reported the same way.
    EXPECT_EQ(2, RunCommand(cloudsimPath() + " --port 0 --hosts a.example --dir", &out));
    EXPECT_NE(out.find("option --dir needs a value"), std::string::npos) << out;
    EXPECT_EQ(2, RunCommand(cloudsimPath() + " --dir --port 0 --hosts a.example", &out));
    EXPECT_NE(out.find("option --dir needs a value"), std::string::npos) << out;
}

TEST(CloudsimStart, RefusesABusyPortAndAnswersUnreadableRequestsInJson)
{
    TempDir tmp;
    SimServer first;
    ASSERT_TRUE(first.start(tmp.file("one")));
    std::string out;
    // A second process asked for the port the first already holds must exit with status 1 and name
    // that port.
    EXPECT_EQ(1, RunCommand(cloudsimPath() + " --dir '" + tmp.file("two") + "' --port " +
                                std::to_string(first.port()) + " --hosts a.example",
                            &out));
    EXPECT_NE(out.find("port " + std::to_string(first.port()) + ": the port is already in use"), std::string::npos)
        << out;

    // Bodies over the limit and unknown paths: a JSON reason, not an empty body.
    Reply big = first.post(kApiHost, "/cert/ukey/apply/signature", std::string(2 << 20, 'x'));
    EXPECT_EQ(413, big.status);
    EXPECT_EQ(big.body, "{\"code\":413,\"message\":\"request body larger than 1048576 bytes\"}");
    Reply nowhere = first.post(kApiHost, "/no/such/endpoint", "{}");
    EXPECT_EQ(404, nowhere.status);
    EXPECT_EQ(nowhere.body, "{\"code\":404,\"message\":\"no such endpoint\"}");
    // stop returns 0 only when the process exited by itself with status 0.
    EXPECT_EQ(0, first.stop());
}

TEST(CloudsimStart, PrintsOneLineReusesKeysAndStopsCleanly)
{
    TempDir tmp;
    std::string state = tmp.file("state");
    std::string firstCa;
    // Two starts on the same state folder. The first creates the keys and files; the second must
    // find and reuse them, which the copy of ca.pem from round 0 checks.
    for (int round = 0; round < 2; ++round) {
        SimServer sim;
        ASSERT_TRUE(sim.start(state)) << ReadFile(state + "/stderr.log");
        // The start-up line is compared whole, so any extra text on it fails.
        EXPECT_EQ(sim.startLine(), "listening on 127.0.0.1:" + std::to_string(sim.port()));
        for (const char* f : {"ca.pem", "ca-sm2.pem", "tls.pem", "tsa.pem", "admin-token", "cloudsim.log"})
            EXPECT_TRUE(FileExists(sim.file(f))) << f;
        if (round == 0) firstCa = ReadFile(sim.file("ca.pem"));
        else EXPECT_EQ(firstCa, ReadFile(sim.file("ca.pem"))) << "the CA must be reused on a later start";
        // Stopped here so its exit status is checked. The destructor at the end of the round would
        // also stop it, but without any check.
        EXPECT_EQ(0, sim.stop());
    }
    // Other host names: a new TLS certificate for them, from the same CA.
    SimServer sim;
    std::string oldTls = ReadFile(state + "/tls.pem");
    // This --hosts comes after the harness's own --hosts list. The failure for kApiHost below
    // shows that the later option is the one used.
    ASSERT_TRUE(sim.start(state, {"--hosts", "renamed.zirsim.com"}));
    EXPECT_EQ(firstCa, ReadFile(sim.file("ca.pem")));
    // The TLS certificate changes while ca.pem stays the same, so the new certificate comes from
    // the reused CA.
    EXPECT_NE(oldTls, ReadFile(sim.file("tls.pem")));
    EXPECT_EQ(CURLE_OK, sim.post("renamed.zirsim.com", "/private/ukey/order/download", "{}").curlCode);
    // kApiHost is no longer among the certificate's names, so curl's host check fails even though
    // the connection reaches the same server.
    EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, sim.post(kApiHost, "/private/ukey/order/download", "{}").curlCode);
    // SIGINT stops it as cleanly as SIGTERM.
    EXPECT_EQ(0, sim.stop(SIGINT));
}

// Adds nothing of its own; it only gives these tests the suite-wide simulator of SimSuite.
class CloudsimTls : public SimSuite {};

TEST_F(CloudsimTls, CertificateNamesTheGivenHostsAndChainsToCa)
{
    std::string out;
    // openssl verify exits 0 only when tls.pem chains to ca.pem.
    EXPECT_EQ(0, sh("openssl verify -CAfile '" + sim().file("ca.pem") + "' '" + sim().file("tls.pem") + "'", &out)) << out;
    EXPECT_EQ(0, sh("openssl x509 -in '" + sim().file("tls.pem") + "' -noout -ext subjectAltName", &out));
    // All three names that the harness passes with --hosts must appear in the subjectAltName text.
    for (const char* h : {kApiHost, kGwHost, kTsaHost}) EXPECT_NE(out.find(h), std::string::npos) << h;

    // A name that is not in the certificate fails the TLS host check.
    Reply wrongName = sim().post("other.zirsim.com", "/private/ukey/order/download", "{}");
    // The loopback mapping still reaches the simulator, so this failure comes only from the name
    // check.
    EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, wrongName.curlCode);
    Reply ok = sim().post(kApiHost, "/private/ukey/order/download", "{}");
    EXPECT_EQ(CURLE_OK, ok.curlCode);

    // A client that trusts another CA refuses the server.
    ASSERT_EQ(0, sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout o.key -subj /CN=other -days 1 -out other.pem", &out));
    // Runs in the scratch folder, where other.pem was written. --connect-to with empty host and
    // port fields sends any host to the simulator's loopback port. curl must fail because the
    // server's certificate does not chain to that other CA.
    std::string cmd = "curl -s -o /dev/null --cacert other.pem --connect-to ::127.0.0.1:" +
                      std::to_string(sim().port()) + " https://" + kApiHost + "/ocsp";
    EXPECT_NE(0, sh(cmd, &out));
}

TEST(CloudsimFlags, CommandLineFaultsAndRevocationsApply)
{
    TempDir tmp;
    SimServer sim;
    // The faults and a revocation are given on the command line, with the revocation serial in
    // mixed case and split by colons.
    ASSERT_TRUE(sim.start(tmp.file("state"), {"--fault", "download=http500", "--fault", "crl=badjson",
                                               "--revoke", "0A:1b:2C", "--fault", "tsa=delay:20000"}));
    EXPECT_EQ(500, sim.post(kApiHost, "/cert/ukey/download?deviceId=x", "").status);
    Reply crl = sim.getPlain("/crl/ca.crl");
    EXPECT_EQ(200, crl.status);
    // The CRL fault still answers 200, but with a body whose text includes "not DER".
    EXPECT_NE(crl.body.find("not DER"), std::string::npos);
    EXPECT_NE(std::string::npos, ReadFile(sim.file("cloudsim.log")).find("fault: http500"));
    // "A1B2C" is part of "0A1B2C", so this match holds whether or not revoked.txt keeps the
    // leading zero.
    EXPECT_NE(std::string::npos, ReadFile(sim.file("revoked.txt")).find("A1B2C"));

    // SIGTERM is not held up by a request that is waiting out a delay.
    std::thread slow([&] { sim.post(kTsaHost, "/timestamp/get", "", {}, 30000); });
    // Gives the delayed request time to reach the server, so the stop really meets a request that
    // is waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, sim.stop());
    // Well under the 20 s delay, so the stop did not wait for the request. The join then waits for
    // that request to end.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    slow.join();

    // The revocation outlives the process: the next start's CRL still lists it.
    SimServer again;
    // The same state folder, this time without --revoke, so any listing must come from what the
    // earlier run kept.
    ASSERT_TRUE(again.start(tmp.file("state")));
    WriteFile(tmp.file("ca.crl"), again.getPlain("/crl/ca.crl").body);
    std::string out;
    // openssl crl exits 0 only if the body parses as DER; the search expects the serial to appear
    // as 0A1B2C in its text.
    ASSERT_EQ(0, RunCommand("openssl crl -inform DER -in " + tmp.file("ca.crl") + " -noout -text", &out)) << out;
    EXPECT_NE(out.find("0A1B2C"), std::string::npos) << out;
    EXPECT_EQ(0, again.stop());
}
