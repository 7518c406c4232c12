// SkfUKey against the software SKF token, without USB: loading, pairing with
// the first free device, containers, signing certificate, presence.
#include <gtest/gtest.h>

#include "cert/CertInfo.h"
#include "cert/CertSnapshot.h"
#include "core/CBase64.h"
#include "core/LastError.h"
#include "device/SkfUKey.h"
#include "device/skf/SkfLibrary.h"
#include "tests/support/SoftToken.h"

using testsupport::SoftTokenStore;

namespace {

class SkfDriver : public ::testing::Test {
protected:
    // Each test gets its own SoftTokenStore, and SetUp calls UseForLibrary(0) on it before the
    // test body runs, so the SkfUKey objects built in the body find the tokens that this store
    // makes.
    void SetUp() override { store.UseForLibrary(0); }
    SoftTokenStore store;
};

// The certificate file as Base64 DER, converted by the openssl tool.
std::string certFileBase64(const std::string& pem)
{
    std::string output;
    // EXPECT rather than ASSERT, so a failed pipeline still returns its output, and the comparison
    // that uses it fails with both values shown; the path is single-quoted so that a directory
    // with spaces stays one argument.
    EXPECT_EQ(RunCommand("openssl x509 -in '" + pem + "' -outform DER | openssl base64 -A", &output), 0);
    return output;
}

} // namespace

TEST_F(SkfDriver, LibraryThatCannotServeGivesCleanFailures)
{
    // Two ways a library can fail to load: a path that does not exist, and a library that loads
    // but has no SKF entry points; each must give error code 11 and a location that contains the
    // number in the case.
    struct Case {
        std::string path;
        int line;  // where the load failure is reported
    } cases[] = {
        {store.dir() + "/no-such-library.so", 181},
        {"libm.so.6", 269},  // loads, but is no SKF library
    };
    for (const auto& c : cases) {
        CResult r;
        EXPECT_EQ(SkfLibrary::Open(c.path, r), nullptr) << c.path;
        EXPECT_EQ(r.ErrorCode(), 11) << c.path;
        EXPECT_NE(r.GetErrorLocation().find(std::to_string(c.line)), std::string::npos) << r.GetErrorLocation();

        // The third constructor argument names the library file; with an unusable library the
        // object still constructs, but every call answers with failure: empty device id, the
        // enumeration error text, code 25 from GetCertData, no presence and a refused PIN.
        SkfUKey token("libEsZIRMidware.dylib", {}, c.path);
        EXPECT_FALSE(token.IsInit());
        EXPECT_EQ(token.GetDeviceId(), "");
        EXPECT_EQ(g_USBLastError.get(), "枚举设备失败");
        EXPECT_EQ(token.GetCertData().ErrorCode(), 25);
        EXPECT_FALSE(token.IsUkeyExist());
        std::string pin = "12345678";
        int retries = 0;
        EXPECT_FALSE(token.VerifyPin(pin, retries).ok());
    }
}

TEST_F(SkfDriver, ResolvesTheEntryPointsOfTheSoftwareToken)
{
    CResult r;
    // The software token's library resolves 79 entry points, and a second Open on the same path
    // returns the same pointer, so the library is loaded once and shared.
    auto library = SkfLibrary::Open(SoftTokenStore::Library(), r);
    ASSERT_TRUE(library) << r.GetErrorMsg();
    EXPECT_EQ(library->ResolvedCount(), 79);
    EXPECT_EQ(SkfLibrary::Open(SoftTokenStore::Library(), r), library);  // loaded once
}

TEST_F(SkfDriver, TakesTheFirstDeviceNotRegisteredYet)
{
    // Enumeration order is not fixed, so the first object may pair with either token.
    ASSERT_TRUE(store.MakeTestToken("SKFA0001"));
    ASSERT_TRUE(store.MakeTestToken("SKFB0002"));
    SkfUKey first("libEsZIRMidware.dylib");
    ASSERT_TRUE(first.IsInit());
    const std::string a = first.GetDeviceId();
    ASSERT_TRUE(a == "SKFA0001" || a == "SKFB0002") << a;

    // The second constructor argument tells whether a serial is already registered; marking the
    // first object's serial as registered makes this one take the other device.
    SkfUKey second("libEsZIRMidware.dylib", [&](const std::string& serial) { return serial == a; });
    ASSERT_TRUE(second.IsInit());
    EXPECT_NE(second.GetDeviceId(), a);
    EXPECT_FALSE(second.GetDeviceId().empty());

    // Re-opening keeps a token on its own device, although the registry
    // lists that serial; if its device is gone it does not move to another.
    const std::string b = second.GetDeviceId();
    second.RemoveUKey();
    EXPECT_EQ(second.GetDeviceId(), "");
    ASSERT_TRUE(second.InitUKey().ok());
    EXPECT_EQ(second.GetDeviceId(), b);
    second.RemoveUKey();
    ASSERT_TRUE(store.Unplug(b));
    // Once its own device is unplugged, re-opening fails with code 5 and leaves the object
    // uninitialised rather than pairing with the remaining token; Plug restores the device for the
    // rest of the test.
    EXPECT_EQ(second.InitUKey().ErrorCode(), 5);
    EXPECT_FALSE(second.IsInit());
    ASSERT_TRUE(store.Plug(b));

    // A predicate that marks every serial as registered leaves no free device, so construction
    // fails with the enumeration error text.
    SkfUKey none("libEsZIRMidware.dylib", [](const std::string&) { return true; });
    EXPECT_FALSE(none.IsInit());
    EXPECT_EQ(g_USBLastError.get(), "枚举设备失败");
}

TEST_F(SkfDriver, ReadsTheSigningCertificate)
{
    // Each key type is paired with the getCertType value expected for it: sm2 gives 1, rsa gives
    // 0.
    struct Case {
        const char* type;
        int certType;
    } cases[] = {{"sm2", 1}, {"rsa", 0}};
    for (const auto& c : cases) {
        // A separate store for each case, set up like the fixture's, so each case makes its own
        // CERT0001 token with its own certificate file.
        SoftTokenStore own;
        own.UseForLibrary(0);
        const std::string pem = own.dir() + "/cert.pem";
        ASSERT_TRUE(own.MakeTestToken("CERT0001", c.type, pem)) << c.type;

        SkfUKey token("libEsZIRMidware.dylib");
        ASSERT_TRUE(token.IsInit());
        EXPECT_EQ(token.GetDeviceId(), "CERT0001");
        EXPECT_FALSE(token.GetContainers().empty());
        ASSERT_TRUE(token.GetCertData().ok()) << g_USBLastError.get();
        ASSERT_NE(token.Certificate(), nullptr);
        // The certificate read from the token, re-encoded as Base64 DER, must match the openssl
        // tool's conversion of the written PEM exactly.
        EXPECT_EQ(CertInfo(token.Certificate()->x509()).getCertBase64Data(), certFileBase64(pem)) << c.type;
        EXPECT_EQ(token.getCertType(), c.certType) << c.type;
        EXPECT_NE(token.ContainerHandle(), nullptr);  // left open for signing

        // The issuer name agrees with the openssl tool's reading.
        std::string issuer;
        RunCommand("openssl x509 -in '" + pem + "' -noout -issuer -nameopt multiline", &issuer);
        // The multiline name option pads each field name to a fixed column, hence the run of
        // spaces in the search string.
        EXPECT_NE(issuer.find("commonName                = " + token.GetIssuerCN()), std::string::npos) << issuer;
        // Reading again does not pile up container handles, change the
        // answer, or free the certificate an API thread may be using.
        auto first = token.Certificate();
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(token.GetCertData().ok());
        // Comparing pointers shows that the three re-reads kept the same certificate object.
        EXPECT_EQ(token.Certificate(), first);
        EXPECT_EQ(token.getCertType(), c.certType);

        // After Remove the object answers like one whose library failed (code 25 from
        // GetCertData), yet InitUKey can open it again.
        token.Remove();
        EXPECT_FALSE(token.IsInit());
        EXPECT_EQ(token.Certificate(), nullptr);
        EXPECT_EQ(token.GetDeviceId(), "");
        EXPECT_EQ(token.GetCertData().ErrorCode(), 25);
        // The object can be opened again.
        EXPECT_TRUE(token.InitUKey().ok());
        EXPECT_TRUE(token.GetCertData().ok());
    }
}

TEST_F(SkfDriver, TokenWithoutContainersIsInitialisedButHasNoCertificate)
{
    // Init makes a token with no containers, unlike MakeTestToken, so opening succeeds but the
    // certificate read fails with code 57 and the issuer name stays empty.
    ASSERT_TRUE(store.Init("EMPTY001"));
    SkfUKey token("libEsZIRMidware.dylib");
    EXPECT_TRUE(token.IsInit());
    EXPECT_EQ(token.GetDeviceId(), "EMPTY001");
    EXPECT_TRUE(token.GetContainers().empty());
    EXPECT_EQ(token.GetCertData().ErrorCode(), 57);
    EXPECT_EQ(g_USBLastError.get(), "该容器无证书");
    EXPECT_EQ(token.GetIssuerCN(), "");
}

TEST_F(SkfDriver, PresenceFollowsTheDevice)
{
    // Presence is asked again on each call: the same object follows Unplug and Plug without being
    // re-opened.
    ASSERT_TRUE(store.Init("PRES0001"));
    SkfUKey token("libEsZIRMidware.dylib");
    ASSERT_TRUE(token.IsInit());
    EXPECT_TRUE(token.IsUkeyExist());
    ASSERT_TRUE(store.Unplug("PRES0001"));
    EXPECT_FALSE(token.IsUkeyExist());
    ASSERT_TRUE(store.Plug("PRES0001"));
    EXPECT_TRUE(token.IsUkeyExist());
}

TEST_F(SkfDriver, VerifiesTheUserPin)
{
    ASSERT_TRUE(store.Init("PIN00001"));
    SkfUKey token("libEsZIRMidware.dylib");
    ASSERT_TRUE(token.IsInit());
    std::string wrong = "00000000";
    // retries starts at -1, so the 5 written by the failed verification is seen as written;
    // IsVerifyPin stays false until the right PIN is given.
    int retries = -1;
    EXPECT_EQ(token.VerifyPin(wrong, retries).ErrorCode(), 20);
    EXPECT_EQ(retries, 5);
    EXPECT_FALSE(token.IsVerifyPin());
    std::string right = SoftTokenStore::kUserPin;
    EXPECT_TRUE(token.VerifyPin(right, retries).ok());
    EXPECT_TRUE(token.IsVerifyPin());
}
