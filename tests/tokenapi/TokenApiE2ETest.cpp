// Token management end to end: the exported functions against the software
// SKF token, plugged into a fake USB bus (run under umockdev-wrapper). The
// token is provisioned with the softskf CLI and checked against the openssl
// command line, both independent of the library under test.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>

#include "Envelope.h"
#include "api/zir.h"
#include "core/CBase64.h"
#include "core/Settings.h"
#include "device/UkeyListenerNonWindow.h"
#include "device/SkfUKey.h"
#include "device/UKeyManager.h"
#include "device/skf/SkfApi.h"
#include "support/FakeUsb.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

// Also the device id under which the library lists the token.
const char kSerial[] = "ZIRTOKENAPI05";
const char kUserPin[] = "36925814";  // softskf's default, also the library's default for a new application
// The one root port every test plugs into and unplugs from.
const int kPort = 3;

// Set in main before RUN_ALL_TESTS and cleared after. The helpers dereference them without a
// check, so they may be used only inside a test.
TempDir* g_dir = nullptr;
testsupport::FakeUsb* g_usb = nullptr;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// SOFTSKF_CLI and OPENSSL_CLI are compile definitions holding the tools' paths. The output
// captured is standard output and error together.
int Softskf(const std::string& args, std::string* out = nullptr)
{
    return RunCommand(std::string(SOFTSKF_CLI) + " " + args, out);
}

// A non-zero exit fails the current test and shows the tool's output, but the output is still
// returned, so the caller goes on with whatever text there is. Trailing newlines are stripped so
// one-line results compare as plain values.
std::string Openssl(const std::string& args)
{
    std::string out;
    EXPECT_EQ(RunCommand(std::string(OPENSSL_CLI) + " " + args, &out), 0) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

using testsupport::WaitFor;

// ZIRGetDeviceIds changes as the listener thread handles arrival and departure events. Tests poll
// this through WaitFor rather than checking it once.
bool Listed()
{
    return testsupport::DeviceListed(kSerial);
}

std::string B64(const std::string& bytes) { return CBase64::Encode(bytes); }
std::string Unb64(const std::string& text) { return CBase64::Decode(text).toString(); }

// Converted by openssl, so the reference bytes do not come from the library. Every call overwrites
// the same tmp.der.
std::string PemToDer(const std::string& pemFile)
{
    const std::string der = g_dir->file("tmp.der");
    Openssl("x509 -in " + Quote(pemFile) + " -outform DER -out " + Quote(der));
    return ReadFile(der);
}

// "notBefore=Dec 13 00:45:00 2026 GMT" -> the library's text in UTC.
std::string LibraryDate(const std::string& opensslLine)
{
    std::tm tm{};
    const std::string value = opensslLine.substr(opensslLine.find('=') + 1);
    if (!strptime(value.c_str(), "%b %d %H:%M:%S %Y GMT", &tm))
        return "unparsed: " + value;
    char text[64];
    std::snprintf(text, sizeof text, "%d/%02d/%02d %02d:%02d:%02d +00'00'", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// One attribute of an openssl "-nameopt sep_multiline" listing ("    CN=Alice").
std::string NameField(const std::string& listing, const std::string& key)
{
    // The needle includes the four-space indent and the '='. So key "C" matches "    C=" but not "
    // CN=". A missing attribute gives "", which then compares equal to an empty item.
    const std::string needle = "    " + key + "=";
    size_t at = listing.find(needle);
    if (at == std::string::npos)
        return "";
    size_t end = listing.find('\n', at);
    // The value runs to the end of its line, or to the end of the listing on the last line.
    return listing.substr(at + needle.size(), end == std::string::npos ? std::string::npos : end - at - needle.size());
}

// A fresh SM2 key (PEM) and its self-signed certificate (DER), made by openssl.
std::string OpensslSm2Certificate(const std::string& keyFile, const std::string& cn)
{
    // The certificate PEM goes next to the key as keyFile + ".crt". It is self-signed with SM3 and
    // valid for 30 days.
    const std::string pem = keyFile + ".crt";
    Openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out " + Quote(keyFile));
    Openssl("req -new -x509 -key " + Quote(keyFile) + " -sm3 -subj '/CN=" + cn + "' -days 30 -out " + Quote(pem));
    return PemToDer(pem);
}

std::shared_ptr<SkfUKey> CurrentSkf()
{
    // Null when no token is current or the current one is not an SkfUKey. Tests ASSERT on it
    // before use.
    return std::dynamic_pointer_cast<SkfUKey>(UKeyManager::getInstance()->GetCurrentUKey());
}

class TokenApi : public ::testing::Test {
protected:
    // A fresh token of the given softskf type, plugged in and registered as
    // the current one.
    void Provision(const std::string& type, const std::string& extra = "")
    {
        // Each provision recreates the token with CN "Token Test <type>" and writes its signing
        // certificate to sign.pem. The certificate tests read from that file.
        Replug(std::string("make-test-token --serial ") + kSerial + " --type " + type + " --cn 'Token Test " + type +
               "' --cert-out " + Quote(certPem()) + " " + extra);
    }
    // Unplugs the token, recreates it with a softskf command and plugs it in.
    void Replug(const std::string& softskfCommand)
    {
        // Remove returns false when the port is empty, as on the first provision; the wait then
        // passes at once.
        g_usb->Remove(kPort);
        ASSERT_TRUE(WaitFor([] { return !Listed(); })) << "token did not leave";
        // Its status is ignored, because the token may not exist in the store yet.
        Softskf(std::string("delete --serial ") + kSerial);
        std::string out;
        // An ASSERT here returns only from Replug, not from the calling test. The test goes on and
        // its later checks fail as well.
        ASSERT_EQ(Softskf(softskfCommand, &out), 0) << out;
        ASSERT_TRUE(g_usb->Add(kPort));
        ASSERT_TRUE(WaitFor(Listed)) << "token did not arrive";
        std::string id = kSerial;
        // Makes the new registration current, so the exported calls act on it.
        ASSERT_TRUE(ZIRChangeCurrentDeviceId(id));
    }
    std::string certPem() const { return g_dir->file("sign.pem"); }
    // ZIRVerifyPin answers -1 on success. Otherwise it answers the tries left, which is 0 once the
    // PIN is locked.
    void VerifyUserPin() { ASSERT_EQ(ZIRVerifyPin(kUserPin, ""), -1) << ZIRGetLastError(); }
    std::string PinInfo()
    {
        // Exit status ignored; callers read only the text.
        std::string out;
        Softskf(std::string("pin-info --serial ") + kSerial, &out);
        return out;
    }
};

// ---------------------------------------------------------------- PIN

TEST_F(TokenApi, WrongPinCountsDownLocksAndUnblockRestoresAccessKeepingKeys)
{
    Provision("sm2");
    std::string certBefore;
    ASSERT_TRUE(ZIRGetCertData(certBefore));
    const std::string containersBefore = ZIRGetContainers();
    // The token starts with six tries. Each wrong answer reports those left, from 5 down to 0, and
    // the verified state stays off throughout.
    for (int expected = 5; expected >= 0; --expected) {
        EXPECT_EQ(ZIRVerifyPin("000000", ""), expected);
        EXPECT_EQ(ZIRGetLastError(), "密码不正确");
        EXPECT_FALSE(ZIRIsPinVerified());
    }
    // Locked: even the right PIN is refused now.
    EXPECT_EQ(ZIRVerifyPin(kUserPin, ""), 0);

    // Sets a new user PIN with a fresh set of tries. The old PIN then fails with 5 left, showing
    // the counter was reset.
    ASSERT_TRUE(ZIRUnblockPIN("13572468")) << ZIRGetLastError();
    EXPECT_FALSE(ZIRIsPinVerified());
    EXPECT_EQ(ZIRVerifyPin(kUserPin, ""), 5) << "the old PIN no longer opens the token";
    EXPECT_EQ(ZIRVerifyPin("13572468", ""), -1);
    EXPECT_TRUE(ZIRIsPinVerified());
    std::string certAfter;
    ASSERT_TRUE(ZIRGetCertData(certAfter));
    EXPECT_EQ(certAfter, certBefore);
    EXPECT_EQ(ZIRGetContainers(), containersBefore);
    // The key is still usable: a key-protected write succeeds with the new PIN.
    std::string pub;
    // The softskf CLI writes with the new PIN, so the token itself accepts it, not only the
    // library.
    EXPECT_EQ(Softskf(std::string("gen-key --serial ") + kSerial + " --container Extra --pin 13572468 --pubout " +
                      Quote(g_dir->file("pub.pem")), &pub), 0) << pub;
}

TEST_F(TokenApi, UnblockOfAnUnlockedPinLocksItFirstThenSetsTheNewPin)
{
    Provision("sm2");
    VerifyUserPin();
    // Unblocking while verified also clears the verified state.
    ASSERT_TRUE(ZIRUnblockPIN("24681357")) << ZIRGetLastError();
    EXPECT_FALSE(ZIRIsPinVerified());
    EXPECT_EQ(ZIRVerifyPin("24681357", ""), -1);
}

TEST_F(TokenApi, UnblockUsesTheConfiguredAdministratorPin)
{
    Provision("sm2");
    // A wrong administrator PIN through the settings. Reload makes the library read it.
    setenv("ZIR_ADMIN_PIN", "11111111", 1);
    Settings::Reload();
    EXPECT_FALSE(ZIRUnblockPIN("24681357"));
    EXPECT_EQ(ZIRGetLastError(), "UKEY解锁失败");
    EXPECT_EQ(ZIRVerifyPin(kUserPin, ""), 0) << "the tries were used up before the unblock was refused";
    // Unset and reloaded because the environment is process-wide; later tests need the default
    // administrator PIN again.
    unsetenv("ZIR_ADMIN_PIN");
    Settings::Reload();
    ASSERT_TRUE(ZIRUnblockPIN("24681357")) << ZIRGetLastError();
    EXPECT_EQ(ZIRVerifyPin("24681357", ""), -1);
}

TEST_F(TokenApi, ChangePin)
{
    Provision("sm2");
    struct {
        const char* oldPin;
        const char* newPin;
        bool ok;
        const char* text;
    } const cases[] = {
        {"12345", "87654321", false, "密码不能少于六位数"},  // refused before the token is asked
        {"00000000", "87654321", false, "修改密码失败"},
        {kUserPin, "87654321", true, nullptr},
    };
    // The first case fails the library's length check before the token is asked. The second fails
    // on the token with a wrong old PIN.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oldPin);
        EXPECT_EQ(ZIRChangePIN(c.oldPin, c.newPin), c.ok);
        if (c.text) {
            EXPECT_EQ(ZIRGetLastError(), c.text);
        }
    }
    // Only checks that the old PIN is refused; the tries count it reports is not asserted.
    EXPECT_NE(ZIRVerifyPin(kUserPin, ""), -1);
    EXPECT_EQ(ZIRVerifyPin("87654321", ""), -1);
}

TEST_F(TokenApi, ClearSecureStateLogsOut)
{
    Provision("sm2");
    VerifyUserPin();
    // The call itself sets the PIN-not-verified text. A later PIN-guarded import then fails with
    // the same text.
    ZIRClearSecureState();
    EXPECT_FALSE(ZIRIsPinVerified());
    EXPECT_EQ(ZIRGetLastError(), "未验证Pin码");
    EXPECT_FALSE(ZIRImportSeal(B64("x"), "a_1_1"));
    EXPECT_EQ(ZIRGetLastError(), "未验证Pin码");
}

TEST_F(TokenApi, VendorThatNeedsAFreshDeviceVerifiesAfterReopening)
{
    Provision("sm2");
    // Off the USB bus, still listed by the SKF library: a token object of
    // that vendor opens it, is registered and reopens it on each verification.
    g_usb->Remove(kPort);
    ASSERT_TRUE(WaitFor([] { return !Listed(); }));
    auto* manager = UKeyManager::getInstance();
    // The library name passed in picks the vendor behaviour. The callback answers whether the
    // manager already holds a token with that serial.
    auto token = std::make_shared<SkfUKey>("SxcaCsp11_3000GM.dll",
                                           [manager](const std::string& s) { return manager->FindUKey(s) != nullptr; });
    ASSERT_TRUE(token->IsInit());
    ASSERT_EQ(manager->AddUKey(token), kSerial);
    std::string id = kSerial;
    ASSERT_TRUE(ZIRChangeCurrentDeviceId(id));
    // One wrong PIN leaves five of six tries.
    EXPECT_EQ(ZIRVerifyPin("000000", ""), 5);
    EXPECT_EQ(ZIRVerifyPin(kUserPin, ""), -1) << ZIRGetLastError();
    EXPECT_TRUE(ZIRIsPinVerified());
    // This vendor's stamp image travels as the raw bytes, not Base64.
    const std::string raw("raw\x01\x00\xff", 6);
    ASSERT_TRUE(ZIRImportSeal(B64(raw), "s_1_2"));
    int width = 0, height = 0;
    std::string extra, fileName, image;
    ASSERT_TRUE(ZIRGetUkeyStampImg(width, height, extra, fileName, image));
    EXPECT_EQ(image, raw);
    // Width and height come from the name "s_1_2".
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 2);
    // Registered by hand, so it is removed by hand; the fake bus no longer carries the device.
    manager->RemoveUKey(kSerial);
}

// ---------------------------------------------------------------- certificates

TEST_F(TokenApi, CertificateItemsAndDatesMatchOpenssl)
{
    struct {
        const char* type;
        const char* algorithm;
        bool sm2;
    } const kinds[] = {{"sm2", "SM2", true}, {"rsa", "sha256RSA", false}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.type);
        Provision(k.type);
        // Fifteen outputs, in the library's order of items. Items 9 to 11, 13 and 14 are not
        // checked here.
        std::string v[15];
        ASSERT_TRUE(ZIRGetCertInfo(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12],
                                   v[13], v[14], "", ""))
            << ZIRGetLastError();
        const std::string pem = Quote(certPem());
        const std::string subject = Openssl("x509 -in " + pem + " -noout -subject -nameopt sep_multiline,utf8");
        const std::string issuer = Openssl("x509 -in " + pem + " -noout -issuer -nameopt sep_multiline,utf8");
        const std::string serial = Openssl("x509 -in " + pem + " -noout -serial");
        EXPECT_EQ(v[0], kSerial);
        EXPECT_EQ(v[1], NameField(subject, "CN"));
        EXPECT_EQ(v[1], std::string("Token Test ") + k.type);
        EXPECT_EQ(v[2], NameField(subject, "C"));
        EXPECT_EQ(v[3], NameField(subject, "O"));
        // openssl prints "serial=HEX", and only the part after '=' is compared.
        EXPECT_EQ(v[4], serial.substr(serial.find('=') + 1));
        EXPECT_EQ(v[5], LibraryDate(Openssl("x509 -in " + pem + " -noout -startdate")));
        EXPECT_EQ(v[6], LibraryDate(Openssl("x509 -in " + pem + " -noout -enddate")));
        EXPECT_EQ(v[7], k.algorithm);
        EXPECT_EQ(v[8], NameField(issuer, "CN"));
        EXPECT_EQ(v[12], NameField(issuer, "O"));
        EXPECT_EQ(ZIRCurrentCertIsSM2(), k.sm2);

        std::string cert;
        ASSERT_TRUE(ZIRGetCertData(cert));
        EXPECT_EQ(Unb64(cert), PemToDer(certPem()));
        // Item ids as used here: 17 is the subject CN, 2 the serial, 3 the algorithm and 11 the
        // start date. 15 is not an item id and gives "".
        EXPECT_EQ(ZIRGetCertDetail(cert, 17), v[1]);
        EXPECT_EQ(ZIRGetCertDetail(cert, 2), v[4]);
        EXPECT_EQ(ZIRGetCertDetail(cert, 3), k.algorithm);
        EXPECT_EQ(ZIRGetCertDetail(cert, 11), v[5]);
        EXPECT_EQ(ZIRGetCertDetail(cert, 15), "");  // not an item id
    }
}

TEST_F(TokenApi, EncryptionCertificateFromTheTokenEqualsTheProvisionedOne)
{
    // --with-enc adds an encryption certificate, whose PEM goes to enc.pem.
    Provision("sm2", "--with-enc --enc-cert-out " + Quote(g_dir->file("enc.pem")));
    // Prefilled, so the check shows a successful call replaces the caller's text.
    std::string cert = "whatever the caller had";
    ASSERT_TRUE(ZIRGetEncCertData(cert)) << ZIRGetLastError();
    EXPECT_EQ(Unb64(cert), PemToDer(g_dir->file("enc.pem")));
}

TEST_F(TokenApi, ImportedCertificatePairAndEnvelopedKeyReadBackEqual)
{
    Provision("sm2");
    VerifyUserPin();
    // The CA side: a new encryption key pair and its certificate.
    const std::string key = g_dir->file("enc.key");
    const std::string encDer = OpensslSm2Certificate(key, "Encryption Test");
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(key.c_str(), "r"), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> encKey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                                EVP_PKEY_free);
    ASSERT_TRUE(encKey);
    std::string signB64;
    ASSERT_TRUE(ZIRGetCertData(signB64));
    const std::string signDer = Unb64(signB64);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(signDer.data());
    // d2i_X509 advances p, so p is used only for this parse. signDer must stay alive while p
    // points into it.
    std::unique_ptr<X509, decltype(&X509_free)> signCert(d2i_X509(nullptr, &p, static_cast<long>(signDer.size())), X509_free);
    ASSERT_TRUE(signCert);
    // Addressed to the public key of the token's own signing certificate. Only that token's key
    // can recover the session key.
    const std::string envelope = MakeEnvelopedKeyBlob(X509_get0_pubkey(signCert.get()), encKey.get());
    ASSERT_FALSE(envelope.empty());

    auto skf = CurrentSkf();
    ASSERT_TRUE(skf);
    // Bad inputs first: each is refused before the token is written to.
    struct {
        std::string sign, enc, env, text;
    } const bad[] = {
        {"not a certificate", encDer, envelope, "证书数据错误"},
        {signDer, signDer + "x", envelope, "证书数据错误"},  // trailing bytes
        {signDer, encDer, envelope.substr(0, 100), "输入数据长度错误"},
    };
    // Each bad row must be refused with its text, and afterwards no encryption certificate can be
    // read. This shows the refusal came before any write.
    for (const auto& b : bad) {
        EXPECT_FALSE(skf->ImportDoubleCert(ByteArray(b.sign), ByteArray(b.enc), ByteArray(b.env)).ok());
        EXPECT_EQ(ZIRGetLastError(), b.text);
        std::string unchanged;
        EXPECT_FALSE(ZIRGetEncCertData(unchanged)) << "no encryption certificate was written";
    }
    CResult r = skf->ImportDoubleCert(ByteArray(signDer), ByteArray(encDer), ByteArray(envelope));
    ASSERT_TRUE(r.ok()) << r.GetErrorMsg();
    std::string readBack;
    ASSERT_TRUE(ZIRGetEncCertData(readBack));
    EXPECT_EQ(Unb64(readBack), encDer);
    std::string signAfter;
    ASSERT_TRUE(ZIRGetCertData(signAfter));
    // The signing certificate reads back unchanged after the pair import.
    EXPECT_EQ(signAfter, signB64);

    // A single certificate into a named container.
    std::string container = "CntSM2256";
    // A short byte string that is not a certificate. It is refused with the certificate-data text.
    EXPECT_FALSE(skf->ImportCertWithCntName(ByteArray(std::string("\x30\x03\x02\x01\x01", 5)), container).ok());
    EXPECT_EQ(ZIRGetLastError(), "证书数据错误");
    EXPECT_TRUE(skf->ImportCertWithCntName(ByteArray(signDer), container).ok());
}

// ---------------------------------------------------------------- containers

TEST_F(TokenApi, ContainersAreListedInTokenOrderAndOneCanBeDeleted)
{
    Provision("sm2");
    std::string out;
    // Written through the CLI behind the library's back, so the library sees the new container
    // only after a new registration.
    ASSERT_EQ(Softskf(std::string("gen-key --serial ") + kSerial + " --container B --pubout " +
                          Quote(g_dir->file("b.pem")), &out), 0) << out;
    // The new container shows after the token is registered again.
    g_usb->Remove(kPort);
    ASSERT_TRUE(WaitFor([] { return !Listed(); }));
    ASSERT_TRUE(g_usb->Add(kPort));
    ASSERT_TRUE(WaitFor(Listed));
    // Token order: the container made by make-test-token comes first, then B.
    EXPECT_EQ(ZIRGetContainers(), "CntSM2256;B");

    std::string name = "B";
    // The token refuses without a user login; nothing changes then.
    EXPECT_FALSE(ZIRClearUkeyCnt(name));
    EXPECT_EQ(ZIRGetLastError(), "删除容器失败");
    EXPECT_EQ(ZIRGetContainers(), "CntSM2256;B");
    VerifyUserPin();
    ASSERT_TRUE(ZIRClearUkeyCnt(name)) << ZIRGetLastError();
    // A successful delete drops the token's registration. No device is listed until it is plugged
    // again, and the container listing then reports the no-token text.
    EXPECT_TRUE(ZIRGetDeviceIds().empty()) << "no token until it is plugged in again";
    EXPECT_EQ(ZIRGetContainers(), "");
    EXPECT_EQ(ZIRGetLastError(), "无法识别到UKey");
    // Unplugged and plugged again to get a fresh registration. The wait is only for the arrival.
    g_usb->Remove(kPort);
    ASSERT_TRUE(g_usb->Add(kPort));
    ASSERT_TRUE(WaitFor(Listed));
    EXPECT_EQ(ZIRGetContainers(), "CntSM2256");
    VerifyUserPin();
    std::string missing = "NoSuchContainer";
    EXPECT_FALSE(ZIRClearUkeyCnt(missing));
    EXPECT_EQ(ZIRGetLastError(), "删除容器失败");
    // A failed delete of a missing container keeps the registration, unlike the successful delete
    // above.
    EXPECT_EQ(ZIRGetDeviceIds().size(), 1u);
}

TEST_F(TokenApi, ContainersAndKeyPairsOnTheToken)
{
    // A bare token with one application and no containers.
    Replug(std::string("init --serial ") + kSerial);
    VerifyUserPin();
    auto skf = CurrentSkf();
    ASSERT_TRUE(skf);
    ASSERT_TRUE(skf->CreateContainer("A").ok());
    EXPECT_EQ(skf->GetCreatedContainerName(), "A");
    EXPECT_EQ(skf->CreateContainer("A").ErrorCode(), 30);  // exists: "该容器已申请过证书"

    RSAPUBLICKEYBLOB rsa{};
    ECCPUBLICKEYBLOB ecc{};
    // A 3072-bit RSA request and a 255-bit SM2 request are both refused with code 4.
    EXPECT_EQ(skf->GenKeyPair(3072, &rsa).ErrorCode(), 4);
    EXPECT_EQ(skf->GenSM2KeyPair(255, &ecc).ErrorCode(), 4);
    ASSERT_TRUE(skf->GenSM2KeyPair(256, &ecc).ok());
    EXPECT_EQ(ecc.BitLen, 256u);
    EXPECT_NE(std::string(reinterpret_cast<char*>(ecc.XCoordinate), 64), std::string(64, '\0'));

    // "CntSM2256" with a certificate, listed after the empty "A".
    ASSERT_TRUE(skf->CreateContainer("CntSM2256").ok());
    ASSERT_TRUE(skf->GenSM2KeyPair(256, &ecc).ok());
    std::string name = "CntSM2256";
    ASSERT_TRUE(skf->ImportCertWithCntName(ByteArray(OpensslSm2Certificate(g_dir->file("c.key"), "C")), name).ok());
    EXPECT_EQ(ZIRGetContainers(), "A;CntSM2256");
    // The listing afterwards holds only CntSM2256, so the empty "A" is gone. Still, the call
    // answers code 58 with its text.
    CResult r = skf->DeleteEmptyContainer();
    EXPECT_EQ(r.ErrorCode(), 58);
    EXPECT_EQ(ZIRGetLastError(), "已申请过SM2证书");
    EXPECT_EQ(ZIRGetContainers(), "CntSM2256");

    ASSERT_TRUE(skf->CreateContainer("R").ok());
    ASSERT_TRUE(skf->GenKeyPair(1024, &rsa).ok()) << ZIRGetLastError();
    EXPECT_EQ(rsa.BitLen, 1024u);
    std::string r2 = "R";
    // A one-byte signing certificate, no encryption certificate and a 256-byte envelope give code
    // 121.
    EXPECT_EQ(skf->ImportDoubleCertWithCntName(ByteArray(std::string("x")), ByteArray(), ByteArray(std::string(256, 'e')), r2)
                  .ErrorCode(),
              121);
    ByteArray cert(OpensslSm2Certificate(g_dir->file("r.key"), "R"));
    EXPECT_FALSE(skf->ImportDoubleCertWithCntName(cert, cert, ByteArray(std::string(256, 'e')), r2).ok());
    EXPECT_EQ(ZIRGetLastError(), "输入数据长度错误");  // nothing after the wrapped key

    // What the token holds now, seen by a fresh registration.
    g_usb->Remove(kPort);
    ASSERT_TRUE(WaitFor([] { return !Listed(); }));
    ASSERT_TRUE(g_usb->Add(kPort));
    ASSERT_TRUE(WaitFor(Listed));
    // After a fresh registration the empty "A" has stayed gone, and R is listed after CntSM2256.
    EXPECT_EQ(ZIRGetContainers(), "CntSM2256;R");
}

// ---------------------------------------------------------------- seals

TEST_F(TokenApi, SealImagesRoundTripWithExactBytes)
{
    Provision("sm2");
    VerifyUserPin();
    // Covers every byte value, NUL included. For example, i = 0 gives 7 and i = 1 gives 138.
    std::string image(3000, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 131 + 7) & 0xff);
    // Fifteen bytes with an embedded NUL and 0xff. The length is passed explicitly so they
    // survive.
    const std::string gmSeal = std::string("\x30\x82\x00\x10seal-data\x00\xff", 15);
    ASSERT_TRUE(ZIRImportSeal(B64(image), "sign_200_100.png")) << ZIRGetLastError();
    ASSERT_TRUE(ZIRImportSeal(B64(gmSeal), "seal.dat"));
    // Names are listed in import order, separated by ';'.
    EXPECT_EQ(ZIRGetUkeyStampImgNames(), "sign_200_100.png;seal.dat");

    std::string name = "sign_200_100.png", got;
    ASSERT_TRUE(ZIRGetImgWithName(name, got));
    EXPECT_EQ(Unb64(got), image);
    std::string seal;
    ASSERT_TRUE(ZIRGetGMSeal(seal));
    EXPECT_EQ(Unb64(seal), gmSeal);

    int width = 0, height = 0;
    std::string extra = "cleared by the token", fileName, stamp;
    // The size and file name come from the sized image. The bytes come from seal.dat, which is
    // listed last, and extra is set to empty.
    ASSERT_TRUE(ZIRGetUkeyStampImg(width, height, extra, fileName, stamp));
    EXPECT_EQ(width, 200);
    EXPECT_EQ(height, 100);
    EXPECT_EQ(fileName, "sign_200_100.png");
    EXPECT_EQ(extra, "");
    EXPECT_EQ(Unb64(stamp), gmSeal) << "seal.dat, listed last, ends the scan with its bytes";

    // Replacing keeps one file of that name, with the new bytes.
    const std::string replacement = image.substr(0, 17);
    // Imported under the same name. One entry remains, and it holds the 17 new bytes.
    ASSERT_TRUE(ZIRImportSeal(B64(replacement), "sign_200_100.png"));
    ASSERT_TRUE(ZIRGetImgWithName(name, got));
    EXPECT_EQ(Unb64(got), replacement);

    ASSERT_TRUE(ZIRDeleteAllImg());
    EXPECT_EQ(ZIRGetUkeyStampImgNames(), "");

    // Without seal.dat the image listed last is the stamp.
    ASSERT_TRUE(ZIRImportSeal(B64("first"), "a_10_20"));
    ASSERT_TRUE(ZIRImportSeal(B64("second"), "b_30_40"));
    ASSERT_TRUE(ZIRGetUkeyStampImg(width, height, extra, fileName, stamp));
    EXPECT_EQ(width, 30);
    EXPECT_EQ(height, 40);
    EXPECT_EQ(fileName, "b_30_40");
    EXPECT_EQ(Unb64(stamp), "second");
    ASSERT_TRUE(ZIRDeleteAllImg());
    EXPECT_FALSE(ZIRGetImgWithName(name, got));
    // After everything is deleted, a name lookup fails with the file-information text, and there
    // is no GM seal to read.
    EXPECT_EQ(ZIRGetLastError(), "获取文件信息失败");
    EXPECT_FALSE(ZIRGetGMSeal(seal));
}

TEST_F(TokenApi, BadSealInputIsRefusedAndLeavesTheTokenUnchanged)
{
    Provision("sm2");
    VerifyUserPin();
    const std::string image = "original image bytes";
    ASSERT_TRUE(ZIRImportSeal(B64(image), "a_10_20"));
    // Rows as listed: invalid Base64, a 5-character text that is not a multiple of 4, empty data,
    // one byte over 1 MiB, an empty name and a 40-character name.
    struct {
        std::string base64, name, text;
    } const cases[] = {
        {"@@not*base64@@", "a_10_20", "输入数据不是有效的Base64编码"},
        {"QUJD=", "a_10_20", "输入数据不是有效的Base64编码"},  // bad length
        {"", "a_10_20", "输入数据长度错误"},
        {B64(std::string((1 << 20) + 1, 'x')), "a_10_20", "输入数据长度错误"},
        {B64("fine"), "", "名称长度错误"},
        {B64("fine"), std::string(40, 'n'), "名称长度错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.name);
        EXPECT_FALSE(ZIRImportSeal(c.base64, c.name));
        EXPECT_EQ(ZIRGetLastError(), c.text);
        // Each refusal leaves exactly the one earlier image, with its original bytes.
        EXPECT_EQ(ZIRGetUkeyStampImgNames(), "a_10_20");
        std::string name = "a_10_20", got;
        ASSERT_TRUE(ZIRGetImgWithName(name, got));
        EXPECT_EQ(Unb64(got), image);
    }
}

// ---------------------------------------------------------------- clearing

TEST_F(TokenApi, ClearUkeyLeavesAWorkingEmptyTokenWithoutReplug)
{
    Provision("sm2");
    VerifyUserPin();
    ASSERT_TRUE(ZIRImportSeal(B64("image"), "a_1_2"));
    // Clears the token and sets up a new application on the same registered object.
    ASSERT_TRUE(ZIRClearUkey()) << ZIRGetLastError();

    EXPECT_EQ(ZIRGetDeviceIds(), std::vector<std::string>{kSerial});
    std::string current;
    ASSERT_TRUE(ZIRGetCurrentDeviceId(current));
    EXPECT_EQ(current, kSerial);
    EXPECT_FALSE(ZIRIsPinVerified());
    EXPECT_EQ(ZIRGetContainers(), "");
    EXPECT_EQ(ZIRGetUkeyStampImgNames(), "");
    std::string cert;
    EXPECT_FALSE(ZIRGetCertData(cert));
    // No certificate remains, so the read fails with the container's no-certificate text.
    EXPECT_EQ(ZIRGetLastError(), "该容器无证书");
    EXPECT_FALSE(ZIRCurrentCertIsSM2());

    // The same object now works on the new application: the default user PIN
    // opens it and files can be written, with no re-plug.
    EXPECT_EQ(ZIRVerifyPin(kUserPin, ""), -1) << ZIRGetLastError();
    EXPECT_TRUE(ZIRImportSeal(B64("after clear"), "b_3_4")) << ZIRGetLastError();
    EXPECT_EQ(ZIRGetUkeyStampImgNames(), "b_3_4");
    std::string out;
    Softskf(std::string("list"), &out);
    // The softskf listing shows the application created by the clear.
    EXPECT_NE(out.find("UtksoJdrYqwWxehC4"), std::string::npos) << out;
}

// Adds an application to the token behind the library's back, straight
// through the software token's SKF interface.
bool AddApplication(const char* name)
{
    // Loads the software token library on its own handle. The deleter closes it on every return
    // path.
    std::unique_ptr<void, int (*)(void*)> lib(dlopen(SOFTSKF_LIB, RTLD_NOW), dlclose);
    if (!lib)
        return false;
    auto enumDev = reinterpret_cast<PFN_SKF_EnumDev>(dlsym(lib.get(), "SKF_EnumDev"));
    auto connect = reinterpret_cast<PFN_SKF_ConnectDev>(dlsym(lib.get(), "SKF_ConnectDev"));
    auto disconnect = reinterpret_cast<PFN_SKF_DisConnectDev>(dlsym(lib.get(), "SKF_DisConnectDev"));
    auto create = reinterpret_cast<PFN_SKF_CreateApplication>(dlsym(lib.get(), "SKF_CreateApplication"));
    auto close = reinterpret_cast<PFN_SKF_CloseApplication>(dlsym(lib.get(), "SKF_CloseApplication"));
    // size stays two bytes short of the buffer, so the returned name list keeps its terminating
    // NULs. connect then uses the first name in that list.
    char names[400] = {0};
    ULONG size = sizeof names - 2;
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    if (!enumDev || !connect || !disconnect || !create || !close || enumDev(TRUE, names, &size) != SAR_OK ||
        connect(names, &dev) != SAR_OK)
        return false;
    // Administrator and user PIN, each with 6 tries, and an application where any account may
    // create files.
    ULONG rv = create(dev, const_cast<char*>(name), const_cast<char*>("47104710"), 6, const_cast<char*>(kUserPin), 6,
                      SECURE_ANYONE_ACCOUNT, &app);
    // The application handle is closed only when it was created. The device is disconnected on
    // every path after connecting.
    if (rv == SAR_OK)
        close(app);
    disconnect(dev);
    return rv == SAR_OK;
}

TEST_F(TokenApi, ClearUkeyFailingPartWayFailsCleanlyAndCanBeRepeated)
{
    // The first application is deleted; the new one cannot be created because
    // an application of that name exists already.
    Replug(std::string("init --serial ") + kSerial + " --app AFirst");
    // Takes in advance the application name that the clear will try to create, so its creation
    // step fails.
    ASSERT_TRUE(AddApplication("UtksoJdrYqwWxehC4"));
    EXPECT_FALSE(ZIRClearUkey());
    EXPECT_EQ(ZIRGetLastError(), "创建应用失败");

    // No application now: every call fails with a clear text, nothing crashes.
    EXPECT_EQ(ZIRGetContainers(), "");
    EXPECT_EQ(ZIRGetUkeyStampImgNames(), "");
    std::string cert = "untouched";
    EXPECT_FALSE(ZIRGetCertData(cert));
    EXPECT_EQ(cert, "untouched");
    EXPECT_FALSE(ZIRGetEncCertData(cert));
    // With no application, the reads and PIN functions fail with the initialisation text instead
    // of crashing.
    EXPECT_EQ(ZIRGetLastError(), "初始化失败");
    EXPECT_FALSE(ZIRChangePIN(kUserPin, "11112222"));
    EXPECT_EQ(ZIRGetLastError(), "初始化失败");
    EXPECT_FALSE(ZIRUnblockPIN("11112222"));
    EXPECT_EQ(ZIRGetLastError(), "初始化失败");
    std::string name = "a_1_1", image;
    EXPECT_FALSE(ZIRGetImgWithName(name, image));
    EXPECT_EQ(ZIRGetLastError(), "初始化失败");
    ZIRClearSecureState();

    // Clearing again finishes the job on the same object.
    ASSERT_TRUE(ZIRClearUkey()) << ZIRGetLastError();
    EXPECT_EQ(ZIRGetDeviceIds(), std::vector<std::string>{kSerial});
    EXPECT_EQ(ZIRVerifyPin(kUserPin, ""), -1) << ZIRGetLastError();
    EXPECT_TRUE(ZIRImportSeal(B64("works"), "c_5_6")) << ZIRGetLastError();
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Lives for the whole run. g_dir points to it until the end of main.
    TempDir dir;
    g_dir = &dir;
    // Before anything reads the settings or starts libusb.
    setenv("TZ", "UTC", 1);
    tzset();
    // Settings are read once here, after every variable is set. Tests that change one must call
    // Settings::Reload themselves.
    setenv("ZIR_SOFTSKF_DIR", dir.file("store").c_str(), 1);
    setenv("ZIR_SKF_LIBRARY", SOFTSKF_LIB, 1);
    setenv("ZIR_SETTLE_MS", "0", 1);
    setenv("ZIR_LOG_FILE", dir.file("zir.log").c_str(), 1);
    // Unset so values from the calling environment cannot change PIN behaviour.
    unsetenv("ZIR_ADMIN_PIN");
    unsetenv("ZIR_USER_PIN_DEFAULT");
    Settings::Reload();
    // Created before the first exported call, because the testbed must exist before libusb starts.
    testsupport::FakeUsb usb;
    g_usb = &usb;
    // The first exported call starts the listener while the bus is still empty.
    ZIRGetDeviceIds();  // starts the listener on the empty bus
    int rc = RUN_ALL_TESTS();
    // Join the listener while the fake bus and the token library still exist.
    UkeyListenerNonWindow::StopGlobal();
    // Cleared so nothing can reach the locals once they are gone.
    g_usb = nullptr;
    g_dir = nullptr;
    return rc;
}
