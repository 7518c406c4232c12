// zirtool's command line without a token: the parsing rules (getopt_long
// forms, unknown options, missing values, extra words), help and version,
// usage errors as one line or one JSON object, PEM and DER certificates for
// encrypt, and zirtool's table of the library's texts against the library's.
#include <gtest/gtest.h>

#include "core/CResult.h"
#include "tests/zirtool/Run.h"
#include "tools/zirtool/Explain.h"

using namespace zttest;

namespace {

// Each test gets its own temporary folder.
class ZirtoolCli : public testing::Test {
protected:
    // A nonexistent SKF library path makes any command that needs a token fail. The log goes into
    // the test's folder.
    Result Z(const std::string& args, const std::string& input = "")
    {
        // No token library: nothing here may need one.
        return Shell(m_dir, "ZIR_SKF_LIBRARY=/nonexistent/libskf.so ZIR_LOG_FILE=" + Q(m_dir.file("zir.log")) + " " +
                                ZIRTOOL_BIN + " " + args,
                     input);
    }
    TempDir m_dir;
};

// Each usage error runs twice. As text, it must give exit 2, empty standard output, and exactly
// one error line containing the expected words. With --json, it must give exit 2, one JSON object
// with code 910 carrying the same words, and empty standard error.
TEST_F(ZirtoolCli, UsageErrorsAreOneLineOrOneJsonObjectAndExitTwo)
{
    struct Case {
        const char* args;
        const char* says;
    } cases[] = {
        {"list --bogus", "unknown option '--bogus'"},
        {"--bogus list", "unknown option '--bogus'"},
        {"list -x", "unknown option '-x'"},
        {"list extra", "unexpected argument 'extra'"},
        {"list -- --json", "unexpected argument '--json'"},
        {"nosuch", "unknown command 'nosuch'"},
        {"verify-pin --pin", "option '--pin' needs a value"},
        {"verify-pin --pin --device X", "got the option '--device'"},
        {"list --json=yes", "option '--json' takes no value"},
        {"--pin 1 verify-pin", "a command's options come after the command"},
        {"verify-pin --pin=", "needs a non-empty PIN"},
        {"verify-pin", "needs --pin PIN (or --pin - to read it from standard input"},
        {"sign --kind=bogus --in=/etc/hostname --out=/tmp/x", "unknown --kind 'bogus'"},
        {"help nosuch", "unknown command 'nosuch'"},
        {"--device= list", "option '--device' needs a device id"},
        {"status", "needs --cert FILE"},
        {"change-pin --old 12345678 --new 123", "the new PIN must have 6 to 64 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result text = Z(c.args);
        EXPECT_EQ(text.rc, 2);
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(Lines(text.err), 1u) << text.err;
        EXPECT_NE(text.err.find(c.says), std::string::npos) << text.err;

        // --json goes in front, before the command, where global options belong.
        Result json = Z(std::string("--json ") + c.args);
        EXPECT_EQ(json.rc, 2);
        rapidjson::Document doc;
        ASSERT_TRUE(OneJsonAnswer(json.out, doc)) << json.out;
        EXPECT_FALSE(doc["ok"].GetBool());
        EXPECT_EQ(doc["code"].GetInt(), 910);
        EXPECT_NE(Str(doc, "message").find(c.says), std::string::npos) << json.out;
        EXPECT_EQ(json.err, "");
    }
}

TEST_F(ZirtoolCli, HelpVersionAndEveryCommandsOwnHelp)
{
    Result version = Z("--version");
    EXPECT_EQ(version.rc, 0);
    EXPECT_EQ(version.out.rfind("zirtool ", 0), 0u) << version.out;
    EXPECT_EQ(Lines(version.out), 1u);

    // "help" and "--help" must print the same text.
    Result all = Z("help");
    EXPECT_EQ(all.rc, 0);
    EXPECT_EQ(all.out, Z("--help").out);
    const char* commands[] = {"list",       "verify-pin", "change-pin",  "unblock-pin", "cert-info",  "cert-export",
                              "containers", "seals",      "seal-export", "seal-import", "sign",       "verify",
                              "encrypt",    "decrypt",    "mobile-sign", "status",      "enrol-rsa",  "enrol-pair",
                              "enrol-gw",   "enrol-install", "enrol-p10", "enrol-import"};
    for (const char* c : commands) {
        SCOPED_TRACE(c);
        // The name must begin a line indented by two spaces. For example, "\n  list" matches the
        // help's list entry, not the word inside other text.
        EXPECT_NE(all.out.find(std::string("\n  ") + c), std::string::npos);
        Result own = Z(std::string(c) + " --help");
        EXPECT_EQ(own.rc, 0);
        EXPECT_EQ(own.out.rfind(std::string("usage: zirtool ") + c + " ", 0), 0u) << own.out;
        // The three ways to ask for one command's help must give identical text.
        EXPECT_EQ(own.out, Z(std::string("help ") + c).out);
        EXPECT_EQ(own.out, Z(std::string("-h ") + c).out);
    }
    // What an unblock does to the user PIN, in plain words.
    EXPECT_NE(Z("unblock-pin --help").out.find("first uses up all of the user\nPIN's remaining tries"),
              std::string::npos);

    rapidjson::Document doc;
    Result json = Z("--json --version");
    ASSERT_TRUE(OneJsonAnswer(json.out, doc)) << json.out;
    EXPECT_TRUE(doc["ok"].GetBool());
}

// Both option forms, and certificates as PEM and as DER: the ciphertexts
// decrypt with the openssl command line.
TEST_F(ZirtoolCli, EncryptTakesBothOptionFormsAndPemOrDer)
{
    const std::string key = m_dir.file("k.pem"), pem = m_dir.file("c.pem"), der = m_dir.file("c.der");
    // A self-signed RSA certificate and its key. The DER copy below tests the other input format.
    ASSERT_EQ(Shell(m_dir, "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + Q(key) + " -subj /CN=r -days 1 -out " +
                               Q(pem))
                  .rc,
              0);
    ASSERT_EQ(Shell(m_dir, "openssl x509 -in " + Q(pem) + " -outform DER -out " + Q(der)).rc, 0);
    WriteFile(m_dir.file("m.txt"), "a short secret");
    // The "=" form with PEM and the space form with DER. i tracks which output file, o1 or o2,
    // each form wrote.
    const std::string forms[] = {"encrypt --cert=" + Q(pem) + " --in=" + Q(m_dir.file("m.txt")) + " --out=" + Q(m_dir.file("o1")),
                                 "encrypt --cert " + Q(der) + " --in " + Q(m_dir.file("m.txt")) + " --out " + Q(m_dir.file("o2"))};
    int i = 1;
    for (const std::string& f : forms) {
        SCOPED_TRACE(f);
        Result r = Z(f);
        ASSERT_EQ(r.rc, 0) << r.err;
        // Each ciphertext must decrypt with openssl's private key back to the exact input.
        Result plain = Shell(m_dir, "openssl pkeyutl -decrypt -inkey " + Q(key) + " -in " +
                                        Q(m_dir.file("o" + std::to_string(i++))));
        EXPECT_EQ(plain.out, "a short secret");
    }
    // An SM2 certificate is refused with the reason, before anything else.
    ASSERT_EQ(Shell(m_dir, "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:SM2 -nodes -keyout " +
                               Q(m_dir.file("s.key")) + " -subj /CN=s -days 1 -out " + Q(m_dir.file("s.pem")))
                  .rc,
              0);
    // An SM2 certificate must fail with exit 1 and code 916, and the answer is still one JSON
    // object.
    Result sm2 = Z("--json encrypt --cert " + Q(m_dir.file("s.pem")) + " --in " + Q(m_dir.file("m.txt")) + " --out " +
                   Q(m_dir.file("o3")));
    rapidjson::Document doc;
    ASSERT_TRUE(OneJsonAnswer(sm2.out, doc)) << sm2.out;
    EXPECT_EQ(sm2.rc, 1);
    EXPECT_EQ(doc["code"].GetInt(), 916);
}

// zirtool reads codes from the library's texts: its table must say what the
// library's says.
TEST(ZirtoolTexts, AgreeWithTheLibrarysErrorTable)
{
    // Every row of the library's error table must map back to its own code, with a non-empty
    // English text other than the fallback.
    for (const ErrorMsg_st& row : PDF_ErrorMsgList) {
        SCOPED_TRACE(row.code);
        const zirtool::Explained e = zirtool::ExplainLibraryText(row.message);
        EXPECT_EQ(e.code, row.code);
        EXPECT_FALSE(e.english.empty());
        EXPECT_NE(e.english, "see the library's text");
    }
    // Texts outside the table: one carrying a number gives that number (31 here), three known
    // texts give named codes, and anything else gives kCodeCustomised.
    EXPECT_EQ(zirtool::ExplainLibraryText("未定义的错误，错误码:31").code, 31);
    EXPECT_EQ(zirtool::ExplainLibraryText("无法识别到UKey").code, zirtool::kCodeNoToken);
    EXPECT_EQ(zirtool::ExplainLibraryText("未验证Pin码").code, zirtool::kCodePinNotVerified);
    EXPECT_EQ(zirtool::ExplainLibraryText("UKey不支持此功能").code, zirtool::kCodeNotSupported);
    EXPECT_EQ(zirtool::ExplainLibraryText("something else").code, zirtool::kCodeCustomised);
}

} // namespace
