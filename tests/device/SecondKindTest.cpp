// The second token kind end to end: fake USB devices 1ea8:c102 (umockdev)
// with the software middleware (libsoftshe) behind them, through the
// exported functions. Outputs are checked with the openssl command line.
// The steps share one library session and run in order.
#include <gtest/gtest.h>

#include <log4cplus/appender.h>
#include <log4cplus/spi/loggingevent.h>
#include <openssl/evp.h>

#include <mutex>

#include "api/zir.h"
#include "core/CBase64.h"
#include "core/QLogger.h"
#include "core/Settings.h"
#include "device/SheUKey.h"
#include "device/UKeyManager.h"
#include "tests/device/FakeUsbSession.h"

using testsupport::FakeUsb;
using testsupport::SoftTokenStore;
using Event = testsupport::StatusEvents::Event;
using namespace std::chrono_literals;

namespace {

// The product id that makes a fake device a second-kind token; every plug of such a device in this
// file pairs it with FakeUsb::kSkfVendor, while SKF devices are plugged with the default ids.
constexpr uint16_t kSecondKindProduct = 0xc102;
// Set as the token's PIN by MakeSheToken; it differs from SoftTokenStore::kUserPin, so
// BothKindsAtOnce must give each token its own PIN.
const char kPin[] = "24681357";
// Written into the certificate by make-test-token and expected back from getPersonInfo in the
// startup test.
const char kPersonCode[] = "法人代码 0042";
const char kOrgCode[] = "91310000MA1TEST42X";
// Expected ZIRGetLastError texts: this one for functions the second kind refuses, the next for
// those it reports as not implemented.
const char kNotSupported[] = "UKey不支持此功能";
const char kNotImplemented[] = "The method or operation is not implemented.";

// Function-local static, so the directory is made on first use (in main's prepare step) and shared
// by every test; the certificates written there in main stay readable for the later tests.
TempDir& SheDir()
{
    static TempDir dir;
    return dir;
}
// The same path is exported as ZIR_SOFTSHE_DIR in main, so the command-line tool writes the store
// that the library's middleware reads.
std::string SheStore() { return SheDir().file("store"); }
std::string F(const std::string& name) { return SheDir().file(name); }
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// softshe ARGS on the second-kind store; its certificate as PEM in certPem.
void MakeSheToken(const std::string& type, const std::string& certPem, const std::string& extra = "")
{
    // The delete runs first, so each call leaves only the new token in the store.
    std::string out;
    RunCommand(Quote(ZIR_TEST_SOFTSHE_CLI) + " delete --dir " + Quote(SheStore()));
    int rc = RunCommand(Quote(ZIR_TEST_SOFTSHE_CLI) + " make-test-token --type " + type + " --pin " + kPin +
                            " --cn 'Second Kind Signer' --person-code " + Quote(kPersonCode) + " --org-code " +
                            kOrgCode + " --cert-out " + Quote(certPem) + " --dir " + Quote(SheStore()) + " " + extra,
                        &out);
    // Throws rather than failing an assertion, so a failure inside main's prepare step ends the
    // session: RunFakeUsbSession catches the exception and returns 1.
    if (rc != 0)
        throw std::runtime_error("softshe make-test-token failed: " + out);
}

std::string Openssl(const std::string& args)
{
    std::string out;
    // A failed command is recorded as a test failure, but the output is still returned, so the
    // caller's own checks also run.
    EXPECT_EQ(RunCommand("openssl " + args, &out), 0) << args << "\n" << out;
    // Trailing newlines are trimmed so callers can compare values exactly, e.g. "serial=0A1B\n"
    // becomes "serial=0A1B".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Device id of a certificate: its serial number in upper-case hex.
std::string SerialOf(const std::string& pem)
{
    std::string serial = Openssl("x509 -in " + Quote(pem) + " -noout -serial");
    // Keeps the text after '='. If there is no '=', find gives npos, npos + 1 wraps to 0, and the
    // whole output is returned.
    return serial.substr(serial.find('=') + 1);
}

std::string DerOf(const std::string& pem)
{
    // Every call writes the same tmp.der, so each call overwrites the previous result before
    // reading it back.
    Openssl("x509 -in " + Quote(pem) + " -outform DER -out " + Quote(F("tmp.der")));
    return ReadFile(F("tmp.der"));
}

std::string Sha256(const std::string& data)
{
    unsigned char md[32];
    unsigned int n = 0;
    // EVP_Digest sets n to the digest length (32 for SHA-256), and only those n bytes are
    // returned, as raw binary.
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(md), n);
}

std::string B64(const std::string& bytes) { return CBase64::Encode(ByteArray(bytes)); }
// The reverse of B64; the tests use it to compare base64 answers with DER or file bytes.
std::string Unb64(const std::string& text) { return CBase64::Decode(text).toString(); }

std::shared_ptr<SheUKey> SheToken(const std::string& id)
{
    // Null when the id is not registered or the token is not a SheUKey; callers assert against
    // that.
    return std::dynamic_pointer_cast<SheUKey>(UKeyManager::getInstance()->FindUKey(id));
}

std::string Stamp()
{
    // A PNG signature followed by 2000 bytes cycling through 0..250, 2008 bytes in all. main
    // writes the stamp file from this function and the tests compare against it, so both sides
    // match byte for byte.
    std::string image = "\x89PNG\r\n\x1a\n";
    for (int i = 0; i < 2000; ++i)
        image += static_cast<char>(i % 251);
    return image;
}

// Collects the library's log records in memory, whatever file the log goes to.
class LogCapture : public log4cplus::Appender {
public:
    // log4cplus appenders call destructorImpl from their own destructor, so closing happens while
    // the derived part still exists.
    ~LogCapture() override { destructorImpl(); }
    void close() override {}
    std::string Text()
    {
        // The library's threads log while the test reads, so appends and reads share the mutex; a
        // copy is returned.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // One message per line, so callers can search for a message with find.
        m_text += event.getMessage() + "\n";
    }

private:
    std::mutex m_mutex;
    std::string m_text;
};

} // namespace

// Plugged before the library's first use (main below): an RSA token with a
// stamp image at port 4.
TEST(SecondKind, StartupWalkFindsItAndItsDataReadBack)
{
    auto& s = Session();
    const std::string id = SerialOf(F("rsa.pem"));
    ASSERT_EQ(SortedIds(), std::vector<std::string>{id});
    // The startup walk registers the token before the listener runs, so no arrival event may be
    // queued.
    EXPECT_TRUE(s.events.None(200ms));

    std::string type;
    ASSERT_TRUE(ZIRGetUkeyType(type));
    // "2" marks the second kind; BothKindsAtOnce expects "0" for the SKF token.
    EXPECT_EQ(type, "2");
    EXPECT_EQ(ZIRLibName(), "SafeEngine.dll");
    EXPECT_FALSE(ZIRCurrentCertIsSM2());

    std::string cert;
    ASSERT_TRUE(ZIRGetCertData(cert)) << ZIRGetLastError();
    EXPECT_EQ(Unb64(cert), DerOf(F("rsa.pem")));
    std::string f[15];
    ASSERT_TRUE(ZIRGetCertInfo(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12], f[13],
                               f[14], "", ""));
    // Both the device id and f[4] equal the certificate serial, which is how SerialOf gives the
    // id.
    EXPECT_EQ(f[0], id);
    EXPECT_EQ(f[1], "Second Kind Signer");
    EXPECT_EQ(f[3], "softshe test");
    EXPECT_EQ(f[4], id);

    // The person data the middleware read out of the certificate.
    auto token = SheToken(id);
    ASSERT_NE(token, nullptr);
    auto person = token->getPersonInfo();
    ASSERT_NE(person, nullptr);
    EXPECT_EQ(person->personCode(), kPersonCode);
    EXPECT_EQ(person->organizationCode(), kOrgCode);
    EXPECT_EQ(person->detailName(), "Second Kind Signer");  // item 17
    EXPECT_EQ(person->detailSerial(), id);                  // item 2

    // The stamp image is compared after base64 decoding; it must equal the bytes main stored with
    // --stamp.
    int w = 0, h = 0;
    std::string extra, name, image;
    ASSERT_TRUE(ZIRGetUkeyStampImg(w, h, extra, name, image));
    EXPECT_EQ(w, 44);
    EXPECT_EQ(h, 44);
    EXPECT_EQ(Unb64(image), Stamp());
}

TEST(SecondKind, PinRightAndWrong)
{
    // Success is -1; the two wrong tries here both return 6, with a right PIN between them.
    EXPECT_EQ(ZIRVerifyPin("00000000", ""), 6);
    EXPECT_EQ(ZIRGetLastError(), "密码不正确");
    EXPECT_FALSE(ZIRIsPinVerified());
    EXPECT_EQ(ZIRVerifyPin(kPin, ""), -1);
    EXPECT_TRUE(ZIRIsPinVerified());
    // A wrong PIN after a right one clears the flag again.
    EXPECT_EQ(ZIRVerifyPin("11111111", ""), 6);
    EXPECT_FALSE(ZIRIsPinVerified());
    std::string digest = B64(Sha256("x")), sig = "untouched";
    EXPECT_FALSE(ZIRSignDigest(digest, sig));
    EXPECT_EQ(ZIRGetLastError(), "未验证Pin码");
    // Restores the verified state: the later tests run in order and RefusalsSayWhy asserts it
    // first.
    EXPECT_EQ(ZIRVerifyPin(kPin, ""), -1);
}

TEST(SecondKind, RsaSignaturesVerifyWithOpenssl)
{
    const std::string cert = Quote(F("rsa.pem"));
    const std::string content = "a document signed with the second token kind\n";
    WriteFile(F("content.bin"), content);

    std::string digest = B64(Sha256(content)), sig;
    ASSERT_TRUE(ZIRSignDigest(digest, sig)) << ZIRGetLastError();
    WriteFile(F("digest.p7"), Unb64(sig));
    // -binary keeps the content bytes as they are, and -purpose any accepts the test certificate.
    // A failed verification makes Openssl fail the test through its exit code.
    Openssl("cms -verify -binary -purpose any -inform DER -in " + Quote(F("digest.p7")) + " -content " +
            Quote(F("content.bin")) + " -CAfile " + cert + " -out /dev/null");
    EXPECT_TRUE(ZIRVerifySignData(B64(content), sig, ""));

    std::string attached;
    // Flag 0 gives an attached signature; openssl extracts the content, which must equal the
    // input.
    ASSERT_TRUE(ZIRSignP7(B64(content), attached, 0)) << ZIRGetLastError();
    WriteFile(F("data.p7"), Unb64(attached));
    Openssl("cms -verify -binary -purpose any -inform DER -in " + Quote(F("data.p7")) + " -CAfile " + cert + " -out " +
            Quote(F("data.out")));
    EXPECT_EQ(ReadFile(F("data.out")), content);

    // The raw private-key operation: PKCS#1 type-1 of the given bytes.
    std::string in = B64("raw bytes for the key"), result;
    ASSERT_TRUE(ZIREncryptDataByPrivKey(in, result)) << ZIRGetLastError();
    WriteFile(F("raw.sig"), Unb64(result));
    // -verifyrecover with the certificate's public key gets the signed bytes back, which shows
    // that the private-key operation padded the input and did not hash it.
    Openssl("pkeyutl -verifyrecover -certin -inkey " + cert + " -in " + Quote(F("raw.sig")) + " -out " +
            Quote(F("raw.out")));
    EXPECT_EQ(ReadFile(F("raw.out")), "raw bytes for the key");

    // 20 bytes, where the SHA-256 digests accepted above have 32; the refusal must leave sig
    // unchanged.
    std::string shortDigest = B64(std::string(20, 'd'));
    sig = "untouched";
    EXPECT_FALSE(ZIRSignDigest(shortDigest, sig));
    EXPECT_EQ(ZIRGetLastError(), "digist length is not properly");
    EXPECT_EQ(sig, "untouched");
}

TEST(SecondKind, RefusalsSayWhy)
{
    struct Case {
        const char* name;
        std::function<bool(std::string&)> call;
        // With a nullptr text, the check below expects the last error that was there before the
        // call.
        const char* text;  // nullptr: refused without a text
    };
    const Case cases[] = {
        {"ZIRSignSeal", [](std::string& out) { return ZIRSignSeal(B64("seal data"), out); }, kNotSupported},
        {"ZIRSignData",
         [](std::string& out) {
             std::string data = "data";
             return ZIRSignData(data, kPin, out);
         },
         kNotSupported},
        {"ZIRDecDataPriKey", [](std::string& out) { return ZIRDecDataPriKey(B64(std::string(256, 'c')), out); },
         kNotImplemented},
        {"ZIREccDeCrypt",
         [](std::string& out) {
             std::string cipher = B64(std::string(120, 'c'));
             return ZIREccDeCrypt(cipher, out);
         },
         kNotSupported},
        {"ZIRSignSM2Digest", [](std::string& out) { return ZIRSignSM2Digest(B64(std::string(32, 'e')), out); }, nullptr},
        {"ZIRGetGMSeal", [](std::string& out) { return ZIRGetGMSeal(out); }, nullptr},
        {"ZIRGetEncCertData", [](std::string& out) { return ZIRGetEncCertData(out); }, nullptr},
        {"ZIRChangePIN", [](std::string&) { return ZIRChangePIN(kPin, "13572468"); }, nullptr},
        {"ZIRImportSeal", [](std::string&) { return ZIRImportSeal(B64("img"), "s_1_1"); }, nullptr},
        {"ZIRUnblockPIN", [](std::string&) { return ZIRUnblockPIN("13572468"); }, kNotSupported},
    };
    // Relies on PinRightAndWrong; without a verified PIN, each refusal could be a PIN error
    // instead.
    ASSERT_TRUE(ZIRIsPinVerified());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Selecting an id that does not exist fails and sets a last error, which is captured in
        // before, so each case can show whether its own call changed the error.
        std::string unknown = "no-such-device";
        ZIRChangeCurrentDeviceId(unknown);  // a known text in place
        const std::string before = ZIRGetLastError();
        std::string out = "untouched";
        EXPECT_FALSE(c.call(out));
        // A refused call must not write its output.
        EXPECT_EQ(out, "untouched");
        EXPECT_EQ(ZIRGetLastError(), c.text ? std::string(c.text) : before);
    }
    // The PIN given to ZIRSignData was right: the token stays usable.
    EXPECT_TRUE(ZIRIsPinVerified());
}

TEST(SecondKind, HotplugOfAnSm2TokenWithoutStamp)
{
    auto& s = Session();
    const std::string oldId = SerialOf(F("rsa.pem"));
    // Unplugs the RSA token that main plugged at port 4; its departure event carries the
    // certificate serial.
    ASSERT_TRUE(s.usb.Remove(4));
    EXPECT_EQ(s.events.Next(), Event(0, oldId));
    EXPECT_TRUE(ZIRGetDeviceIds().empty());

    // A stamp the middleware reports with length 0.
    MakeSheToken("sm2", F("sm2.pem"));
    const std::string id = SerialOf(F("sm2.pem"));
    // Reuses port 4 for the new SM2 token made without --stamp.
    ASSERT_TRUE(s.usb.Add(4, FakeUsb::kSkfVendor, kSecondKindProduct));
    EXPECT_EQ(s.events.Next(), Event(1, id));
    EXPECT_EQ(SortedIds(), std::vector<std::string>{id});
    EXPECT_TRUE(ZIRCurrentCertIsSM2());  // known from the start, before any certificate call
    EXPECT_FALSE(ZIRIsPinVerified());

    // Preset to non-zero values so the zeros checked below are shown to come from the call.
    int w = 7, h = 9;
    std::string extra, name, image = "untouched";
    ASSERT_TRUE(ZIRGetUkeyStampImg(w, h, extra, name, image));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(image, "");

    ASSERT_EQ(ZIRVerifyPin(kPin, id), -1);
    std::string digest = B64(Sha256("m")), sig = "untouched";
    EXPECT_FALSE(ZIRSignDigest(digest, sig));  // SM2 messages: not on this kind
    EXPECT_EQ(ZIRGetLastError(), kNotImplemented);
    EXPECT_EQ(sig, "untouched");
    EXPECT_FALSE(ZIRSignSeal(B64("seal"), sig));
    EXPECT_EQ(ZIRGetLastError(), kNotSupported);

    ASSERT_TRUE(s.usb.Remove(4));
    EXPECT_EQ(s.events.Next(), Event(0, id));
    EXPECT_TRUE(ZIRGetDeviceIds().empty());
}

// The store is rewritten with an RSA token while no second-kind device is plugged, so only the new
// one can be found.
TEST(SecondKind, BothKindsAtOnce)
{
    auto& s = Session();
    MakeSheToken("rsa", F("rsa2.pem"));
    const std::string sheId = SerialOf(F("rsa2.pem"));
    ASSERT_TRUE(s.store.MakeTestToken("BOTHSKF1", "sm2", F("skf.pem")));
    // Each arrival is awaited before the next plug, so the events come in plug order.
    ASSERT_TRUE(s.usb.Add(2));
    ASSERT_EQ(s.events.Next(), Event(1, "BOTHSKF1"));
    ASSERT_TRUE(s.usb.Add(5, FakeUsb::kSkfVendor, kSecondKindProduct));
    ASSERT_EQ(s.events.Next(), Event(1, sheId));
    std::vector<std::string> both{"BOTHSKF1", sheId};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(SortedIds(), both);

    // Each token is reached through the same calls; switching by id.
    struct {
        std::string id, type, pin, pem;
    } const tokens[] = {{"BOTHSKF1", "0", SoftTokenStore::kUserPin, F("skf.pem")}, {sheId, "2", kPin, F("rsa2.pem")}};
    // The PIN is verified only in round 0; round 1 checks that switching between tokens keeps each
    // token's PIN state.
    for (int round = 0; round < 2; ++round) {
        for (const auto& t : tokens) {
            SCOPED_TRACE(t.id);
            std::string id = t.id, type, cert;
            ASSERT_TRUE(ZIRChangeCurrentDeviceId(id));
            ASSERT_TRUE(ZIRGetUkeyType(type));
            EXPECT_EQ(type, t.type);
            ASSERT_TRUE(ZIRGetCertData(cert)) << ZIRGetLastError();
            EXPECT_EQ(Unb64(cert), DerOf(t.pem));
            if (round == 0) {
                ASSERT_EQ(ZIRVerifyPin(t.pin, t.id), -1);
            }
            std::string sig;
            // The SKF token signs seals; the second kind signs digests and must refuse a seal.
            if (t.type == "0") {
                EXPECT_TRUE(ZIRSignSeal(B64("seal data"), sig)) << ZIRGetLastError();
            } else {
                std::string digest = B64(Sha256("both"));
                EXPECT_TRUE(ZIRSignDigest(digest, sig)) << ZIRGetLastError();
                EXPECT_FALSE(ZIRSignSeal(B64("seal data"), sig));
            }
        }
    }
    // Verifying the PIN of the other token makes it current.
    EXPECT_EQ(ZIRVerifyPin(SoftTokenStore::kUserPin, "BOTHSKF1"), -1);
    std::string current;
    ASSERT_TRUE(ZIRGetCurrentDeviceId(current));
    EXPECT_EQ(current, "BOTHSKF1");

    // The second kind leaves; the SKF token stays current and usable.
    ASSERT_TRUE(s.usb.Remove(5));
    EXPECT_EQ(s.events.Next(), Event(0, sheId));
    EXPECT_EQ(SortedIds(), std::vector<std::string>{"BOTHSKF1"});
    std::string sig;
    EXPECT_TRUE(ZIRSignSeal(B64("seal data"), sig)) << ZIRGetLastError();
    ASSERT_TRUE(s.usb.Remove(2));
    EXPECT_EQ(s.events.Next(), Event(0, "BOTHSKF1"));
    s.store.Delete("BOTHSKF1");
}

TEST(SecondKind, MissingOrIncompleteMiddlewareRegistersNothing)
{
    auto& s = Session();
    // SharedAppenderPtr takes ownership; the raw pointer is kept only to read the captured text.
    auto* capture = new LogCapture();
    log4cplus::SharedAppenderPtr appender(capture);
    ZIR_LOGGER().addAppender(appender);
    struct {
        std::string library;
        std::string logged;
    } const cases[] = {
        {"", "ZIR_SHE_LIBRARY is not set"},
        {SheDir().file("no-such-middleware.so"), "cannot be loaded"},
        {ZIR_TEST_INCOMPLETE_SHE_LIB, "lacks ZSHE_CloseSession, ZSHE_ReadCertificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        setenv("ZIR_SHE_LIBRARY", c.library.c_str(), 1);
        // Re-reads the environment so the next arrival uses the changed ZIR_SHE_LIBRARY.
        Settings::Reload();
        ASSERT_TRUE(s.usb.Add(6, FakeUsb::kSkfVendor, kSecondKindProduct));
        EXPECT_TRUE(s.events.None(500ms));
        EXPECT_TRUE(ZIRGetDeviceIds().empty());
        EXPECT_NE(capture->Text().find("second-kind token not usable: middleware " + c.logged), std::string::npos);
        // Unplugging a device that never registered must produce no departure event.
        ASSERT_TRUE(s.usb.Remove(6));
        EXPECT_TRUE(s.events.None(200ms));
    }
    ZIR_LOGGER().removeAppender(appender);
    setenv("ZIR_SHE_LIBRARY", ZIR_TEST_SOFTSHE_LIB, 1);
    Settings::Reload();
    // The middleware back: the same device now works.
    ASSERT_TRUE(s.usb.Add(6, FakeUsb::kSkfVendor, kSecondKindProduct));
    // The store still holds the token made in BothKindsAtOnce, so the arrival carries the serial
    // of rsa2.pem.
    EXPECT_EQ(s.events.Next(), Event(1, SerialOf(F("rsa2.pem"))));
    ASSERT_TRUE(s.usb.Remove(6));
    EXPECT_EQ(s.events.Next().first, 0);
}

int main(int argc, char** argv)
{
    // Runs before the library's first use, so the environment and the device plugged at port 4 are
    // in place when the startup walk runs.
    return RunFakeUsbSession(argc, argv, 20, [](FakeUsbSession& s) {
        setenv("ZIR_SHE_LIBRARY", ZIR_TEST_SOFTSHE_LIB, 1);
        setenv("ZIR_SOFTSHE_DIR", SheStore().c_str(), 1);
        setenv("ZIR_TIMESTAMP", "0", 1);
        Settings::Reload();
        WriteFile(F("stamp.png"), Stamp());
        // The stamp file is written first because make-test-token reads it through --stamp.
        MakeSheToken("rsa", F("rsa.pem"), "--stamp " + Quote(F("stamp.png")));
        if (!s.usb.Add(4, FakeUsb::kSkfVendor, kSecondKindProduct))
            throw std::runtime_error("cannot plug the fake device");
    });
}
