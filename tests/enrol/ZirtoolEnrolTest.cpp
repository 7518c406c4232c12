// The zirtool enrol commands as a user types them: each command is one zirtool
// process under umockdev-run with a fake USB device for the software token,
// against the cloud simulator. Results are checked with the openssl command
// line and with zirtool's own read commands.
#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <cstdio>
#include <memory>

#include "core/CBase64.h"
#include "core/OsslPtr.h"
#include "softskf/usb/UsbDescription.h"
#include "support/CloudSim.h"
#include "support/TempDir.h"
#include "tokenapi/Envelope.h"

namespace {

// Serial of the software token FreshToken creates; enrol-p10 reports it as the device.
const char kSerial[] = "ZIRTOOLENR1";
// PIN that every command in these tests passes to the token.
const char kPin[] = "36925814";


// State shared by all tests in the process: a temporary directory for the token store, logs and
// files, and the cloud simulator.
struct World {
    TempDir dir;
    std::unique_ptr<testsupport::CloudSim> sim;
};
// Created in Env::SetUp and deleted in TearDown; F and the fixture dereference it, so they work
// only between the two.
World* g_world = nullptr;

class Env : public testing::Environment {
public:
    void SetUp() override
    {
        g_world = new World;
        // Overwrite flag 1; processes started through popen inherit the environment, so zirtool
        // and the software-token CLI share this store.
        setenv("ZIR_SOFTSKF_DIR", g_world->dir.file("store").c_str(), 1);
        setenv("ZIR_SKF_LIBRARY", SOFTSKF_LIBRARY_FILE, 1);
        setenv("ZIR_SETTLE_MS", "0", 1);
        // A log file already named in the environment is kept; otherwise logs go into the
        // temporary directory.
        if (!std::getenv("ZIR_LOG_FILE"))
            setenv("ZIR_LOG_FILE", g_world->dir.file("zir.log").c_str(), 1);
        // The device description umockdev-run replays, so zirtool sees a USB device for the
        // software token.
        WriteFile(g_world->dir.file("token.umockdev"), softskf::UsbDescription(2, 3, softskf::kSkfProduct));
        g_world->sim = std::make_unique<testsupport::CloudSim>();
        // Settings are pointed only at a running simulator; if it failed, each test's SetUp
        // reports its error.
        if (g_world->sim->ok())
            g_world->sim->pointSettings();  // the environment every zirtool run inherits
    }
    void TearDown() override
    {
        // Destroying World stops the simulator and removes the temporary directory.
        delete g_world;
        g_world = nullptr;
    }
};
// Registered during static initialisation; gtest owns the Env and calls SetUp once before any
// test.
const auto* const g_env = testing::AddGlobalTestEnvironment(new Env);

// Single-quotes a word for the shell, so paths with spaces stay one argument.
std::string Q(const std::string& s) { return "'" + s + "'"; }
std::string F(const std::string& name) { return g_world->dir.file(name); }

// rc stays -1 when popen fails or the child did not exit normally.
struct Result {
    int rc = -1;
    std::string out, err;
};

// One shell command; standard output and error apart. `input` goes to its
// standard input.
Result Shell(const std::string& command, const std::string& input = "")
{
    // Each call overwrites stdin.txt and stderr.txt, so the result of one Shell call must be read
    // before the next.
    Result r;
    WriteFile(F("stdin.txt"), input);
    const std::string err = F("stderr.txt");
    FILE* p = popen((command + " < " + Q(F("stdin.txt")) + " 2> " + Q(err)).c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    // Standard output is read from the pipe until end of file.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int status = pclose(p);
    // A child killed by a signal has no exit status and is reported as -1.
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // stderr is read only after pclose, when the child has finished writing it.
    r.err = ReadFile(err);
    return r;
}

// zirtool as the user types it, on the fake USB device of the software token.
Result Zirtool(const std::string& args, const std::string& input = "")
{
    // umockdev-run with --device makes the recorded USB device visible to the zirtool process it
    // starts.
    return Shell(std::string(UMOCKDEV_RUN) + " --device " + Q(F("token.umockdev")) + " -- " + ZIRTOOL_BIN + " " +
                     args,
                 input);
}

Result Openssl(const std::string& args) { return Shell(std::string(OPENSSL_CLI) + " " + args); }

class ZirtoolEnrol : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_world->sim && g_world->sim->ok()) << g_world->sim->error();
        // The simulator lives across tests and one test sets the "apply" fault to "notsuccess", so
        // each test starts with it cleared.
        g_world->sim->setFault("apply", "none");
    }
    // A token without containers, the only one plugged.
    void FreshToken()
    {
        const std::string cli = std::string(SOFTSKF_CLI) + " ";
        Shell(cli + "delete --serial " + kSerial);
        Result r = Shell(cli + "init --serial " + kSerial);
        ASSERT_EQ(r.rc, 0) << r.out << r.err;
    }
    std::string Ca() const { return g_world->sim->caFile(); }
    std::string SimFile(const std::string& n) const { return g_world->sim->file(n); }
};

TEST_F(ZirtoolEnrol, EveryCommandHasHelpAndRefusesMissingArguments)
{
    // Help and usage are run without umockdev, so they need no token.
    for (const char* command : {"enrol-rsa", "enrol-pair", "enrol-gw", "enrol-install", "enrol-p10", "enrol-import"}) {
        SCOPED_TRACE(command);
        Result help = Shell(std::string(ZIRTOOL_BIN) + " " + command + " --help");
        EXPECT_EQ(help.rc, 0);
        // rfind at position 0 is a prefix test: help text must start with "usage: zirtool
        // <command> ".
        EXPECT_EQ(help.out.rfind(std::string("usage: zirtool ") + command + " ", 0), 0u) << help.out;
        Result bare = Shell(std::string(ZIRTOOL_BIN) + " " + command);
        // Exit 2 marks a usage error, with a "needs --" message on standard error.
        EXPECT_EQ(bare.rc, 2) << bare.out << bare.err;
        EXPECT_NE(bare.err.find("needs --"), std::string::npos) << bare.err;
    }
}

TEST_F(ZirtoolEnrol, Sm2PairIsIssuedInstalledAndSigns)
{
    FreshToken();
    // The PIN from standard input, so it does not show in the process list.
    Result r = Zirtool("enrol-pair --name 'Li Si' --doc-id 220 --order-id zt-1 --unit Sales --pin -", std::string(kPin) + "\n");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    // The SM2 pair goes into the container CntSM2256.
    EXPECT_NE(r.out.find("certificate installed; containers now: CntSM2256"), std::string::npos) << r.out;

    ASSERT_EQ(Zirtool("cert-export --out " + Q(F("pair-sign.der"))).rc, 0);
    // The exported DER is turned into PEM for the openssl verify call.
    ASSERT_EQ(Openssl("x509 -inform DER -in " + Q(F("pair-sign.der")) + " -out " + Q(F("pair-sign.pem"))).rc, 0);
    // The distinguishing ID tells openssl which SM2 user ID to check with; the SM2 CA certificate
    // is offered as an untrusted intermediate up to the root.
    r = Openssl("verify -vfyopt distid:1234567812345678 -CAfile " + Q(Ca()) + " -untrusted " + Q(SimFile("ca-sm2.pem")) +
                " " + Q(F("pair-sign.pem")));
    EXPECT_EQ(r.rc, 0) << r.out << r.err;

    WriteFile(F("msg.txt"), "signed after enrolment\n");
    r = Zirtool("sign --kind seal --in " + Q(F("msg.txt")) + " --out " + Q(F("msg.sig")) + " --pin " + kPin);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    // The signature is checked against the public key of the issued certificate, with SM3 and the
    // same distinguishing ID.
    ASSERT_EQ(Openssl("x509 -in " + Q(F("pair-sign.pem")) + " -pubkey -noout -out " + Q(F("pair.pub"))).rc, 0);
    r = Openssl("dgst -sm3 -verify " + Q(F("pair.pub")) + " -sigopt distid:1234567812345678 -signature " +
                Q(F("msg.sig")) + " " + Q(F("msg.txt")));
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
}

TEST_F(ZirtoolEnrol, RsaRequestNowInstallLaterThenASecondOne)
{
    FreshToken();
    // --no-install only requests: the JSON shows requested true, installed false, and the new key
    // pair in CntRSA2048_0.
    Result r = Zirtool(std::string("--json enrol-rsa --name 'Wang Wu' --doc-id 330 --order-id zt-2 --validity 12 "
                                   "--no-install --pin ") + kPin);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "{\"ok\":true,\"code\":0,\"error\":\"\",\"message\":\"certificate requested\",\"requested\":true,\"installed\":false,\"containers\":[\"CntRSA2048_0\"]}\n");
    // Installing by order id in a later process puts the certificate into the same container.
    r = Zirtool(std::string("--json enrol-install --order-id zt-2 --pin ") + kPin);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "{\"ok\":true,\"code\":0,\"error\":\"\",\"message\":\"certificate installed\",\"installed\":\"certificate\",\"containers\":[\"CntRSA2048_0\"]}\n");
    // A later session: the certificate is read first, so the new key pair
    // goes into the next free container.
    r = Zirtool(std::string("--json enrol-rsa --name 'Wang Wu' --doc-id 330 --order-id zt-3 --pin ") + kPin);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    // The second key pair goes into CntRSA2048_1, the "opened by a read: first free" case of
    // RsaContainerName, since _0 is taken.
    EXPECT_EQ(r.out,
              "{\"ok\":true,\"code\":0,\"error\":\"\",\"message\":\"certificate requested and installed\",\"requested\":true,\"installed\":true,\"containers\":[\"CntRSA2048_0\",\"CntRSA2048_1\"]}\n");

    ASSERT_EQ(Zirtool("cert-export --out " + Q(F("rsa.der"))).rc, 0);
    ASSERT_EQ(Openssl("x509 -inform DER -in " + Q(F("rsa.der")) + " -out " + Q(F("rsa.pem"))).rc, 0);
    r = Openssl("verify -CAfile " + Q(Ca()) + " " + Q(F("rsa.pem")));
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    WriteFile(F("doc.txt"), "document");
    // A PKCS#7 signature that openssl cms must verify under the simulator's root.
    r = Zirtool("sign --kind p7 --in " + Q(F("doc.txt")) + " --out " + Q(F("doc.p7")) + " --pin " + kPin);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    r = Openssl("cms -verify -binary -purpose any -inform DER -in " + Q(F("doc.p7")) + " -CAfile " + Q(Ca()) +
                " -out /dev/null");
    EXPECT_EQ(r.rc, 0) << r.out << r.err;

    // The service refuses: the failing step and the library's text, exit 1.
    ASSERT_TRUE(g_world->sim->setFault("apply", "notsuccess"));
    r = Zirtool(std::string("--json enrol-rsa --name 'Wang Wu' --doc-id 330 --order-id zt-4 --pin ") + kPin);
    EXPECT_EQ(r.rc, 1);
    // A refused application exits 1 with code 35, the failing step, and the library's error text.
    EXPECT_EQ(r.out, "{\"ok\":false,\"code\":35,\"step\":\"certificate request\",\"error\":\"调用公有云证书申请接口失败\",\"message\":\"the certificate service refused the application\"}\n");
    r = Zirtool("containers");
    // The refused request leaves no new container behind.
    EXPECT_EQ(r.out, "CntRSA2048_0\nCntRSA2048_1\n");
    // A wrong PIN exits 1 with "PIN not verified" on standard error.
    r = Zirtool("enrol-rsa --name 'Wang Wu' --doc-id 330 --pin 000000");
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("PIN not verified"), std::string::npos) << r.err;
}

TEST_F(ZirtoolEnrol, GatewayRequestIsInstalled)
{
    FreshToken();
    Result r = Zirtool(std::string("enrol-gw --name 'Zhao Liu' --doc-id 440 --order-id zt-5 --contact 13800000000 "
                                   "--ukey-order-cert-id u-5 --ca-type RSA --pin ") + kPin);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    ASSERT_EQ(Zirtool("cert-export --out " + Q(F("gw.der"))).rc, 0);
    r = Openssl("x509 -inform DER -in " + Q(F("gw.der")) + " -noout -subject");
    // Subject entries come back as CN, O, C, with CN made from name@doc-id.
    EXPECT_EQ(r.out, "subject=CN = Zhao Liu@440, O = Zhao Liu, C = CN\n");
}

TEST_F(ZirtoolEnrol, RequestsToSendElsewhereAndCertificateFilesFromThere)
{
    FreshToken();
    // RSA: request out, certificate from another CA (here openssl) in.
    Result r = Zirtool(std::string("enrol-p10 --name 'Qian Qi' --doc-id 550 --out ") + Q(F("rsa-req.der")) + " --pin " +
                       kPin);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("device:    ") + kSerial), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("container: CntRSA2048_0"), std::string::npos) << r.out;
    // The comparison with false requires the Base64 of the written file to appear in the output.
    EXPECT_EQ(r.out.find(CBase64::Encode(ReadFile(F("rsa-req.der")))) == std::string::npos, false)
        << "the Base64 request printed is the one written";
    // Checks the request's signature with its own public key.
    r = Openssl("req -inform DER -in " + Q(F("rsa-req.der")) + " -verify -noout");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    // openssl, standing in for another CA, issues the certificate from the simulator's CA key.
    r = Openssl("x509 -req -inform DER -in " + Q(F("rsa-req.der")) + " -CA " + Q(Ca()) + " -CAkey " +
                Q(SimFile("ca-key.pem")) + " -days 30 -out " + Q(F("rsa-issued.pem")));
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    // Importing the file installs it into CntRSA2048_0, the container the request was made in.
    r = Zirtool(std::string("--json enrol-import --cert ") + Q(F("rsa-issued.pem")) + " --pin " + kPin);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "{\"ok\":true,\"code\":0,\"error\":\"\",\"message\":\"certificate installed\",\"installed\":\"certificate\",\"containers\":[\"CntRSA2048_0\"]}\n");

    // SM2: request out, a signing certificate from the simulator's SM2 CA and
    // an encryption key pair (certificate + envelope) in.
    FreshToken();
    r = Zirtool(std::string("--json enrol-p10 --kind sm2 --name 'Sun Ba' --org Acme --out ") + Q(F("sm2-req.der")) +
                " --pin " + kPin);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    // Only the prefix is fixed, since the request itself follows in the JSON.
    EXPECT_EQ(r.out.rfind(std::string("{\"ok\":true,\"code\":0,\"error\":\"\",\"message\":\"certificate request made\",\"device\":\"") + kSerial + "\",\"container\":\"CntSM2256\",", 0),
              0u)
        << r.out;
    // SM2 issuance needs the distinguishing ID both for checking the request and for signing with
    // SM3.
    r = Openssl("x509 -req -inform DER -in " + Q(F("sm2-req.der")) + " -vfyopt distid:1234567812345678 -CA " +
                Q(SimFile("ca-sm2.pem")) + " -CAkey " + Q(SimFile("ca-sm2-key.pem")) +
                " -sm3 -sigopt distid:1234567812345678 -days 30 -out " + Q(F("sm2-issued.pem")));
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    // The encryption key pair is made outside the token; the token receives it only through the
    // envelope.
    ASSERT_EQ(Openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out " + Q(F("enc.key"))).rc, 0);
    r = Openssl("req -new -x509 -key " + Q(F("enc.key")) + " -sm3 -subj /CN=enc -days 30 -out " + Q(F("enc.pem")));
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    ASSERT_EQ(Openssl("x509 -in " + Q(F("sm2-issued.pem")) + " -pubkey -noout -out " + Q(F("sm2.pub"))).rc, 0);
    // The token's signing public key, taken from the issued certificate, and the encryption
    // private key are read for building the envelope.
    BioPtr pubBio(BIO_new_file(F("sm2.pub").c_str(), "r")), keyBio(BIO_new_file(F("enc.key").c_str(), "r"));
    EvpPkeyPtr tokenKey(PEM_read_bio_PUBKEY(pubBio.get(), nullptr, nullptr, nullptr));
    EvpPkeyPtr encKey(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(tokenKey && encKey);
    WriteFile(F("envelope.bin"), MakeEnvelopedKeyBlob(tokenKey.get(), encKey.get()));
    r = Zirtool("enrol-import --cert " + Q(F("sm2-issued.pem")) + " --enc-cert " + Q(F("enc.pem")) + " --envelope " +
                Q(F("envelope.bin")) + " --sm2 --pin " + kPin);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;

    ASSERT_EQ(Zirtool("cert-export --enc --out " + Q(F("enc-back.der"))).rc, 0);
    ASSERT_EQ(Openssl("x509 -in " + Q(F("enc.pem")) + " -outform DER -out " + Q(F("enc.der"))).rc, 0);
    // The encryption certificate read back from the token must equal the imported one byte for
    // byte in DER.
    EXPECT_EQ(ReadFile(F("enc-back.der")), ReadFile(F("enc.der")));
    WriteFile(F("secret.txt"), "for the new encryption key");
    // Encrypting to the encryption certificate and decrypting on the token shows the enveloped
    // private key was installed.
    ASSERT_EQ(Openssl("pkeyutl -encrypt -certin -inkey " + Q(F("enc.pem")) + " -in " + Q(F("secret.txt")) + " -out " +
                      Q(F("secret.sm2")))
                  .rc,
              0);
    r = Zirtool("decrypt --in " + Q(F("secret.sm2")) + " --out " + Q(F("secret.out")) + " --pin " + kPin);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(F("secret.out")), "for the new encryption key");
}

} // namespace
