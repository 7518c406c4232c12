// The software second-kind middleware through its C ABI, loaded with dlopen
// as the adapter loads it, and its CLI. Outputs are checked with the openssl
// command line, independent of softshe.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "device/she/SheApi.h"
#include "tests/support/TempDir.h"

namespace {

// One function-pointer member per entry of ZIR_SHE_FUNCTIONS, each named after the entry and typed
// PFN_ZSHE_<name>; all stay null until resolved.
struct Middleware {
    void* handle = nullptr;
#define SHE_TEST_MEMBER(Name, Ret, Params) PFN_ZSHE_##Name Name = nullptr;
    ZIR_SHE_FUNCTIONS(SHE_TEST_MEMBER)
#undef SHE_TEST_MEMBER
    Middleware()
    {
        // RTLD_NOW resolves every symbol at load time; if loading fails, the handle and all
        // pointers stay null.
        handle = dlopen(SOFTSHE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
// Each pointer is looked up under its name with a ZSHE_ prefix; a missing export leaves that
// member null.
#define SHE_TEST_RESOLVE(Name, Ret, Params) Name = reinterpret_cast<PFN_ZSHE_##Name>(dlsym(handle, "ZSHE_" #Name));
        ZIR_SHE_FUNCTIONS(SHE_TEST_RESOLVE)
#undef SHE_TEST_RESOLVE
    }
};

Middleware& she()
{
    // Loaded once, on first use, and shared by every test; the handle is never closed.
    static Middleware m;
    return m;
}

// The PIN MakeToken gives each token and the user sessions open with.
const char kPin[] = "11223344";

// Wraps in single quotes so the shell passes a path with spaces as one word.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

class Softshe : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(she().handle, nullptr) << dlerror();
        // ReadStamp is checked because the stamp tests call it without a session.
        ASSERT_NE(she().ReadStamp, nullptr);
        // Each test has its own TempDir, so the store, and any token in it, starts empty for every
        // test.
        setenv("ZIR_SOFTSHE_DIR", store().c_str(), 1);
    }
    void TearDown() override
    {
        // Only sessions that Open recorded are closed here.
        for (ZSHE_SESSION s : m_open)
            she().CloseSession(s);
    }

    std::string store() const { return m_dir.file("store"); }
    std::string file(const std::string& name) const { return m_dir.file(name); }

    // softshe ARGS against this test's store; exit status, output in *out.
    int Cli(const std::string& args, std::string* out = nullptr)
    {
        // The store directory is appended after the arguments, so every command works on this
        // test's store.
        return RunCommand(Quote(SOFTSHE_CLI) + " " + args + " --dir " + Quote(store()), out);
    }
    std::string Openssl(const std::string& args)
    {
        std::string out;
        // Uses EXPECT, so a failed command is recorded but the test goes on with whatever was
        // printed.
        EXPECT_EQ(RunCommand(std::string(OPENSSL_CLI) + " " + args, &out), 0) << args << "\n" << out;
        // Trailing line ends are trimmed so one-line output compares exactly, such as the pkeyutl
        // verification message.
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }
    // A token made by the CLI; its certificate as PEM in cert.pem.
    void MakeToken(const std::string& type, const std::string& extra = "")
    {
        std::string out;
        // The ASSERT inside this void helper returns only from the helper; the calling test
        // continues.
        ASSERT_EQ(Cli("make-test-token --type " + type + " --pin " + kPin + " --cert-out " + Quote(file("cert.pem")) +
                      " " + extra,
                      &out),
                  0)
            << out;
    }
    std::string CertDer()
    {
        Openssl("x509 -in " + Quote(file("cert.pem")) + " -outform DER -out " + Quote(file("cert.der")));
        return ReadFile(file("cert.der"));
    }

    ZSHE_RV Open(int32_t kind, const char* pin, ZSHE_SESSION& s)
    {
        s = nullptr;
        // The user kind gets "com1" as its port strings and the public kind empty ones; the kind
        // is passed in two argument positions.
        ZSHE_RV rv = she().OpenSession(&s, kind, kind == ZSHE_KIND_USER ? "com1" : "", pin, 0, kind,
                                       kind == ZSHE_KIND_USER ? "com1" : "", "");
        // Only sessions opened successfully are recorded for TearDown to close.
        if (rv == ZSHE_OK)
            m_open.push_back(s);
        return rv;
    }
    ZSHE_SESSION OpenOk(int32_t kind, const char* pin = "")
    {
        ZSHE_SESSION s = nullptr;
        EXPECT_EQ(Open(kind, pin, s), ZSHE_OK);
        return s;
    }
    std::string ReadCert(ZSHE_SESSION s)
    {
        // len is 16-bit and works both ways: the buffer size going in, the certificate length
        // coming out.
        std::vector<uint8_t> buf(4096);
        uint16_t len = static_cast<uint16_t>(buf.size());
        EXPECT_EQ(she().ReadCertificate(s, 10, "com1", "", buf.data(), &len), ZSHE_OK);
        return std::string(reinterpret_cast<char*>(buf.data()), len);
    }
    ZSHE_RV Detail(ZSHE_SESSION s, const std::string& der, uint16_t item, std::string& text)
    {
        // text is written only on success, so on failure it keeps what the caller put in it.
        char buf[100] = {0};
        uint16_t len = sizeof buf;
        ZSHE_RV rv = she().CertDetail(s, reinterpret_cast<const uint8_t*>(der.data()), static_cast<uint16_t>(der.size()),
                                      item, buf, &len);
        if (rv == ZSHE_OK)
            text.assign(buf, len);
        return rv;
    }
    ZSHE_RV Value(ZSHE_SESSION s, const std::string& der, const char* oid, std::string& text)
    {
        char buf[100] = {0};
        uint16_t len = sizeof buf;
        ZSHE_RV rv = she().CertValueByOid(s, reinterpret_cast<const uint8_t*>(der.data()),
                                          static_cast<uint16_t>(der.size()), oid, buf, &len);
        if (rv == ZSHE_OK)
            text.assign(buf, len);
        return rv;
    }
    ZSHE_RV KeyOp(ZSHE_SESSION s, const std::string& in, std::string& out)
    {
        // 512 bytes hold the result of an RSA key up to 4096 bits.
        uint8_t buf[512];
        uint32_t len = sizeof buf;
        ZSHE_RV rv = she().PrivateKeyOperation(s, reinterpret_cast<const uint8_t*>(in.data()),
                                               static_cast<uint32_t>(in.size()), buf, &len);
        if (rv == ZSHE_OK)
            out.assign(reinterpret_cast<char*>(buf), len);
        return rv;
    }

    TempDir m_dir;
    std::vector<ZSHE_SESSION> m_open;
};

std::string Sha256DigestInfo(const std::string& data)
{
    // A fixed 19-byte prefix placed in front of the 32-byte SHA-256 digest, giving 51 bytes.
    static const unsigned char prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                           0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    unsigned char md[32];
    unsigned int n = 0;
    // EVP_Digest sets n to 32 for SHA-256.
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(prefix), sizeof prefix) +
           std::string(reinterpret_cast<char*>(md), n);
}

TEST_F(Softshe, StoreKeepsWhatTheCliWrote)
{
    std::string stamp = "\x89PNG\r\n\x1a\n";
    // 8 header bytes plus 3000 generated ones, 3008 in all; i*7 wraps within char, so the bytes
    // cycle through all values.
    for (int i = 0; i < 3000; ++i)
        stamp += static_cast<char>(i * 7);
    WriteFile(file("stamp.png"), stamp);
    MakeToken("rsa", "--stamp " + Quote(file("stamp.png")));

    struct stat st {};
    ASSERT_EQ(stat((store() + "/token.dat").c_str(), &st), 0);
    // The token file is readable and writable only by its owner, and the store directory is
    // accessible only to its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(store().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Read back in this process what the CLI process wrote.
    ZSHE_SESSION pub = OpenOk(ZSHE_KIND_PUBLIC);
    EXPECT_EQ(ReadCert(pub), CertDer());
    uint32_t len = 0;
    // A null buffer asks for the size: len receives the stamp length.
    ASSERT_EQ(she().ReadStamp(10, "usb1", "", ZSHE_STAMP_KIND, nullptr, &len), ZSHE_OK);
    ASSERT_EQ(len, stamp.size());
    std::vector<uint8_t> small(10);
    uint32_t smallLen = 10;
    // A 10-byte buffer is too small; the call still reports the full length needed.
    EXPECT_EQ(she().ReadStamp(10, "usb1", "", ZSHE_STAMP_KIND, small.data(), &smallLen), ZSHE_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(smallLen, stamp.size());
    std::vector<uint8_t> image(len);
    ASSERT_EQ(she().ReadStamp(10, "usb1", "", ZSHE_STAMP_KIND, image.data(), &len), ZSHE_OK);
    EXPECT_EQ(std::string(image.begin(), image.end()), stamp);

    std::string info;
    ASSERT_EQ(Cli("info --json", &info), 0) << info;
    const std::string serial = Openssl("x509 -in " + Quote(file("cert.pem")) + " -noout -serial");
    // `-serial` prints "serial=<hex>", so the part after '=' must appear as the deviceId in the
    // JSON.
    EXPECT_NE(info.find("\"deviceId\":\"" + serial.substr(serial.find('=') + 1) + "\""), std::string::npos) << info;
    EXPECT_NE(info.find("\"stampBytes\":" + std::to_string(stamp.size())), std::string::npos) << info;
}

TEST_F(Softshe, RsaKeyOperationIsTheRawPrivateKeyOperation)
{
    MakeToken("rsa");
    ZSHE_SESSION user = OpenOk(ZSHE_KIND_USER, kPin);
    const std::string cert = Quote(file("cert.pem"));

    // A DigestInfo is PKCS#1 type-1 padded, as an RSA signer needs.
    const std::string digestInfo = Sha256DigestInfo("signed by the second kind");
    std::string sig;
    ASSERT_EQ(KeyOp(user, digestInfo, sig), ZSHE_OK);
    // 256 bytes is the size of a 2048-bit modulus.
    EXPECT_EQ(sig.size(), 256u);
    WriteFile(file("sig1"), sig);
    // verifyrecover removes the type-1 padding, so the recovered bytes equal the DigestInfo.
    Openssl("pkeyutl -verifyrecover -certin -inkey " + cert + " -in " + Quote(file("sig1")) + " -out " +
            Quote(file("rec1")));
    EXPECT_EQ(ReadFile(file("rec1")), digestInfo);

    // A full block (as the adapter's engine hands it) is used as it is.
    std::string block(256, '\0');
    // A leading 0x00, then 0x01: the first zero byte keeps the block below the modulus.
    block[1] = 0x01;
    for (size_t i = 2; i < block.size(); ++i)
        block[i] = static_cast<char>(0x20 + i % 90);
    ASSERT_EQ(KeyOp(user, block, sig), ZSHE_OK);
    WriteFile(file("sig2"), sig);
    // With no padding mode, openssl returns the block as it was signed.
    Openssl("pkeyutl -verifyrecover -certin -inkey " + cert + " -pkeyopt rsa_padding_mode:none -in " +
            Quote(file("sig2")) + " -out " + Quote(file("rec2")));
    EXPECT_EQ(ReadFile(file("rec2")), block);

    // Too long for padding and not a block; a block above the modulus.
    EXPECT_EQ(KeyOp(user, std::string(250, 'x'), sig), ZSHE_ERR_CRYPTO);
    // 256 bytes of 0xff exceed any 2048-bit modulus.
    EXPECT_EQ(KeyOp(user, std::string(256, '\xff'), sig), ZSHE_ERR_CRYPTO);
}

TEST_F(Softshe, Sm2KeyOperationSignsTheDigest)
{
    MakeToken("sm2");
    ZSHE_SESSION user = OpenOk(ZSHE_KIND_USER, kPin);
    std::string e(32, '\0');
    // Bytes i*13+1 give a 32-byte e with no repeating pattern.
    for (size_t i = 0; i < e.size(); ++i)
        e[i] = static_cast<char>(i * 13 + 1);
    std::string sig;
    ASSERT_EQ(KeyOp(user, e, sig), ZSHE_OK);
    WriteFile(file("e"), e);
    WriteFile(file("sig"), sig);
    // pkeyutl -verify checks the signature directly over the 32 bytes, without hashing them first.
    EXPECT_EQ(Openssl("pkeyutl -verify -certin -inkey " + Quote(file("cert.pem")) + " -in " + Quote(file("e")) +
                      " -sigfile " + Quote(file("sig"))),
              "Signature Verified Successfully");
    EXPECT_EQ(KeyOp(user, e.substr(0, 20), sig), ZSHE_ERR_CRYPTO);  // e is 32 bytes
}

TEST_F(Softshe, WrongPinIsAnsweredEveryTimeAndTheRightOneStillWorks)
{
    MakeToken("rsa");
    // A different digit, an empty PIN, one digit short and one digit too many.
    for (const char* wrong : {"00000000", "", "1122334", "112233445"}) {
        ZSHE_SESSION s = reinterpret_cast<ZSHE_SESSION>(0x1234);
        EXPECT_EQ(Open(ZSHE_KIND_USER, wrong, s), ZSHE_ERR_PIN_INCORRECT) << wrong;
        EXPECT_EQ(s, nullptr);  // no handle on failure
    }
    ZSHE_SESSION s = nullptr;
    // A null PIN is answered like a wrong one.
    EXPECT_EQ(Open(ZSHE_KIND_USER, nullptr, s), ZSHE_ERR_PIN_INCORRECT);
    ZSHE_SESSION user = OpenOk(ZSHE_KIND_USER, kPin);
    std::string sig;
    EXPECT_EQ(KeyOp(user, Sha256DigestInfo("x"), sig), ZSHE_OK);
    // The public session ignores any PIN and cannot use the key.
    ZSHE_SESSION pub = OpenOk(ZSHE_KIND_PUBLIC, "wrong");
    EXPECT_EQ(KeyOp(pub, Sha256DigestInfo("x"), sig), ZSHE_ERR_SESSION);
}

// Rewrites token.dat with `edit` applied to its text (before the checksum
// line) and, when `reseal`, a correct checksum, as a careful attacker would.
void Tamper(const std::string& path, const std::function<void(std::string&)>& edit, bool reseal)
{
    std::string text = ReadFile(path);
    // The last "checksum " line splits the file into the checked body and the checksum line.
    const size_t at = text.rfind("checksum ");
    std::string body = text.substr(0, at), tail = text.substr(at);
    edit(body);
    if (reseal) {
        unsigned char md[32];
        unsigned int n = 0;
        // The new checksum is SHA-256 of the edited body.
        EVP_Digest(body.data(), body.size(), md, &n, EVP_sha256(), nullptr);
        static const char hex[] = "0123456789abcdef";
        tail = "checksum ";
        for (unsigned i = 0; i < n; ++i)
            tail += std::string{hex[md[i] >> 4], hex[md[i] & 15]};
        tail += "\n";
    }
    WriteFile(path, body + tail);
}

std::string Line(const std::string& text, const std::string& name)
{
    // Only a line that follows a newline is matched, so the file's first line is never found.
    size_t at = text.find("\n" + name + " ");
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST_F(Softshe, TamperedStoreIsRefused)
{
    // A second token with the same PIN supplies lines to splice in.
    TempDir other;
    std::string out;
    ASSERT_EQ(RunCommand(Quote(SOFTSHE_CLI) + " make-test-token --type rsa --pin " + kPin + " --dir " +
                             Quote(other.path()),
                         &out),
              0)
        << out;
    // The text of a second, valid token whose lines are spliced into this test's store.
    const std::string foreign = ReadFile(other.file("token.dat"));

    struct Case {
        const char* what;
        std::function<void(std::string&)> edit;
        bool reseal;
        ZSHE_RV publicOpen, userOpen;
    };
    // Builds an edit that swaps this store's line of the given name for the same-named line of the
    // foreign token; foreign is captured by reference and outlives the loop.
    auto replaceLine = [&](const char* name) {
        return [&, name](std::string& body) {
            std::string mine = Line(body, name);
            body.replace(body.find(mine), mine.size(), Line(foreign, name));
        };
    };
    // Without resealing, the checksum alone must catch the change; with resealing, the checksum is
    // valid and refusal must come from other checks. A foreign certificate or key still opens
    // publicly and fails only for the user session.
    const Case cases[] = {
        {"a flipped certificate digit", [](std::string& b) { size_t i = b.find("cert ") + 20; b[i] = b[i] == '0' ? '1' : '0'; },
         false, ZSHE_ERR_STORE, ZSHE_ERR_STORE},
        {"a truncated file", [](std::string& b) { b.resize(b.size() / 2); }, false, ZSHE_ERR_STORE, ZSHE_ERR_STORE},
        {"an unknown line", [](std::string& b) { b += "extra 00\n"; }, true, ZSHE_ERR_STORE, ZSHE_ERR_STORE},
        {"another token's certificate", replaceLine("cert"), true, ZSHE_OK, ZSHE_ERR_STORE},
        {"another token's sealed key", replaceLine("key"), true, ZSHE_OK, ZSHE_ERR_STORE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // On the first pass there is no token, so delete fails but the file is absent; afterwards
        // delete must succeed.
        ASSERT_EQ(Cli("delete") == 0 || !FileExists(store() + "/token.dat"), true);
        MakeToken("rsa");
        Tamper(store() + "/token.dat", c.edit, c.reseal);
        ZSHE_SESSION s = nullptr;
        EXPECT_EQ(Open(ZSHE_KIND_PUBLIC, "", s), c.publicOpen);
        // A user session on a damaged store fails with a store error, not a PIN error.
        EXPECT_EQ(Open(ZSHE_KIND_USER, kPin, s), c.userOpen);  // never a PIN error
        uint32_t len = 0;
        // Reading the stamp needs no session but gives the same result as a public open.
        EXPECT_EQ(she().ReadStamp(10, "usb1", "", ZSHE_STAMP_KIND, nullptr, &len), c.publicOpen);
    }
}

TEST_F(Softshe, CertificateTextsMatchOpenssl)
{
    // The CN, person code and organisation code come back below through CertDetail and
    // CertValueByOid.
    MakeToken("sm2", "--cn '测试 签章' --person-code '法人 0001' --org-code 91310000MA1FL00001");
    ZSHE_SESSION s = OpenOk(ZSHE_KIND_PUBLIC);
    const std::string der = CertDer(), pem = Quote(file("cert.pem"));
    const std::string serial = Openssl("x509 -in " + pem + " -noout -serial");
    struct {
        uint16_t item;
        std::string text;
    } const items[] = {
        {1, "V3"},
        {2, serial.substr(serial.find('=') + 1)},
        {3, "SM2-with-SM3"},
        {7, "CN=测试 签章,O=softshe test,C=CN"},
        {8, "SM2"},
        {9, "CN"},
        {12, "softshe test"},
        {14, ""},
        {15, "测试 签章"},  // self-signed: the issuer is the subject
        {17, "测试 签章"},
    };
    // text starts as "untouched", so the expected texts, including the empty one, must be written
    // by the call.
    for (const auto& i : items) {
        std::string text = "untouched";
        EXPECT_EQ(Detail(s, der, i.item, text), ZSHE_OK) << i.item;
        EXPECT_EQ(text, i.text) << i.item;
    }
    std::string text;
    EXPECT_EQ(Value(s, der, "1.2.156.112570.11.210", text), ZSHE_OK);
    EXPECT_EQ(text, "法人 0001");
    EXPECT_EQ(Value(s, der, "1.2.156.10260.4.1.2", text), ZSHE_OK);
    EXPECT_EQ(text, "91310000MA1FL00001");
    // A value that is no string comes as hex: the subject key identifier's
    // OCTET STRING, as openssl shows it.
    std::string ski = Openssl("x509 -in " + pem + " -noout -ext subjectKeyIdentifier | tail -n 1 | tr -d ' :\\n'");
    for (auto& c : ski)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(Value(s, der, "2.5.29.14", text), ZSHE_OK);
    // The value is the whole OCTET STRING encoding: tag 04, length 14 (20 bytes), then the
    // identifier.
    EXPECT_EQ(text, "0414" + ski);
}

TEST_F(Softshe, BadInputGetsACodeNeverACrash)
{
    uint32_t len32 = 0;
    ZSHE_SESSION s = nullptr;
    // Before MakeToken the store is empty, so opening and reading the stamp both report no token.
    EXPECT_EQ(Open(ZSHE_KIND_PUBLIC, "", s), ZSHE_ERR_NO_TOKEN);  // empty store
    EXPECT_EQ(she().ReadStamp(10, "usb1", "", ZSHE_STAMP_KIND, nullptr, &len32), ZSHE_ERR_NO_TOKEN);

    MakeToken("rsa");  // no stamp
    // A token made without --stamp reports a stamp length of 0.
    EXPECT_EQ(she().ReadStamp(10, "usb1", "", ZSHE_STAMP_KIND, nullptr, &len32), ZSHE_OK);
    EXPECT_EQ(len32, 0u);
    // Kind 3 is refused, as is a null length pointer below.
    EXPECT_EQ(she().ReadStamp(10, "usb1", "", 3, nullptr, &len32), ZSHE_ERR_PARAM);
    EXPECT_EQ(she().ReadStamp(10, "usb1", "", ZSHE_STAMP_KIND, nullptr, nullptr), ZSHE_ERR_PARAM);
    EXPECT_EQ(she().OpenSession(nullptr, ZSHE_KIND_PUBLIC, "", "", 0, 2, "", ""), ZSHE_ERR_PARAM);
    // Kind 5 is not a session kind.
    EXPECT_EQ(Open(5, "", s), ZSHE_ERR_PARAM);

    const std::string der = CertDer();
    ZSHE_SESSION pub = OpenOk(ZSHE_KIND_PUBLIC);
    ZSHE_SESSION closed = OpenOk(ZSHE_KIND_USER, kPin);
    she().CloseSession(closed);
    // A second close of the same handle must be ignored.
    she().CloseSession(closed);  // twice: ignored
    // Removes the closed session from m_open so TearDown does not close it again.
    m_open.pop_back();
    std::string text, sig;
    // A null handle, a closed one, and an arbitrary pointer OpenSession never returned must each
    // get a session error.
    for (ZSHE_SESSION bad : {static_cast<ZSHE_SESSION>(nullptr), closed, reinterpret_cast<ZSHE_SESSION>(0xdeadbeef)}) {
        EXPECT_EQ(Detail(bad, der, 17, text), ZSHE_ERR_SESSION);
        EXPECT_EQ(Value(bad, der, "1.2.156.10260.4.1.2", text), ZSHE_ERR_SESSION);
        EXPECT_EQ(KeyOp(bad, "x", sig), ZSHE_ERR_SESSION);
        uint16_t len = 10;
        uint8_t buf[10];
        EXPECT_EQ(she().ReadCertificate(bad, 10, "com1", "", buf, &len), ZSHE_ERR_SESSION);
    }
    // Items 0 and 18 lie just outside the 1–17 range used above.
    EXPECT_EQ(Detail(pub, der, 0, text), ZSHE_ERR_NOT_FOUND);
    EXPECT_EQ(Detail(pub, der, 18, text), ZSHE_ERR_NOT_FOUND);
    EXPECT_EQ(Detail(pub, "not a certificate", 17, text), ZSHE_ERR_PARAM);
    // One byte after the certificate DER makes it invalid input.
    EXPECT_EQ(Detail(pub, der + "x", 17, text), ZSHE_ERR_PARAM);  // trailing bytes
    EXPECT_EQ(Value(pub, der, "1.2.3.4.5", text), ZSHE_ERR_NOT_FOUND);
    // A name rather than a dotted OID is a parameter error, unlike a well-formed OID that is
    // absent.
    EXPECT_EQ(Value(pub, der, "CN", text), ZSHE_ERR_PARAM);
    EXPECT_EQ(Value(pub, der, "", text), ZSHE_ERR_PARAM);
    EXPECT_EQ(she().CertValueByOid(pub, reinterpret_cast<const uint8_t*>(der.data()),
                                   static_cast<uint16_t>(der.size()), nullptr, nullptr, nullptr),
              ZSHE_ERR_PARAM);

    // Short buffers report the length needed.
    char small[4];
    uint16_t len = sizeof small;
    EXPECT_EQ(she().CertDetail(pub, reinterpret_cast<const uint8_t*>(der.data()), static_cast<uint16_t>(der.size()), 17,
                               small, &len),
              ZSHE_ERR_BUFFER_TOO_SMALL);
    // The 4-byte buffer is too small; len becomes the length of the default token's item 17 text.
    EXPECT_EQ(len, std::strlen("softshe test token"));
    uint8_t certBuf[16];
    len = sizeof certBuf;
    EXPECT_EQ(she().ReadCertificate(pub, 10, "com1", "", certBuf, &len), ZSHE_ERR_BUFFER_TOO_SMALL);
    // A short certificate buffer likewise reports the full DER length.
    EXPECT_EQ(len, der.size());
}

TEST_F(Softshe, CliCommandsAsAUserTypesThem)
{
    // Each subcommand's --help must exit with 0 and print its usage line.
    for (const char* cmd : {"init", "make-test-token", "info", "delete"}) {
        std::string out;
        EXPECT_EQ(RunCommand(Quote(SOFTSHE_CLI) + " " + cmd + " --help", &out), 0) << cmd;
        EXPECT_NE(out.find(std::string("usage: softshe ") + cmd), std::string::npos) << out;
    }
    struct {
        const char* args;
        int code;
        const char* says;
    } const bad[] = {
        {"frobnicate", 2, "unknown command"},
        {"make-test-token --type dsa", 2, "--type must be rsa or sm2"},
        {"make-test-token --type rsa --ca-key k.pem", 2, "go together"},
        {"make-test-token --type rsa --colour red", 2, "unknown option"},
        {"make-test-token --type rsa --pin 123", 1, "6 to 64"},
        {"init --cert c.pem", 2, "--cert, --key and --pin are needed"},
        {"info", 1, "no token"},
        {"delete", 1, "no token"},
    };
    for (const auto& b : bad) {
        std::string out;
        EXPECT_EQ(Cli(b.args, &out), b.code) << b.args;
        EXPECT_NE(out.find(b.says), std::string::npos) << b.args << ": " << out;
    }

    // init from an openssl key (PEM) and certificate (DER), the PIN on stdin.
    const std::string key = Quote(file("k.pem")), certDer = Quote(file("c.der"));
    Openssl("req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -subj '/CN=from openssl/O=Org' -days 10 -outform DER -out " +
            certDer);
    std::string out;
    // "--pin -" reads the PIN from standard input, here piped from echo.
    ASSERT_EQ(RunCommand("echo 55667788 | " + Quote(SOFTSHE_CLI) + " init --cert " + certDer + " --key " + key +
                             " --pin - --dir " + Quote(store()),
                         &out),
              0)
        << out;
    // init on a store that already holds a token fails.
    EXPECT_EQ(Cli("init --cert " + certDer + " --key " + key + " --pin 55667788", &out), 1);
    EXPECT_NE(out.find("a token exists"), std::string::npos) << out;
    ASSERT_EQ(Cli("info", &out), 0);
    // info lists the subject as O=Org,CN=from openssl, not in the order given to -subj.
    EXPECT_NE(out.find("subject:    O=Org,CN=from openssl"), std::string::npos) << out;
    ZSHE_SESSION user = OpenOk(ZSHE_KIND_USER, "55667788");
    std::string sig;
    EXPECT_EQ(KeyOp(user, Sha256DigestInfo("y"), sig), ZSHE_OK);
    // Deleting leaves the store empty, so a public open then reports no token.
    ASSERT_EQ(Cli("delete", &out), 0) << out;
    ZSHE_SESSION s = nullptr;
    EXPECT_EQ(Open(ZSHE_KIND_PUBLIC, "", s), ZSHE_ERR_NO_TOKEN);

    // A key that is not the certificate's is refused.
    Openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + Quote(file("other.pem")));
    EXPECT_EQ(Cli("init --cert " + certDer + " --key " + Quote(file("other.pem")) + " --pin 55667788", &out), 1);
    EXPECT_NE(out.find("does not belong"), std::string::npos) << out;
}

} // namespace
