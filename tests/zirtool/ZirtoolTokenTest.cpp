// zirtool on tokens, as a user types it: every run is one zirtool process
// under umockdev-run with the fake USB devices of two software tokens (SM2
// with an encryption pair, RSA with an encryption pair and its own
// administrator PIN), selected with --device. Outputs are checked with the
// openssl command line and the software token's own PIN counters.
#include <gtest/gtest.h>

#include <pty.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <memory>

#include "tests/support/CloudSim.h"
#include "tests/zirtool/Run.h"

using namespace zttest;

namespace {

const char kSm2[] = "ZTSM2";
const char kRsa[] = "ZTRSA";
const char kPin[] = "36925814";
const char kRsaAdminPin[] = "11223344";

struct World {
    TempDir dir;
    std::string env;  // the settings every run gets
};
World* g_world = nullptr;

std::string F(const std::string& name) { return g_world->dir.file(name); }

Result Softskf(const std::string& args) { return Shell(g_world->dir, std::string(SOFTSKF_CLI) + " " + args + " --dir " + Q(F("store"))); }

class Env : public testing::Environment {
public:
    void SetUp() override
    {
        g_world = new World;
        g_world->env = "ZIR_SOFTSKF_DIR=" + Q(F("store")) + " ZIR_SKF_LIBRARY=" + Q(SOFTSKF_LIB) +
                       " ZIR_SETTLE_MS=0 ZIR_LOG_FILE=" + Q(F("zir.log")) + " ";
        Softskf("make-test-token --serial " + std::string(kSm2) + " --type sm2 --with-enc --cn 'SM2 User' --enc-cert-out " +
                Q(F("sm2-enc.pem")));
        Softskf("make-test-token --serial " + std::string(kRsa) + " --type rsa --with-enc --cn 'RSA User' --admin-pin " +
                kRsaAdminPin + " --enc-cert-out " + Q(F("rsa-enc.pem")));
        Softskf("usb-device --serial " + std::string(kSm2) + " --port 2 --out " + Q(F("sm2.umockdev")));
        Softskf("usb-device --serial " + std::string(kRsa) + " --port 3 --out " + Q(F("rsa.umockdev")));
        WriteFile(F("doc.txt"), "a document to sign\n");
    }
    void TearDown() override
    {
        delete g_world;
        g_world = nullptr;
    }
};
const auto* const g_env = testing::AddGlobalTestEnvironment(new Env);

std::string ZirtoolCommand(const std::string& args, const std::string& extraEnv = "", bool usb = true)
{
    const std::string devices = usb ? std::string(UMOCKDEV_RUN) + " --device " + Q(F("sm2.umockdev")) + " --device " +
                                          Q(F("rsa.umockdev")) + " -- "
                                    : "";
    return "env " + g_world->env + extraEnv + " " + devices + ZIRTOOL_BIN + " " + args;
}

Result Z(const std::string& args, const std::string& input = "", const std::string& extraEnv = "", bool usb = true)
{
    return Shell(g_world->dir, ZirtoolCommand(args, extraEnv, usb), input);
}

Result Openssl(const std::string& args) { return Shell(g_world->dir, "openssl " + args); }

// The user PIN's tries left, as the software token keeps them.
int Tries(const char* serial)
{
    Result r = Softskf(std::string("pin-info --serial ") + serial);
    size_t user = r.out.find("\tuser\t");
    size_t at = r.out.find("remaining=", user);
    return user == std::string::npos || at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + 10);
}

void Reset(const char* serial, const char* adminPin = "47104710")
{
    ASSERT_EQ(Softskf(std::string("unblock --serial ") + serial + " --admin-pin " + adminPin + " --new-pin " + kPin).rc, 0);
}

// Argument mistakes are found before the token is touched (or, for a key of
// the wrong kind, after its certificate is read, before the PIN): no PIN try
// is ever used, and --json gives one object on standard output.
TEST(ZirtoolToken, ArgumentErrorsUseNoPinTry)
{
    const std::string doc = Q(F("doc.txt")), out = " --out " + Q(F("out.bin"));
    const std::string sm2 = std::string(" --device ") + kSm2, rsa = std::string(" --device ") + kRsa;
    struct Case {
        std::string args;
        std::string input;
        int rc;
        int code;
    } cases[] = {
        {"sign --kind bogus --in " + doc + out + " --pin 000000" + sm2, "", 2, 910},
        {"sign --kind seal --in " + Q(F("missing")) + out + " --pin 000000" + sm2, "", 1, 911},
        {"sign --kind seal --in " + doc + " --out /no/such/dir/x --pin 000000" + sm2, "", 1, 912},
        {"sign --kind sm2-digest --in " + doc + out + " --pin 000000" + sm2, "", 2, 910},
        {"sign --kind p7 --in " + doc + out + " --pin 000000" + sm2, "", 1, 916},
        {"sign --kind seal --in " + doc + out + " --pin 000000" + rsa, "", 1, 916},
        {"sign --kind seal --in " + doc + out + sm2 + " --pin", "", 2, 910},
        {"sign --kind seal --in " + doc + out + sm2, "", 2, 910},
        {"sign --kind seal --in " + doc + out + " --pin -" + sm2, "", 2, 910},
        {"sign --kind digest --in " + doc + out + " --pin 000000" + rsa, "", 2, 910},
        {"sign --kind seal --in " + doc + out + " --pin 000000 --bogus" + sm2, "", 2, 910},
        {"decrypt --raw-sm2 --in " + doc + out + " --pin 000000" + rsa, "", 1, 916},
        {"verify-pin --pin 000000 --device NOPE", "", 1, 31},
        {"change-pin --old 000000 --new 123" + sm2, "", 2, 910},
        {"unblock-pin --new 24681357" + sm2, "", 2, 910},
        {"seal-import --file " + doc + " --name " + std::string(40, 'n') + " --pin 000000" + sm2, "", 2, 910},
        {"enrol-rsa --name N --doc-id D --validity 36 --pin 000000" + sm2, "", 2, 910},
    };
    const int sm2Before = Tries(kSm2), rsaBefore = Tries(kRsa);
    ASSERT_GT(sm2Before, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result text = Z(c.args, c.input);
        EXPECT_EQ(text.rc, c.rc) << text.err;
        EXPECT_EQ(Lines(text.err), 1u) << text.err;
        if (c.rc == 1) {  // a usage error points at --help instead
            EXPECT_NE(text.err.find("code " + std::to_string(c.code)), std::string::npos) << text.err;
        }
        Result json = Z("--json " + c.args, c.input);
        rapidjson::Document d;
        ASSERT_TRUE(OneJsonAnswer(json.out, d)) << json.out << json.err;
        EXPECT_FALSE(d["ok"].GetBool());
        EXPECT_EQ(d["code"].GetInt(), c.code);
        EXPECT_FALSE(Str(d, "message").empty());
        EXPECT_EQ(Tries(kSm2), sm2Before);
        EXPECT_EQ(Tries(kRsa), rsaBefore);
    }
}

// Failures past the arguments: the library's text, the code and the English
// beside it, in text and in JSON.
TEST(ZirtoolToken, FailuresCarryTheLibrarysTextACodeAndEnglish)
{
    const std::string sm2 = std::string(" --device ") + kSm2;
    struct Case {
        std::string args;
        std::string env;
        bool usb;
        int code;
        std::string library;  // the library's text ("" when it is zirtool's own failure)
        std::string english;
    } cases[] = {
        {"verify-pin --pin 000000" + sm2, "", true, 20, "密码不正确", "wrong PIN, "},
        {"seal-export --name nosuch --out " + Q(F("x.png")) + sm2, "", true, 18, "获取文件信息失败", "no seal named nosuch"},
        {"list", "ZIR_SKF_LIBRARY=/nonexistent/libskf.so", true, 914, "",
         "the SKF library cannot be loaded: /nonexistent/libskf.so"},
        {"cert-info", "", false, 901, "无法识别到UKey", "no token present"},
        {"verify --sig " + Q(F("doc.txt")), "", false, 913, "", "neither a PKCS#7 nor an SM2 signed message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result text = Z(c.args, "", c.env, c.usb);
        EXPECT_EQ(text.rc, 1);
        EXPECT_NE(text.err.find(c.library), std::string::npos) << text.err;
        EXPECT_NE(text.err.find(c.english), std::string::npos) << text.err;
        EXPECT_NE(text.err.find("code " + std::to_string(c.code) + ")"), std::string::npos) << text.err;
        Result json = Z("--json " + c.args, "", c.env, c.usb);
        rapidjson::Document d;
        ASSERT_TRUE(OneJsonAnswer(json.out, d)) << json.out;
        EXPECT_EQ(d["code"].GetInt(), c.code);
        EXPECT_EQ(Str(d, "error"), c.library);
        EXPECT_NE(Str(d, "message").find(c.english), std::string::npos) << json.out;
    }
    // The PIN's state: JSON has the tries left; a locked PIN says so.
    Result wrong = Z("--json verify-pin --pin 000000" + sm2);
    rapidjson::Document d;
    ASSERT_TRUE(OneJsonAnswer(wrong.out, d)) << wrong.out;
    EXPECT_EQ(d["triesLeft"].GetInt(), Tries(kSm2));
    EXPECT_FALSE(d["locked"].GetBool());
    for (int i = 0; i < 10 && Tries(kSm2) > 0; ++i)
        Z("verify-pin --pin 000000" + sm2);
    ASSERT_EQ(Tries(kSm2), 0);
    Result locked = Z("--json verify-pin --pin " + std::string(kPin) + sm2);
    ASSERT_TRUE(OneJsonAnswer(locked.out, d)) << locked.out;
    EXPECT_TRUE(d["locked"].GetBool());
    EXPECT_NE(Str(d, "message").find("the PIN is locked"), std::string::npos) << locked.out;
    Result list = Z("list");
    EXPECT_NE(list.out.find(std::string(kSm2) + "  type 0 (SKF)  library libEsZIRMidware.dylib  user PIN: LOCKED"),
              std::string::npos)
        << list.out;
    Reset(kSm2);
}

// "--pin -" reads one line of standard input; with no --pin on a terminal
// zirtool asks without echo (a pseudo-terminal stands in for the user).
TEST(ZirtoolToken, PinFromStandardInputOrAPromptWithoutEcho)
{
    Result piped = Z(std::string("verify-pin --pin - --device ") + kSm2, std::string(kPin) + "\n");
    EXPECT_EQ(piped.rc, 0) << piped.err;
    EXPECT_EQ(piped.out, "PIN verified\n");
    // Two PINs from two lines, in option order.
    Result two = Z(std::string("change-pin --old - --new - --device ") + kSm2, std::string(kPin) + "\n24681357\n");
    EXPECT_EQ(two.rc, 0) << two.err;
    EXPECT_EQ(Z(std::string("verify-pin --pin 24681357 --device ") + kSm2).rc, 0);
    Reset(kSm2);

    int master = -1;
    const std::string command = ZirtoolCommand(std::string("verify-pin --device ") + kSm2);
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buf[256];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            seen.append(buf, static_cast<size_t>(n));
        }
        if (!answered && seen.find("User PIN: ") != std::string::npos) {
            const std::string line = std::string(kPin) + "\n";
            ASSERT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
            answered = true;
        }
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);  // it never got its answer
            waitpid(pid, &status, 0);
        }
    }
    close(master);
    EXPECT_TRUE(answered) << seen;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_NE(seen.find("PIN verified"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(kPin), std::string::npos) << "the PIN was echoed: " << seen;
}

// On an SM2 token: decryption of what openssl encrypted to the encryption
// certificate, signed messages over data and over a digest, a seal signature
// that openssl verifies.
TEST(ZirtoolToken, Sm2DecryptionAndDigestSigning)
{
    const std::string sm2 = std::string(" --device ") + kSm2 + " --pin " + kPin;
    WriteFile(F("secret.txt"), "for the SM2 encryption key");
    ASSERT_EQ(Openssl("pkeyutl -encrypt -certin -inkey " + Q(F("sm2-enc.pem")) + " -in " + Q(F("secret.txt")) + " -out " +
                      Q(F("secret.sm2")))
                  .rc,
              0);
    Result r = Z("decrypt --in " + Q(F("secret.sm2")) + " --out " + Q(F("secret.out")) + sm2);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(ReadFile(F("secret.out")), "for the SM2 encryption key");

    rapidjson::Document d;
    r = Z("--json sign --kind digest --in " + Q(F("doc.txt")) + " --out " + Q(F("doc.sm2m")) + sm2);
    ASSERT_TRUE(OneJsonAnswer(r.out, d)) << r.out << r.err;
    EXPECT_EQ(Str(d, "format"), "sm2-message");
    EXPECT_FALSE(d["timeStamp"].GetBool());
    r = Z("verify --sig " + Q(F("doc.sm2m")) + " --data " + Q(F("doc.txt")));
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("signer: /CN=SM2 User"), std::string::npos) << r.out;
    WriteFile(F("other.txt"), "another document\n");
    r = Z("verify --sig " + Q(F("doc.sm2m")) + " --data " + Q(F("other.txt")));
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("signature NOT valid"), std::string::npos) << r.err;

    ASSERT_EQ(Openssl("dgst -sm3 -binary -out " + Q(F("doc.sm3")) + " " + Q(F("doc.txt"))).rc, 0);
    r = Z("sign --kind sm2-digest --in " + Q(F("doc.sm3")) + " --out " + Q(F("digest.sm2m")) + sm2);
    ASSERT_EQ(r.rc, 0) << r.err;
    r = Z("verify --sig " + Q(F("digest.sm2m")) + " --digest " + Q(F("doc.sm3")) + " --cert-out " + Q(F("signer.der")));
    EXPECT_EQ(r.rc, 0) << r.err;

    r = Z("sign --kind seal --in " + Q(F("doc.txt")) + " --out " + Q(F("doc.sig")) + sm2);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("time-stamp: none"), std::string::npos) << r.out;
    ASSERT_EQ(Openssl("x509 -inform DER -in " + Q(F("signer.der")) + " -pubkey -noout -out " + Q(F("sm2.pub"))).rc, 0);
    r = Openssl("dgst -sm3 -verify " + Q(F("sm2.pub")) + " -sigopt distid:1234567812345678 -signature " + Q(F("doc.sig")) +
                " " + Q(F("doc.txt")));
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
}

// On an RSA token: a PKCS#7 says whether a time-stamp was added (the
// simulator's time-stamp service, then none); encryption to the PEM
// encryption certificate decrypts on the token.
TEST(ZirtoolToken, RsaSignaturesSayWhetherTheyCarryATimeStamp)
{
    testsupport::CloudSim sim;
    ASSERT_TRUE(sim.ok()) << sim.error();
    sim.pointSettings();  // the settings every zirtool run inherits
    const std::string rsa = std::string(" --device ") + kRsa + " --pin " + kPin;
    rapidjson::Document d;
    Result r = Z("--json sign --kind p7 --in " + Q(F("doc.txt")) + " --out " + Q(F("doc.p7")) + rsa);
    ASSERT_TRUE(OneJsonAnswer(r.out, d)) << r.out << r.err;
    EXPECT_EQ(Str(d, "format"), "pkcs7");
    EXPECT_TRUE(d["timeStamp"].GetBool()) << r.out;
    r = Openssl("cms -verify -binary -noverify -inform DER -in " + Q(F("doc.p7")) + " -out /dev/null");
    EXPECT_EQ(r.rc, 0) << r.err;
    r = Z("verify --sig " + Q(F("doc.p7")));
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("time-stamp: present"), std::string::npos) << r.out;

    r = Z("sign --kind p7-detached --in " + Q(F("doc.txt")) + " --out " + Q(F("doc-d.p7")) + rsa, "", "ZIR_TIMESTAMP=0");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("time-stamp: not added (ZIR_TIMESTAMP=0)"), std::string::npos) << r.out;
    EXPECT_EQ(Z("verify --sig " + Q(F("doc-d.p7"))).rc, 2) << "a detached signature needs --data";
    EXPECT_EQ(Z("verify --sig " + Q(F("doc-d.p7")) + " --data " + Q(F("doc.txt"))).rc, 0);

    WriteFile(F("rsa-secret.txt"), "for the RSA encryption key");
    r = Z("encrypt --cert " + Q(F("rsa-enc.pem")) + " --in " + Q(F("rsa-secret.txt")) + " --out " + Q(F("rsa.enc")));
    ASSERT_EQ(r.rc, 0) << r.err;
    r = Z("decrypt --in " + Q(F("rsa.enc")) + " --out " + Q(F("rsa.out")) + rsa);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(ReadFile(F("rsa.out")), "for the RSA encryption key");
}

// unblock-pin takes the administrator PIN from the user. A wrong one leaves
// the user PIN locked (the library uses up its tries first, as the help
// says); the right one sets the new PIN.
TEST(ZirtoolToken, UnblockTakesTheAdministratorPin)
{
    const std::string rsa = std::string(" --device ") + kRsa;
    Result r = Z("unblock-pin --admin-pin 99999999 --new 24681357" + rsa);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("code 55"), std::string::npos) << r.err;
    EXPECT_EQ(Tries(kRsa), 0) << "the user PIN ends locked";
    r = Z("unblock-pin --admin-pin - --new -" + rsa, std::string(kRsaAdminPin) + "\n24681357\n");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(Z("verify-pin --pin 24681357" + rsa).rc, 0);
    Reset(kRsa, kRsaAdminPin);
}

} // namespace
