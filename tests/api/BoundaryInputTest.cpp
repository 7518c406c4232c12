// What the exported functions accept from the caller: Base64 that is not
// Base64, empty data to sign, empty keys and PKCS#7 messages over other
// content are refused with a clear last-error text before any token
// operation runs; PINs are wiped as soon as they are used; the file helper
// writes its output privately; and every failure of the crypto helpers says
// what went wrong instead of leaving an old or meaningless text.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "api/zir_crypto.h"
#include "api/zir_device.h"
#include "api/zir_sign.h"
#include "core/CBase64.h"
#include "core/LastError.h"
#include "device/UKeyManager.h"
#include "support/FakeToken.h"
#include "support/TempDir.h"

namespace {

// Expected last-error texts; the tests compare them exactly.
const std::string kBadBase64 = "输入数据不是有效的Base64编码";
const std::string kEmptyInput = "输入数据为空";
const std::string kEmptyKey = "对称密钥为空";
// Sentinel output value: a call that fails without writing output leaves it unchanged.
const std::string kUntouched = "untouched";

std::string b64(const std::string& s) { return CBase64::Encode(s); }

// Answers every operation with "<op>:<input>"; remembers the last operation.
// VerifyPin also notes where the PIN text lives, so that a later operation of
// the same call can look whether it is still there.
class RecordingToken : public FakeToken {
public:
    // The PIN given here is the one FakeToken accepts. The fixture uses certType 0.
    explicit RecordingToken(int certType, std::string pin = "123456") : FakeToken("rec-1", 0, std::move(pin))
    {
        m_certType = certType;
    }

    // Stays empty when no token operation ran, which is how the tests prove a call stopped before
    // reaching the token.
    std::string lastOp;
    const char* pinBuffer = nullptr;
    size_t pinCapacity = 0;
    std::string pinSeenAtSign;

    CResult VerifyPin(std::string& pin, int& retries) override
    {
        // Records where the caller's PIN string stores its characters and how large that buffer
        // is, so Sign can later read the whole buffer raw.
        pinBuffer = pin.data();
        pinCapacity = pin.capacity();
        return FakeToken::VerifyPin(pin, retries);
    }
    CResult Sign(ByteArray& d, ByteArray& out) override
    {
        // Copies the full capacity, not just the length, so PIN characters left behind the end of
        // a shortened string are still seen.
        if (pinBuffer)
            pinSeenAtSign.assign(pinBuffer, pinCapacity);
        return answer("rsa", d, out);
    }
    CResult EncryptDataByPrivKey(ByteArray& in, ByteArray& out) override { return answer("priv", in, out); }
    CResult SignDigest(ByteArray d, ByteArray& out) override { return answer("p7digest", d, out); }
    CResult SignData(ByteArray d, ByteArray& out, int) override { return answer("p7data", d, out); }
    CResult SM2SignWithFormat(ByteArray& d, ByteArray& out) override { return answer("seal", d, out); }
    CResult SignSM2P7(ByteArray& d, ByteArray& out) override { return answer("sm2p7", d, out); }
    CResult DecryptRSAData(ByteArray& in, ByteArray& out, BOOL_T) override { return answer("rsadec", in, out); }

private:
    // The output echoes the operation and the decoded input, so a test can check both which call
    // ran and the exact bytes it got.
    CResult answer(const char* op, const ByteArray& in, ByteArray& out)
    {
        lastOp = std::string(op) + ":" + in.toString();
        out = ByteArray(lastOp);
        return CResult();
    }
};

class BoundaryInput : public testing::Test {
protected:
    void SetUp() override
    {
        // Clears tokens left by other tests so that only this fixture's token can be picked.
        UKeyManager::getInstance()->RemoveAll();
        token = std::make_shared<RecordingToken>(0);
        UKeyManager::getInstance()->AddUKey(token);
        std::string pin = "123456";
        int retries = 0;
        // Logs in once so later calls reach the operations instead of failing on login.
        ASSERT_TRUE(token->VerifyPin(pin, retries).ok());
        // Forgets the fixture's own PIN buffer so that Sign only inspects a buffer handed over
        // during the call under test.
        token->pinBuffer = nullptr;
    }
    void TearDown() override { UKeyManager::getInstance()->RemoveAll(); }
    std::shared_ptr<RecordingToken> token;
};

// Every exported function that takes Base64 from the caller, with the
// argument under test in `in` and valid values elsewhere.
struct Call {
    const char* name;
    // Returns the exported function's result. out is the output string for calls that have one.
    std::function<bool(const std::string& in, std::string& out)> run;
};

// Base64 of a 16-byte key, valid everywhere a key is needed, so only the argument under test can
// make a call fail.
const std::string kKey = b64("0123456789abcdef");

// Writes the plain file first so that ZIRSymEncFile can fail only because of the key argument.
std::vector<Call> base64Calls(const TempDir& dir)
{
    WriteFile(dir.file("plain"), "file content");
    return {
        {"ZIRSignSeal", [](const std::string& in, std::string& o) { return ZIRSignSeal(in, o); }},
        {"ZIRSignDigest", [](const std::string& in, std::string& o) { std::string d = in; return ZIRSignDigest(d, o); }},
        {"ZIRSignP7", [](const std::string& in, std::string& o) { return ZIRSignP7(in, o, 0); }},
        {"ZIRSignSM2Digest", [](const std::string& in, std::string& o) { return ZIRSignSM2Digest(in, o); }},
        {"ZIREncryptDataByPrivKey", [](const std::string& in, std::string& o) { std::string d = in; return ZIREncryptDataByPrivKey(d, o); }},
        {"ZIRDecDataPriKey", [](const std::string& in, std::string& o) { return ZIRDecDataPriKey(in, o); }},
        {"ZIREccDeCrypt", [](const std::string& in, std::string& o) { std::string c = in; return ZIREccDeCrypt(c, o); }},
        {"ZIRVerifySM2Digest(digest)", [](const std::string& in, std::string& o) { return ZIRVerifySM2Digest(in, b64("sig"), o); }},
        {"ZIRVerifySM2Digest(signature)", [](const std::string& in, std::string& o) { return ZIRVerifySM2Digest(b64("d"), in, o); }},
        {"ZIRVerifySignData(data)", [](const std::string& in, std::string&) { return ZIRVerifySignData(in, b64("sig"), ""); }},
        {"ZIRVerifySignData(signature)", [](const std::string& in, std::string&) { return ZIRVerifySignData(b64("d"), in, ""); }},
        {"ZIRSymEncData(key)", [](const std::string& in, std::string& o) { return ZIRSymEncData("data", in, o); }},
        {"ZIRSymDecData(cipher)", [](const std::string& in, std::string& o) { return ZIRSymDecData(in, kKey, o); }},
        {"ZIRSymDecData(key)", [](const std::string& in, std::string& o) { return ZIRSymDecData(b64(std::string(16, 'c')), in, o); }},
        {"ZIRSymEncFile(key)", [&dir](const std::string& in, std::string&) { return ZIRSymEncFile(dir.file("plain"), dir.file("out"), in, 1); }},
        {"ZIREncDataPubKey(cert)", [](const std::string& in, std::string& o) { return ZIREncDataPubKey("data", in, o); }},
    };
}

TEST_F(BoundaryInput, TextThatIsNotBase64IsRefusedEverywhereBeforeAnyOperation)
{
    TempDir dir;
    const char* bad[] = {
        "%%%% not base64 ####",  // nothing of the alphabet
        "YWJj!",                 // one stray character
        "YW-J",                  // URL-safe alphabet
        "YWJ",                   // not a whole group
        "YQ=",                   // short padding
        "YQ==YWJj",              // padding before the end
        "YWI=j===",              // more padding than a group holds
        "YR==",                  // bits after the last byte are not zero
        "YWJj\x01",              // a control character
    };
    for (const auto& c : base64Calls(dir)) {
        for (const char* text : bad) {
            // Each iteration resets out, the last error and lastOp. A pass therefore shows that
            // this call set the text itself, wrote no output and never reached the token.
            std::string out = kUntouched;
            g_USBLastError = "stale";
            token->lastOp.clear();
            EXPECT_FALSE(c.run(text, out)) << c.name << " " << text;
            EXPECT_EQ(g_USBLastError.get(), kBadBase64) << c.name << " " << text;
            EXPECT_EQ(out, kUntouched) << c.name;
            EXPECT_EQ(token->lastOp, "") << c.name << " reached the token with " << text;
        }
    }
    // None of the ZIRSymEncFile attempts may leave an output file behind.
    EXPECT_FALSE(FileExists(dir.file("out")));
}

TEST_F(BoundaryInput, LineBrokenAndSpacedBase64FromPeersIsAccepted)
{
    const std::string content = "MIME-wrapped content, 48 bytes long, line two..";
    std::string wrapped = b64(content);
    // Inserts at offset 32 before offset 16, so the second insertion does not shift where the
    // first one goes.
    wrapped.insert(32, "\r\n");
    wrapped.insert(16, " \t");
    wrapped += "\n";
    std::string out;
    // With flag 1, ZIRSignP7 reaches the token's SignData, as the "p7data" prefix shows, and the
    // token receives the content without the breaks.
    ASSERT_TRUE(ZIRSignP7(wrapped, out, 1)) << ZIRGetLastError();
    EXPECT_EQ(token->lastOp, "p7data:" + content);
    // A trailing CRLF after the key is accepted.
    ASSERT_TRUE(ZIRSymEncData(content, kKey + "\r\n", out));
    std::string back;
    // The ciphertext gets a newline after its 20th character before it is decrypted again.
    ASSERT_TRUE(ZIRSymDecData(out.substr(0, 20) + "\n" + out.substr(20), kKey, back));
    EXPECT_EQ(back.substr(0, content.size()), content);
}

// Each call gets both an empty string and a string of nothing but a line break. For Base64
// arguments both count as empty.
TEST_F(BoundaryInput, EmptyDataToSignOrDecryptIsRefused)
{
    const std::vector<Call> calls = {
        {"ZIRSignSeal", [](const std::string& in, std::string& o) { return ZIRSignSeal(in, o); }},
        {"ZIRSignDigest", [](const std::string& in, std::string& o) { std::string d = in; return ZIRSignDigest(d, o); }},
        {"ZIRSignP7", [](const std::string& in, std::string& o) { return ZIRSignP7(in, o, 1); }},
        {"ZIRSignSM2Digest", [](const std::string& in, std::string& o) { return ZIRSignSM2Digest(in, o); }},
        {"ZIREncryptDataByPrivKey", [](const std::string& in, std::string& o) { std::string d = in; return ZIREncryptDataByPrivKey(d, o); }},
        {"ZIRSignData", [](const std::string& in, std::string& o) { std::string d = in; return ZIRSignData(d, "123456", o); }},
        {"ZIRDecDataPriKey", [](const std::string& in, std::string& o) { return ZIRDecDataPriKey(in, o); }},
        {"ZIREccDeCrypt", [](const std::string& in, std::string& o) { std::string c = in; return ZIREccDeCrypt(c, o); }},
    };
    for (const auto& c : calls) {
        for (const std::string in : {"", "\r\n"}) {
            if (in != "" && std::string(c.name) == "ZIRSignData")
                continue;  // raw bytes, not Base64: "\r\n" is data
            std::string out = kUntouched;
            g_USBLastError = "stale";
            token->lastOp.clear();
            EXPECT_FALSE(c.run(in, out)) << c.name;
            EXPECT_EQ(g_USBLastError.get(), kEmptyInput) << c.name;
            EXPECT_EQ(out, kUntouched) << c.name;
            EXPECT_EQ(token->lastOp, "") << c.name;
        }
    }
}

// Empty, line-break-only and space-only keys all give the empty-key text, leave out unchanged and
// create no file.
TEST_F(BoundaryInput, EmptySymmetricKeyIsRefusedAndAShortOneStillZeroFilled)
{
    TempDir dir;
    WriteFile(dir.file("plain"), "file content");
    for (const std::string key : {"", "\r\n", "  "}) {
        std::string out = kUntouched;
        g_USBLastError = "stale";
        EXPECT_FALSE(ZIRSymEncData("data", key, out));
        EXPECT_EQ(g_USBLastError.get(), kEmptyKey);
        g_USBLastError = "stale";
        EXPECT_FALSE(ZIRSymDecData(b64(std::string(16, 'c')), key, out));
        EXPECT_EQ(g_USBLastError.get(), kEmptyKey);
        EXPECT_EQ(out, kUntouched);
        g_USBLastError = "stale";
        EXPECT_FALSE(ZIRSymEncFile(dir.file("plain"), dir.file("out"), key, 1));
        EXPECT_EQ(g_USBLastError.get(), kEmptyKey);
        EXPECT_FALSE(FileExists(dir.file("out")));
    }
    // One key byte is zero-filled to 16, as peers expect.
    std::string a, b;
    // Equal ciphertexts from a 1-byte key and from the same byte followed by 15 zero bytes show
    // the padding to 16 bytes.
    ASSERT_TRUE(ZIRSymEncData("data", b64("k"), a));
    ASSERT_TRUE(ZIRSymEncData("data", b64(std::string("k") + std::string(15, '\0')), b));
    EXPECT_EQ(a, b);
    ASSERT_TRUE(ZIRSymEncFile(dir.file("plain"), dir.file("k1"), b64("k"), 1));
    ASSERT_TRUE(ZIRSymEncFile(dir.file("plain"), dir.file("k16"), b64(std::string("k") + std::string(15, '\0')), 1));
    EXPECT_EQ(ReadFile(dir.file("k1")), ReadFile(dir.file("k16")));
}

// A PKCS#7 that carries its own content verifies the caller's data only when
// the two are the same bytes.
TEST(VerifySignData, EmbeddedContentMustEqualTheCallersData)
{
    // A throwaway self-signed RSA certificate, valid for one day, used only to produce PKCS#7 test
    // data.
    TempDir dir;
    ASSERT_EQ(RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=self-made -days 1 -keyout " +
                         dir.file("k.pem") + " -out " + dir.file("c.pem")), 0);
    WriteFile(dir.file("other.txt"), "some other content");
    std::string log;
    // -nodetach puts the signed content inside the PKCS#7.
    ASSERT_EQ(RunCommand("openssl smime -sign -binary -nodetach -md sha256 -outform DER -in " + dir.file("other.txt") +
                         " -signer " + dir.file("c.pem") + " -inkey " + dir.file("k.pem") + " -out " +
                         dir.file("p7.der"), &log), 0) << log;
    const std::string p7 = b64(ReadFile(dir.file("p7.der")));

    EXPECT_FALSE(ZIRVerifySignData(b64("the caller's contract"), p7, "")) << "other content must not verify";
    // Differs from the embedded content by one trailing byte and must still fail.
    EXPECT_FALSE(ZIRVerifySignData(b64("some other content!"), p7, ""));
    EXPECT_TRUE(ZIRVerifySignData(b64("some other content"), p7, ""));
    EXPECT_TRUE(ZIRVerifySignData("", p7, "")) << "no data given: the embedded content is what is verified";

    // Detached: the caller's data is the content.
    ASSERT_EQ(RunCommand("openssl smime -sign -binary -md sha256 -outform DER -in " + dir.file("other.txt") +
                         " -signer " + dir.file("c.pem") + " -inkey " + dir.file("k.pem") + " -out " +
                         dir.file("d.der"), &log), 0) << log;
    const std::string detached = b64(ReadFile(dir.file("d.der")));
    EXPECT_TRUE(ZIRVerifySignData(b64("some other content"), detached, ""));
    EXPECT_FALSE(ZIRVerifySignData(b64("the caller's contract"), detached, ""));
    // A detached signature has no content of its own, so empty caller data cannot verify.
    EXPECT_FALSE(ZIRVerifySignData("", detached, ""));
}

// Runs with two PIN lengths so that both storage forms of std::string are covered.
TEST_F(BoundaryInput, SignDataWipesThePinBeforeSigning)
{
    // A short PIN lives inside the string object, a long one on the heap.
    for (const std::string& pin : {std::string("123456"), std::string(40, '7')}) {
        UKeyManager::getInstance()->RemoveAll();
        auto t = std::make_shared<RecordingToken>(0, pin);
        UKeyManager::getInstance()->AddUKey(t);
        std::string verified = pin;
        int retries = 0;
        // This login makes pinBuffer point at verified. The check below passes only if
        // ZIRSignData's own VerifyPin call replaces that pointer with a buffer it has wiped.
        ASSERT_TRUE(t->VerifyPin(verified, retries).ok());
        std::string data = "bytes", sig, given = pin;
        ASSERT_TRUE(ZIRSignData(data, given, sig)) << ZIRGetLastError();
        EXPECT_EQ(t->lastOp, "rsa:bytes");
        ASSERT_FALSE(t->pinSeenAtSign.empty());
        // Searches for the PIN without its first character, for example "23456" for "123456",
        // anywhere in the recorded buffer.
        EXPECT_EQ(t->pinSeenAtSign.find(pin.substr(1)), std::string::npos) << "PIN still in memory while signing";
        // Whatever is wiped is a copy, because the caller's argument keeps its value.
        EXPECT_EQ(given, pin) << "the caller's own string is not changed";
    }
}

TEST_F(BoundaryInput, SymEncFileWritesAPrivateFileAndNeverFollowsALinkBesideTheTarget)
{
    TempDir dir;
    WriteFile(dir.file("plain"), "file content");
    WriteFile(dir.file("victim"), "precious");
    // Every name a writer might pick beside the target is a link to the victim.
    for (const std::string& suffix : {".tmp." + std::to_string(getpid()), std::string(".tmp")})
        ASSERT_EQ(symlink(dir.file("victim").c_str(), (dir.file("out") + suffix).c_str()), 0);
    // Under umask 022 a plainly created file would get mode 0644, so the 0600 expected below shows
    // that the helper sets the mode itself.
    const mode_t old = umask(022);
    const bool ok = ZIRSymEncFile(dir.file("plain"), dir.file("out"), kKey, 1);
    umask(old);
    ASSERT_TRUE(ok) << ZIRGetLastError();
    EXPECT_EQ(ReadFile(dir.file("victim")), "precious");
    struct stat st {};
    // lstat does not follow links, so an out that is itself a symlink would fail the S_ISREG
    // check.
    ASSERT_EQ(lstat(dir.file("out").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Mode 0 decrypts with the same key, which proves the private file holds valid ciphertext.
    ASSERT_TRUE(ZIRSymEncFile(dir.file("out"), dir.file("back"), kKey, 0));
    EXPECT_EQ(ReadFile(dir.file("back")), "file content");
}

TEST_F(BoundaryInput, CryptoHelperFailuresSayWhatWentWrong)
{
    TempDir dir;
    ASSERT_EQ(RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:SM2 -nodes -subj /CN=sm2 -days 1 "
                         "-keyout " + dir.file("sm2.key") + " -outform DER -out " + dir.file("sm2.der")), 0);
    ASSERT_EQ(RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=rsa -days 1 -keyout " +
                         dir.file("rsa.key") + " -outform DER -out " + dir.file("rsa.der")), 0);
    // 33 bytes of 'g' that are not valid ciphertext for kKey; decrypting them must give the
    // decryption-failure text.
    WriteFile(dir.file("garbage"), std::string(33, 'g'));
    struct Case {
        const char* what;
        std::function<bool(std::string&)> run;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"not a certificate", [](std::string& o) { return ZIREncDataPubKey("d", b64("not a certificate"), o); }, "证书数据错误"},
        {"SM2 certificate", [&](std::string& o) { return ZIREncDataPubKey("d", b64(ReadFile(dir.file("sm2.der"))), o); }, "密钥类型错误"},
        {"data longer than k - 11", [&](std::string& o) { return ZIREncDataPubKey(std::string(246, 'x'), b64(ReadFile(dir.file("rsa.der"))), o); }, "输入数据长度错误"},
        {"missing input file", [&](std::string&) { return ZIRSymEncFile(dir.file("missing"), dir.file("o1"), kKey, 1); }, "打开文件失败"},
        {"bad padding", [&](std::string&) { return ZIRSymEncFile(dir.file("garbage"), dir.file("o2"), kKey, 0); }, "数据解密失败"},
        {"output folder missing", [&](std::string&) { return ZIRSymEncFile(dir.file("garbage"), dir.file("no/such/o3"), kKey, 1); }, "写入文件失败"},
    };
    for (const auto& c : cases) {
        std::string out = kUntouched;
        // Set to the generic text "Error" first, so a case passes only when the call replaces it
        // with its own specific text.
        g_USBLastError = "Error";
        EXPECT_FALSE(c.run(out)) << c.what;
        EXPECT_EQ(g_USBLastError.get(), c.text) << c.what;
        EXPECT_EQ(out, kUntouched) << c.what;
    }
}

} // namespace
