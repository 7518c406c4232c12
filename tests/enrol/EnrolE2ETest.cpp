// Enrolment end to end: the exported functions against the software SKF token
// on a fake USB bus (run under umockdev-wrapper) and the cloud simulator on
// loopback. Requests, issued certificates, signatures and decryptions are
// checked with the openssl command line; what a container holds is read
// straight through the software token's SKF interface, not through the
// library under test.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "api/zir.h"
#include "core/CBase64.h"
#include "core/OsslPtr.h"
#include "core/Settings.h"
#include "device/UkeyListenerNonWindow.h"
#include "device/skf/SkfApi.h"
#include "support/CloudSim.h"
#include "support/FakeUsb.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "tokenapi/Envelope.h"

namespace {

const char kSerial[] = "ZIRENROL01";
const char kUserPin[] = "36925814";
const int kPort = 4;

TempDir* g_dir = nullptr;
testsupport::FakeUsb* g_usb = nullptr;
testsupport::CloudSim* g_sim = nullptr;

// Wraps a path in single quotes so that the shell reads it as one argument even when it holds
// spaces.
std::string Q(const std::string& s) { return "'" + s + "'"; }
// Every scratch file lives in the run's temporary directory, which main sets up before any test
// runs.
std::string F(const std::string& name) { return g_dir->file(name); }
std::string B64(const std::string& bytes) { return CBase64::Encode(bytes); }
std::string Unb64(const std::string& text) { return CBase64::Decode(text).toString(); }

// Runs the openssl command line and returns its exit status; the captured output goes to out when
// it is given, and the callers print it on failure.
int Openssl(const std::string& args, std::string* out = nullptr)
{
    return RunCommand(std::string(OPENSSL_CLI) + " " + args, out);
}

// Drives the software token's own command-line tool, which creates and deletes the token's store
// outside the library under test.
int Softskf(const std::string& args, std::string* out = nullptr)
{
    return RunCommand(std::string(SOFTSKF_CLI) + " " + args, out);
}

using testsupport::WaitFor;

// True while the listener reports the token's serial; WaitFor polls this to follow the fake plug
// and unplug events.
bool Listed()
{
    return testsupport::DeviceListed(kSerial);
}

// DER bytes to a PEM file (certificate or request).
std::string Pem(const std::string& der, const std::string& name, const char* kind = "x509")
{
    // The DER goes through a .der file because the openssl command line reads files; kind picks
    // the subcommand, "x509" for certificates or "req" for requests.
    WriteFile(F(name + ".der"), der);
    std::string out;
    EXPECT_EQ(Openssl(std::string(kind) + " -inform DER -in " + Q(F(name + ".der")) + " -out " + Q(F(name + ".pem")),
                      &out), 0) << out;
    return F(name + ".pem");
}

// d2i_X509 moves p past what it parsed; only the returned object is kept, and it is null when the
// bytes are no certificate.
X509Ptr ParseCert(const std::string& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Whole days between notBefore and notAfter.
int LifetimeDays(const std::string& der)
{
    X509Ptr cert = ParseCert(der);
    // ASN1_TIME_diff splits the span into days and leftover seconds; the seconds are dropped, so
    // 365 days and 5 hours reads as 365, and any parse failure gives -1.
    int days = -1, seconds = 0;
    if (!cert || !ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())))
        return -1;
    return days;
}

std::string Subject(const std::string& pemFile, const char* kind = "x509")
{
    std::string out;
    // show_type prints each value's ASN.1 type, such as UTF8STRING, and esc_2253 escapes a comma
    // inside a value as "\,", so the tests can tell encoding and separators apart.
    Openssl(std::string(kind) + " -in " + Q(pemFile) + " -noout -subject -nameopt sep_comma_plus,show_type,esc_2253,utf8",
            &out);
    // The command ends its line with a newline, which would otherwise break the exact string
    // comparisons in the tests.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// What one container holds, read through the software token's SKF library.
struct ContainerView {
    // Stays false when the library, device, application or container cannot be opened, so a
    // missing container reads as not found rather than as an error.
    bool found = false;
    std::string signCert, encCert;  // DER, empty when the slot is empty
    std::string signKeyBlob;        // the exported signing public key
};

// Loads the software token's SKF library with dlopen, so what the token holds is read without
// going through the code under test; the unique_ptr closes the library on every return path.
ContainerView PeekContainer(const std::string& container)
{
    ContainerView v;
    std::unique_ptr<void, int (*)(void*)> lib(dlopen(SOFTSKF_LIB, RTLD_NOW), dlclose);
    if (!lib)
        return v;
// Each SYM(X) declares a local X holding the library's SKF_X entry point, typed through the
// matching PFN_SKF_X pointer type.
#define SYM(name) auto name = reinterpret_cast<PFN_SKF_##name>(dlsym(lib.get(), "SKF_" #name))
    SYM(EnumDev);
    SYM(ConnectDev);
    SYM(DisConnectDev);
    SYM(EnumApplication);
    SYM(OpenApplication);
    SYM(CloseApplication);
    SYM(OpenContainer);
    SYM(CloseContainer);
    SYM(ExportCertificate);
    SYM(ExportPublicKey);
#undef SYM
    char names[512] = {0};
    // EnumDev returns a list of names separated by NUL bytes that ends in a double NUL; two bytes
    // are held back for that end, and passing names on reads only the first device.
    ULONG size = sizeof names - 2;
    DEVHANDLE dev = nullptr;
    // Only EnumDev is checked for a missing symbol; the other entry points are used as loaded.
    if (!EnumDev || EnumDev(TRUE, names, &size) != SAR_OK || ConnectDev(names, &dev) != SAR_OK)
        return v;
    // The buffer is cleared and its size reset, because EnumDev shrank size to the length it
    // wrote.
    std::memset(names, 0, sizeof names);
    size = sizeof names - 2;
    HAPPLICATION app = nullptr;
    HCONTAINER h = nullptr;
    // Only the first application on the token is opened, in the same way as the first device.
    if (EnumApplication(dev, names, &size) == SAR_OK && OpenApplication(dev, names, &app) == SAR_OK) {
        if (OpenContainer(app, const_cast<char*>(container.c_str()), &h) == SAR_OK) {
            v.found = true;
            // The flag picks the certificate slot: TRUE reads the signing certificate and FALSE
            // the encryption certificate; a slot that fails to export leaves its field empty.
            for (BOOL sign : {TRUE, FALSE}) {
                // 10240 bytes is the room given for one DER certificate; ExportCertificate
                // replaces length with the number of bytes it wrote.
                std::string buffer(10240, '\0');
                ULONG length = static_cast<ULONG>(buffer.size());
                if (ExportCertificate(h, sign, reinterpret_cast<BYTE*>(&buffer[0]), &length) == SAR_OK)
                    (sign ? v.signCert : v.encCert) = buffer.substr(0, length);
            }
            std::string blob(512, '\0');
            ULONG length = static_cast<ULONG>(blob.size());
            // TRUE asks for the signing key pair's public key; its blob is RSAPUBLICKEYBLOB or
            // ECCPUBLICKEYBLOB, depending on the container's algorithm.
            if (ExportPublicKey(h, TRUE, reinterpret_cast<BYTE*>(&blob[0]), &length) == SAR_OK)
                v.signKeyBlob = blob.substr(0, length);
            // Handles are closed in the reverse order of opening: container, then application,
            // then device.
            CloseContainer(h);
        }
        CloseApplication(app);
    }
    DisConnectDev(dev);
    return v;
}

// The public key of a certificate or request as PEM (openssl's reading).
std::string PublicKeyPem(const std::string& pemFile, const char* kind = "x509")
{
    const std::string out = pemFile + ".pub";
    std::string log;
    EXPECT_EQ(Openssl(std::string(kind) + " -in " + Q(pemFile) + " -pubkey -noout -out " + Q(out), &log), 0) << log;
    return out;
}

// The RSA modulus of a certificate (big-endian) and of a container's exported
// public-key blob: equal when the container holds the certified key.
std::string KeyParam(const EVP_PKEY* key, const char* param);

std::string CertModulus(const std::string& der)
{
    X509Ptr cert = ParseCert(der);
    return cert ? KeyParam(X509_get0_pubkey(cert.get()), OSSL_PKEY_PARAM_RSA_N) : "";
}

std::string BlobModulus(const std::string& blob)
{
    // Any blob whose size is not that of RSAPUBLICKEYBLOB, such as an SM2 point, gives an empty
    // string.
    if (blob.size() != sizeof(RSAPUBLICKEYBLOB))
        return "";
    RSAPUBLICKEYBLOB b;
    std::memcpy(&b, blob.data(), sizeof b);
    std::string m(reinterpret_cast<const char*>(b.Modulus), sizeof b.Modulus);
    // The modulus sits right-aligned in a fixed-size field, so a key shorter than the field is
    // preceded by zero bytes; removing them makes the result match KeyParam, which BN_bn2bin
    // writes without leading zeros.
    return m.substr(m.find_first_not_of('\0'));
}

// One big-endian parameter of a key (RSA modulus, SM2 coordinate).
std::string KeyParam(const EVP_PKEY* key, const char* param)
{
    BIGNUM* bn = nullptr;
    // Empty when the key is null or has no such parameter, for example an RSA parameter asked of
    // an SM2 key.
    if (!key || EVP_PKEY_get_bn_param(key, param, &bn) != 1)
        return "";
    // BN_bn2bin writes exactly BN_num_bytes bytes with no leading zeros, so a 2048-bit modulus
    // takes 256 bytes.
    std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(&out[0]));
    BN_free(bn);
    return out;
}

EvpPkeyPtr ReadKey(const std::string& pemFile, bool isPrivate)
{
    BioPtr bio(BIO_new_file(pemFile.c_str(), "r"));
    if (!bio)
        return nullptr;
    // Public keys are read as SubjectPublicKeyInfo PEM, which is what "-pubkey" writes in
    // PublicKeyPem; private keys are read in any PEM private-key form openssl accepts.
    return EvpPkeyPtr(isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                                : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

// Writes a key parameter into a fixed blob field, big-endian, with zero bytes on the left; it
// fails when the number does not fit the field.
bool RightAligned(const EVP_PKEY* key, const char* param, unsigned char* field, size_t size)
{
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, param, &bn) != 1)
        return false;
    // BN_bn2binpad returns the field size only when the number fit; a 3-byte exponent 65537 in a
    // 4-byte field comes out as 00 01 00 01.
    bool ok = BN_bn2binpad(bn, field, static_cast<int>(size)) == static_cast<int>(size);
    // The cleared free wipes the number from memory, since most of these parameters are private.
    BN_clear_free(bn);
    return ok;
}

// The RSA pair envelope as a CA delivers it: a fresh SM4 key, RSA-encrypted
// (PKCS#1 v1.5) to the token's signing key, then the encryption key pair as
// an RSAPRIVATEKEYBLOB under that SM4 key in ECB mode, zero-padded to whole
// blocks. Written with OpenSSL only.
std::string MakeRsaEnvelope(EVP_PKEY* tokenSignKey, EVP_PKEY* encKey)
{
    // Zero-initialised so that padding bytes and unused field space are zeros before the
    // parameters are written right-aligned.
    RSAPRIVATEKEYBLOB blob{};
    blob.AlgID = SGD_RSA;
    // BitLen comes from the key itself, so a key of another size would state its own bit length.
    blob.BitLen = static_cast<ULONG>(EVP_PKEY_get_bits(encKey));
    const struct {
        const char* param;
        unsigned char* field;
        size_t size;
    } parts[] = {
        {OSSL_PKEY_PARAM_RSA_N, blob.Modulus, sizeof blob.Modulus},
        {OSSL_PKEY_PARAM_RSA_E, blob.PublicExponent, sizeof blob.PublicExponent},
        {OSSL_PKEY_PARAM_RSA_D, blob.PrivateExponent, sizeof blob.PrivateExponent},
        {OSSL_PKEY_PARAM_RSA_FACTOR1, blob.Prime1, sizeof blob.Prime1},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, blob.Prime2, sizeof blob.Prime2},
        {OSSL_PKEY_PARAM_RSA_EXPONENT1, blob.Prime1Exponent, sizeof blob.Prime1Exponent},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, blob.Prime2Exponent, sizeof blob.Prime2Exponent},
        {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, blob.Coefficient, sizeof blob.Coefficient},
    };
    // One parameter that does not fit its field makes the whole envelope empty, and the test
    // asserts on that.
    for (const auto& p : parts)
        if (!RightAligned(encKey, p.param, p.field, p.size))
            return "";
    // A 16-byte random session key, the size of an SM4 key.
    unsigned char session[16];
    if (RAND_bytes(session, sizeof session) != 1)
        return "";
    EvpPkeyCtxPtr rsa(EVP_PKEY_CTX_new(tokenSignKey, nullptr));
    size_t wrappedLen = 0;
    // The first EVP_PKEY_encrypt call, with a null output, only reports the buffer size needed;
    // for a 2048-bit signing key that is 256 bytes.
    if (!rsa || EVP_PKEY_encrypt_init(rsa.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(rsa.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(rsa.get(), nullptr, &wrappedLen, session, sizeof session) != 1)
        return "";
    std::string wrapped(wrappedLen, '\0');
    // This call may shrink wrappedLen to the bytes actually written, which is why the return trims
    // wrapped to that length.
    if (EVP_PKEY_encrypt(rsa.get(), reinterpret_cast<unsigned char*>(&wrapped[0]), &wrappedLen, session,
                         sizeof session) != 1)
        return "";
    std::string plain(reinterpret_cast<const char*>(&blob), sizeof blob);
    // Rounds up to whole 16-byte SM4 blocks with zero bytes: a 100-byte blob would become (100 +
    // 15) / 16 * 16 = 112 bytes.
    plain.resize((plain.size() + 15) / 16 * 16, '\0');
    std::string cipher(plain.size(), '\0');
    EvpCipherCtxPtr sm4(EVP_CIPHER_CTX_new());
    int n = 0, m = 0;
    // ECB takes no IV; padding is turned off because the input is already whole blocks, so
    // EncryptFinal adds nothing and m stays 0.
    if (!sm4 || EVP_EncryptInit_ex(sm4.get(), EVP_sm4_ecb(), nullptr, session, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(sm4.get(), 0) != 1 ||
        EVP_EncryptUpdate(sm4.get(), reinterpret_cast<unsigned char*>(&cipher[0]), &n,
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(sm4.get(), reinterpret_cast<unsigned char*>(&cipher[0]) + n, &m) != 1)
        return "";
    // The plaintext private key is wiped from both copies before they go out of scope.
    OPENSSL_cleanse(&blob, sizeof blob);
    OPENSSL_cleanse(&plain[0], plain.size());
    // The envelope is the RSA-wrapped session key followed directly by the SM4 ciphertext, with no
    // length field between them.
    return wrapped.substr(0, wrappedLen) + cipher;
}

class Enrol : public ::testing::Test {
protected:
    // Each test starts with the simulator up and every endpoint without a fault, so a fault left
    // behind by a failed test cannot carry into the next one.
    void SetUp() override
    {
        ASSERT_TRUE(g_sim && g_sim->ok()) << (g_sim ? g_sim->error() : "no simulator");
        for (const char* ep : {"apply", "applydouble", "gwapply", "download", "downloaddouble", "gwdownload"})
            g_sim->setFault(ep, "none");
    }
    // A fresh token without containers, plugged in, current, PIN verified.
    void FreshToken()
    {
        // Unplugging comes first and the test waits until the token is gone, so its store is
        // deleted only while nothing has it open.
        g_usb->Remove(kPort);
        ASSERT_TRUE(WaitFor([] { return !Listed(); })) << "token did not leave";
        // The exit status is not checked, because there may be no store to delete on the first
        // run.
        Softskf(std::string("delete --serial ") + kSerial);
        std::string out;
        ASSERT_EQ(Softskf(std::string("init --serial ") + kSerial, &out), 0) << out;
        ASSERT_TRUE(g_usb->Add(kPort));
        ASSERT_TRUE(WaitFor(Listed)) << "token did not arrive";
        std::string id = kSerial;
        // With the fresh token selected as current, the following calls act on it.
        ASSERT_TRUE(ZIRChangeCurrentDeviceId(id));
        // ZIRVerifyPin reports success as -1, which is what is asserted here.
        ASSERT_EQ(ZIRVerifyPin(kUserPin, ""), -1) << ZIRGetLastError();
    }
    // The token as a new session sees it: unplugged and plugged again.
    void Replug()
    {
        // The store is kept, so the containers survive and only the session state of the library
        // starts again.
        g_usb->Remove(kPort);
        ASSERT_TRUE(WaitFor([] { return !Listed(); }));
        ASSERT_TRUE(g_usb->Add(kPort));
        ASSERT_TRUE(WaitFor(Listed));
        std::string id = kSerial;
        ASSERT_TRUE(ZIRChangeCurrentDeviceId(id));
        ASSERT_EQ(ZIRVerifyPin(kUserPin, ""), -1) << ZIRGetLastError();
    }
    std::string Ca() const { return g_sim->caFile(); }
    std::string Sm2Ca() const { return g_sim->file("ca-sm2.pem"); }
    void ExpectChainsToSimulator(const std::string& pemFile, bool sm2)
    {
        std::string out;
        // SM2 certificates need the default signer id to verify, and they chain through the
        // simulator's SM2 intermediate, passed as untrusted, up to the root in Ca().
        EXPECT_EQ(Openssl("verify " + std::string(sm2 ? "-vfyopt distid:1234567812345678 " : "") + "-CAfile " +
                              Q(Ca()) + (sm2 ? " -untrusted " + Q(Sm2Ca()) : "") + " " + Q(pemFile), &out), 0)
            << out;
    }
};

// ---------------------------------------------------------------- RSA

TEST_F(Enrol, RsaCertificateIsIssuedInstalledInItsContainerAndSigns)
{
    // Each round asks for a certificate and then downloads it; the validity term picks the
    // expected lifetime, and each order gets the next numbered container.
    FreshToken();
    struct {
        const char* validity;
        int days;
        const char* order;
        const char* container;
    } const rounds[] = {
        {"12", 365, "rsa-1", "CntRSA2048_0"},
        {"36", 730, "rsa-2", "CntRSA2048_1"},  // not a known term: "24" is sent
        {"", 730, "rsa-3", "CntRSA2048_2"},
    };
    std::string first;
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.container);
        ASSERT_TRUE(ZIRRequestCert("Zhang San", "110101199001011234", "13800000000", "zs@example.com",
                                   round.validity, round.order, "RSA", "e-sign", "cust-1"))
            << ZIRGetLastError();
        // Right after the request the container already exists with its key, but its signing slot
        // is still empty.
        ContainerView pending = PeekContainer(round.container);
        ASSERT_TRUE(pending.found) << "the request made its container";
        EXPECT_TRUE(pending.signCert.empty());
        ASSERT_TRUE(ZIRImportCertFromJava(round.order, "seal-1")) << ZIRGetLastError();

        // Installed into the container whose key it certifies.
        ContainerView done = PeekContainer(round.container);
        ASSERT_FALSE(done.signCert.empty());
        // Comparing the certificate's modulus with the container's exported public key shows the
        // certificate was written to the container whose key it certifies.
        EXPECT_EQ(CertModulus(done.signCert), BlobModulus(done.signKeyBlob));
        EXPECT_EQ(LifetimeDays(done.signCert), round.days);
        const std::string pem = Pem(done.signCert, round.container);
        ExpectChainsToSimulator(pem, false);
        // The subject is checked in full, including the order of its parts and the UTF8STRING
        // encoding of every value.
        EXPECT_EQ(Subject(pem), "subject=CN=UTF8STRING:Zhang San@110101199001011234,O=UTF8STRING:Zhang San,"
                                "C=UTF8STRING:CN");

        // The client reads its certificate: the first one installed stays
        // the token's signing certificate.
        std::string cert;
        ASSERT_TRUE(ZIRGetCertData(cert)) << ZIRGetLastError();
        // The certificate read in the first round is kept; later rounds must still report it, even
        // after newer containers have been certified.
        if (first.empty())
            first = Unb64(cert);
        EXPECT_EQ(Unb64(cert), first);
    }
    // The listing joins the container names with semicolons, in the order they were made.
    EXPECT_EQ(ZIRGetContainers(), "CntRSA2048_0;CntRSA2048_1;CntRSA2048_2");

    // A PKCS#7 over a digest, signed on the token with the new key.
    const std::string content = "contract to sign";
    WriteFile(F("content.bin"), content);
    std::string log;
    // The token signs a SHA-256 digest made by openssl, sent to it as Base64.
    ASSERT_EQ(Openssl("dgst -sha256 -binary -out " + Q(F("content.sha")) + " " + Q(F("content.bin")), &log), 0);
    std::string digest = B64(ReadFile(F("content.sha"))), p7;
    ASSERT_TRUE(ZIRSignDigest(digest, p7)) << ZIRGetLastError();
    WriteFile(F("content.p7"), Unb64(p7));
    // "-binary" keeps the detached content byte for byte, and "-purpose any" accepts the signer
    // certificate whatever key usage it carries.
    EXPECT_EQ(Openssl("cms -verify -binary -purpose any -inform DER -in " + Q(F("content.p7")) + " -CAfile " + Q(Ca()) +
                          " -content " + Q(F("content.bin")) + " -out /dev/null", &log), 0)
        << log;
}

TEST_F(Enrol, RsaPairIsImportedIntoTheNamedContainerAndDecrypts)
{
    FreshToken();
    // current starts as "x" so the test can see that the call overwrote it.
    std::string device, request, current = "x", made;
    ASSERT_TRUE(ZIRRequestP10FromWEB("Wang Wu", "330", device, request, current, made)) << ZIRGetLastError();
    EXPECT_EQ(device, kSerial);
    EXPECT_EQ(current, "") << "no container was open";
    EXPECT_EQ(made, "CntRSA2048_0");
    const std::string reqPem = Pem(Unb64(request), "wangwu.req", "req");

    // The CA side: the signing certificate for the request, and a new
    // encryption key pair with its certificate, all from the simulator's root.
    std::string log;
    // The signing certificate is issued from the request by the simulator's root key, so it
    // certifies the key in CntRSA2048_0.
    ASSERT_EQ(Openssl("x509 -req -in " + Q(reqPem) + " -CA " + Q(Ca()) + " -CAkey " + Q(g_sim->file("ca-key.pem")) +
                          " -days 30 -outform DER -out " + Q(F("sign.der")), &log), 0) << log;
    // The encryption key pair is made outside the token and has a self-signed certificate; its
    // private key reaches the token only through the envelope.
    ASSERT_EQ(Openssl("req -new -x509 -newkey rsa:2048 -nodes -keyout " + Q(F("enc.key")) +
                          " -subj '/CN=Wang Wu enc' -days 30 -outform DER -out " + Q(F("enc.der")), &log), 0) << log;
    // The envelope is wrapped for the token's signing key, read back out of the request.
    EvpPkeyPtr tokenKey = ReadKey(PublicKeyPem(reqPem, "req"), false);
    EvpPkeyPtr encKey = ReadKey(F("enc.key"), true);
    ASSERT_TRUE(tokenKey && encKey);
    const std::string envelope = MakeRsaEnvelope(tokenKey.get(), encKey.get());
    ASSERT_FALSE(envelope.empty());
    const std::string signB64 = B64(ReadFile(F("sign.der"))), encB64 = B64(ReadFile(F("enc.der")));

    // A named container whose key the certificate does not certify is refused
    // before anything is written.
    ASSERT_TRUE(ZIRRequestP10FromWEB("Other", "1", device, request, current, made));
    EXPECT_EQ(made, "CntRSA2048_1");
    // The certificate certifies the key in CntRSA2048_0, so naming CntRSA2048_1 has to fail, and
    // the certificate slots there must stay empty.
    EXPECT_FALSE(ZIRImportDoubleCertFromWEB(signB64, encB64, B64(envelope), "CntRSA2048_1"));
    EXPECT_EQ(ZIRGetLastError(), "证书数据错误");
    EXPECT_TRUE(PeekContainer("CntRSA2048_1").signCert.empty());

    ASSERT_TRUE(ZIRImportDoubleCertFromWEB(signB64, encB64, B64(envelope), "CntRSA2048_0")) << ZIRGetLastError();
    ContainerView v = PeekContainer("CntRSA2048_0");
    // Both certificates are stored exactly as the DER that was sent.
    EXPECT_EQ(v.signCert, ReadFile(F("sign.der")));
    EXPECT_EQ(v.encCert, ReadFile(F("enc.der")));

    // The token decrypts with the imported encryption key what openssl
    // encrypted to the encryption certificate.
    std::string cert, encCert;
    ASSERT_TRUE(ZIRGetCertData(cert));
    ASSERT_TRUE(ZIRGetEncCertData(encCert));
    EXPECT_EQ(Unb64(encCert), ReadFile(F("enc.der")));
    const std::string secret = "session key 0123456789";
    WriteFile(F("secret.bin"), secret);
    const std::string encPem = Pem(ReadFile(F("enc.der")), "enc");
    // "-certin" takes the public key from the certificate; openssl's default RSA padding is PKCS#1
    // v1.5.
    ASSERT_EQ(Openssl("pkeyutl -encrypt -certin -inkey " + Q(encPem) + " -in " + Q(F("secret.bin")) + " -out " +
                          Q(F("secret.rsa")), &log), 0) << log;
    std::string plain;
    // The ciphertext is sent as Base64, and the plaintext comes back as raw bytes, which is why it
    // is compared directly.
    ASSERT_TRUE(ZIRDecDataPriKey(B64(ReadFile(F("secret.rsa"))), plain)) << ZIRGetLastError();
    EXPECT_EQ(plain, secret);
}

// ---------------------------------------------------------------- SM2

TEST_F(Enrol, Sm2PairIsIssuedImportedSignsAndDecrypts)
{
    FreshToken();
    // One request makes the single SM2 container CntSM2256; ZIRImportDoubleCert then downloads the
    // signing and encryption pair for the order requested last.
    ASSERT_TRUE(ZIRRequestDoubleCert("Li Si", "Finance, Audit", "220", "sm2-1")) << ZIRGetLastError();
    EXPECT_EQ(ZIRGetContainers(), "CntSM2256");
    ASSERT_TRUE(ZIRImportDoubleCert()) << ZIRGetLastError();

    std::string sign, enc;
    ASSERT_TRUE(ZIRGetCertData(sign)) << ZIRGetLastError();
    ASSERT_TRUE(ZIRGetEncCertData(enc)) << ZIRGetLastError();
    EXPECT_TRUE(ZIRCurrentCertIsSM2());
    const std::string signPem = Pem(Unb64(sign), "sm2sign"), encPem = Pem(Unb64(enc), "sm2enc");
    ExpectChainsToSimulator(signPem, true);
    ExpectChainsToSimulator(encPem, true);
    // The comma inside the unit name appears escaped as "\,"; this shows it was kept as a single
    // OU value and not split.
    EXPECT_EQ(Subject(signPem), "subject=CN=UTF8STRING:Li Si@220,C=UTF8STRING:CN,O=UTF8STRING:Li Si,"
                                "OU=UTF8STRING:Finance\\, Audit");

    // A seal signature on the token verifies under the new certificate.
    const std::string data = "seal this";
    WriteFile(F("seal.bin"), data);
    std::string sig, log;
    ASSERT_TRUE(ZIRSignSeal(B64(data), sig)) << ZIRGetLastError();
    WriteFile(F("seal.sig"), Unb64(sig));
    // The seal signature is checked as SM2 with SM3 over the raw data, using the default signer
    // id.
    EXPECT_EQ(Openssl("dgst -sm3 -verify " + Q(PublicKeyPem(signPem)) + " -sigopt distid:1234567812345678 -signature " +
                          Q(F("seal.sig")) + " " + Q(F("seal.bin")), &log), 0)
        << log;

    // What openssl encrypts to the encryption certificate the token decrypts
    // with the enveloped key it was given.
    const std::string secret = "sm2 secret";
    WriteFile(F("sm2secret.bin"), secret);
    // openssl encrypts to the encryption certificate's SM2 key, and the token must hold the
    // matching private key that came with the envelope.
    ASSERT_EQ(Openssl("pkeyutl -encrypt -certin -inkey " + Q(encPem) + " -in " + Q(F("sm2secret.bin")) + " -out " +
                          Q(F("sm2secret.der")), &log), 0) << log;
    std::string plain;
    ASSERT_TRUE(ZIRDecDataPriKey(B64(ReadFile(F("sm2secret.der"))), plain)) << ZIRGetLastError();
    EXPECT_EQ(plain, secret);

    // A certified SM2 container exists now: no second SM2 key pair or request.
    std::string x = "untouched", y = "untouched", device = "untouched", request = "untouched";
    // Every output starts as "untouched", so the checks below can show that a refused call writes
    // nothing to them.
    EXPECT_FALSE(ZIRGenECCKeyPair(x, y));
    EXPECT_EQ(ZIRGetLastError(), "已申请过SM2证书");
    EXPECT_EQ(x + y, "untoucheduntouched");
    EXPECT_FALSE(ZIRRequestP10("Li Si", "Org", device, request));
    EXPECT_EQ(ZIRGetLastError(), "已申请过SM2证书");
    EXPECT_EQ(device + request, "untoucheduntouched");
    // The third refusal is shown by the container list staying the same as well as by the return
    // value.
    EXPECT_FALSE(ZIRRequestDoubleCert("Li Si", "", "220", "sm2-2"));
    EXPECT_EQ(ZIRGetContainers(), "CntSM2256");
}

TEST_F(Enrol, Sm2PairGivenByTheCallerReplacesTheEncryptionKey)
{
    FreshToken();
    ASSERT_TRUE(ZIRRequestDoubleCert("Li Si", "", "220", "sm2-3")) << ZIRGetLastError();
    ASSERT_TRUE(ZIRImportDoubleCert()) << ZIRGetLastError();
    std::string sign;
    ASSERT_TRUE(ZIRGetCertData(sign));

    // A new encryption key pair and certificate made by openssl, enveloped
    // for the token's signing key.
    std::string log;
    ASSERT_EQ(Openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out " + Q(F("enc2.key")), &log), 0);
    ASSERT_EQ(Openssl("req -new -x509 -key " + Q(F("enc2.key")) + " -sm3 -subj '/CN=enc2' -days 30 -outform DER -out " +
                          Q(F("enc2.der")), &log), 0) << log;
    const std::string signPem = Pem(Unb64(sign), "sm2sign2");
    EvpPkeyPtr tokenKey = ReadKey(PublicKeyPem(signPem), false);
    EvpPkeyPtr encKey = ReadKey(F("enc2.key"), true);
    ASSERT_TRUE(tokenKey && encKey);
    // The envelope wraps the new encryption key for the token's signing public key, read from the
    // certificate that was just issued.
    std::string envelope = B64(MakeEnvelopedKeyBlob(tokenKey.get(), encKey.get()));
    // Line breaks in the caller's Base64 are read through and not given back.
    std::string encWrapped = B64(ReadFile(F("enc2.der")));
    // A newline is put after every 64 characters; each insert lengthens the string by one, hence
    // the step of 65, so a 200-character text gets breaks at 64, 129 and 194.
    for (size_t at = 64; at < encWrapped.size(); at += 65)
        encWrapped.insert(at, "\n");
    ASSERT_TRUE(ZIRImportSM2DoubleCert(sign, encWrapped, envelope)) << ZIRGetLastError();
    // The caller's string comes back with its line breaks removed, equal to the plain Base64.
    EXPECT_EQ(encWrapped, B64(ReadFile(F("enc2.der"))));
    std::string enc;
    ASSERT_TRUE(ZIRGetEncCertData(enc));
    EXPECT_EQ(Unb64(enc), ReadFile(F("enc2.der")));

    const std::string encPem = Pem(ReadFile(F("enc2.der")), "enc2");
    WriteFile(F("s2.bin"), "second secret");
    ASSERT_EQ(Openssl("pkeyutl -encrypt -certin -inkey " + Q(encPem) + " -in " + Q(F("s2.bin")) + " -out " +
                          Q(F("s2.der")), &log), 0) << log;
    std::string plain;
    // Decrypting correctly shows that the token now holds the caller's key and not the one issued
    // before.
    ASSERT_TRUE(ZIRDecDataPriKey(B64(ReadFile(F("s2.der"))), plain)) << ZIRGetLastError();
    EXPECT_EQ(plain, "second secret");
}

// ---------------------------------------------------------------- requests

TEST_F(Enrol, RequestsVerifyCarryTheNameAndNumberTheirContainers)
{
    FreshToken();
    // SM2 request for "CN,C,O": verifiable with the default signer id.
    std::string device, request;
    // The comma inside the name checks that a value with a comma stays one CN and is escaped in
    // the subject.
    ASSERT_TRUE(ZIRRequestP10("Zhao, Liu", "Acme Ltd", device, request)) << ZIRGetLastError();
    EXPECT_EQ(device, kSerial);
    const std::string sm2Pem = Pem(Unb64(request), "sm2req", "req");
    std::string log;
    EXPECT_EQ(Openssl("req -verify -vfyopt distid:1234567812345678 -noout -in " + Q(sm2Pem), &log), 0) << log;
    EXPECT_EQ(Subject(sm2Pem, "req"), "subject=CN=UTF8STRING:Zhao\\, Liu,C=UTF8STRING:CN,O=UTF8STRING:Acme Ltd");
    EXPECT_EQ(Openssl("req -noout -text -in " + Q(sm2Pem), &log), 0);
    // "Version: 1 (0x0)" is how openssl shows the only defined version of a PKCS#10 request.
    EXPECT_NE(log.find("Version: 1 (0x0)"), std::string::npos) << log;
    EXPECT_NE(log.find("SM2-with-SM3"), std::string::npos) << log;
    EXPECT_NE(log.find("ASN1 OID: SM2"), std::string::npos);
    // The request's key is the key of the token's new SM2 container.
    ContainerView sm2 = PeekContainer("CntSM2256");
    ASSERT_EQ(sm2.signKeyBlob.size(), sizeof(ECCPUBLICKEYBLOB));
    ECCPUBLICKEYBLOB point;
    std::memcpy(&point, sm2.signKeyBlob.data(), sizeof point);
    EvpPkeyPtr sm2Key = ReadKey(PublicKeyPem(sm2Pem, "req"), false);
    // SM2 public keys expose their affine x coordinate through the EC_PUB_X parameter.
    std::string x = KeyParam(sm2Key.get(), OSSL_PKEY_PARAM_EC_PUB_X);
    // BN_bn2bin drops leading zeros, so an x with a leading zero byte comes back as 31 bytes; it
    // is padded on the left to 32.
    x.insert(0, 32 - std::min<size_t>(32, x.size()), '\0');
    // The 256-bit coordinate sits in the last 32 bytes of the blob's coordinate field.
    EXPECT_EQ(x, std::string(reinterpret_cast<const char*>(point.XCoordinate) + 32, 32));

    // RSA requests number their containers.
    struct {
        const char* current;
        const char* made;
    } const rounds[] = {{"", "CntRSA2048_0"}, {"CntRSA2048_0", "CntRSA2048_1"}, {"CntRSA2048_1", "CntRSA2048_2"}};
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.made);
        std::string current = "untouched", made = "untouched";
        ASSERT_TRUE(ZIRRequestP10FromWEB("Qian Qi", "440", device, request, current, made)) << ZIRGetLastError();
        // Before the first RSA request the current container is either the SM2 one from above or
        // none, so both are accepted.
        if (std::string(r.current).empty())
            EXPECT_TRUE(current == "CntSM2256" || current.empty()) << current;
        else
            EXPECT_EQ(current, r.current);
        EXPECT_EQ(made, r.made);
        const std::string pem = Pem(Unb64(request), made, "req");
        EXPECT_EQ(Openssl("req -verify -noout -in " + Q(pem), &log), 0) << log;
        EXPECT_EQ(Subject(pem, "req"), "subject=CN=UTF8STRING:Qian Qi@440,O=UTF8STRING:Qian Qi,C=UTF8STRING:CN");
        EXPECT_EQ(Openssl("req -noout -text -in " + Q(pem), &log), 0);
        EXPECT_NE(log.find("Version: 1 (0x0)"), std::string::npos);
        EXPECT_NE(log.find("Public-Key: (2048 bit)"), std::string::npos);
        // The key in the request is the one its container holds.
        EvpPkeyPtr key = ReadKey(PublicKeyPem(pem, "req"), false);
        // Each request's modulus must equal the key exported from the container it named.
        EXPECT_EQ(KeyParam(key.get(), OSSL_PKEY_PARAM_RSA_N), BlobModulus(PeekContainer(r.made).signKeyBlob));
    }
    // Kept to show that the refused request after the replug changes no container.
    const std::string listed = ZIRGetContainers();

    // A new session with nothing open starts again at "_0", which exists:
    // code 30, outputs and token unchanged.
    Replug();
    std::string d = "untouched", q = "untouched", c = "untouched", m = "untouched";
    EXPECT_FALSE(ZIRRequestP10FromWEB("Qian Qi", "440", d, q, c, m));
    EXPECT_EQ(ZIRGetLastError(), "该容器已申请过证书");
    EXPECT_EQ(d + q + c + m, "untoucheduntoucheduntoucheduntouched");
    EXPECT_EQ(ZIRGetContainers(), listed);
}

TEST_F(Enrol, RequestAfterTheCertificateWasReadTakesTheFirstFreeNumber)
{
    FreshToken();
    // This order lands in CntRSA2048_0, which is then certified by the download.
    ASSERT_TRUE(ZIRRequestCert("Sun Ba", "550", "", "", "24", "free-1", "", "", ""));
    ASSERT_TRUE(ZIRImportCertFromJava("free-1", ""));
    // A new session: reading the certificate opens its container, which this
    // token object did not create, so there is no number to continue from.
    Replug();
    std::string cert;
    ASSERT_TRUE(ZIRGetCertData(cert));
    std::string device, request, current = "untouched", made;
    ASSERT_TRUE(ZIRRequestP10FromWEB("Sun Ba", "550", device, request, current, made)) << ZIRGetLastError();
    // Nothing that this session created is open, so current is reported empty, and numbering skips
    // to the first name not yet used.
    EXPECT_EQ(current, "");
    EXPECT_EQ(made, "CntRSA2048_1");
}

TEST_F(Enrol, NewSm2KeyPairCoordinatesAreTheTokenKey)
{
    FreshToken();
    std::string x, y;
    // On a fresh token this makes the SM2 container CntSM2256 and returns its coordinates as
    // Base64.
    ASSERT_TRUE(ZIRGenECCKeyPair(x, y)) << ZIRGetLastError();
    const std::string xb = Unb64(x), yb = Unb64(y);
    ASSERT_EQ(xb.size(), 32u);
    ASSERT_EQ(yb.size(), 32u);
    ContainerView v = PeekContainer("CntSM2256");
    ASSERT_EQ(v.signKeyBlob.size(), sizeof(ECCPUBLICKEYBLOB));
    ECCPUBLICKEYBLOB blob;
    std::memcpy(&blob, v.signKeyBlob.data(), sizeof blob);
    EXPECT_EQ(xb, std::string(reinterpret_cast<const char*>(blob.XCoordinate) + 32, 32));
    EXPECT_EQ(yb, std::string(reinterpret_cast<const char*>(blob.YCoordinate) + 32, 32));

    // A signature by the new key verifies under the point (x, y).
    const std::string point = std::string("\x04", 1) + xb + yb;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("SM2"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.data()), point.size()),
        OSSL_PARAM_construct_end()};
    // The public key is built straight from the returned coordinates, so the check does not depend
    // on any certificate.
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* raw = nullptr;
    ASSERT_TRUE(ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) == 1);
    EvpPkeyPtr pub(raw);
    {
        // The BIO is closed when this scope ends, which writes the file out before openssl reads
        // it below.
        BioPtr out(BIO_new_file(F("xy.pub").c_str(), "w"));
        ASSERT_TRUE(out && PEM_write_bio_PUBKEY(out.get(), pub.get()) == 1);
    }
    std::string sig, log;
    ASSERT_TRUE(ZIRSignSeal(B64("by the new key"), sig)) << ZIRGetLastError();
    WriteFile(F("xy.bin"), "by the new key");
    WriteFile(F("xy.sig"), Unb64(sig));
    EXPECT_EQ(Openssl("dgst -sm3 -verify " + Q(F("xy.pub")) + " -sigopt distid:1234567812345678 -signature " +
                          Q(F("xy.sig")) + " " + Q(F("xy.bin")), &log), 0)
        << log;
}

// ---------------------------------------------------------------- service failures

TEST_F(Enrol, RefusedApplicationsFailWithTheirTextAndLeaveNoContainer)
{
    // The HTTP timeout is lowered to 700 ms so that "delay:2000" runs out quickly;
    // Settings::Reload is what makes the new value take effect.
    setenv("ZIR_HTTP_TIMEOUT_MS", "700", 1);
    Settings::Reload();
    FreshToken();
    struct {
        const char* mode;
        const char* text;
    } const faults[] = {
        {"http500", "调用公有云证书申请接口失败"},
        {"badjson", "调用公有云证书申请接口失败"},
        {"notsuccess", "调用公有云证书申请接口失败"},
        {"delay:2000", "发送请求失败"},
    };
    struct {
        const char* endpoint;
        std::function<bool()> apply;
    } const calls[] = {
        {"applydouble", [] { return ZIRRequestDoubleCert("Fail", "", "1", "f-1"); }},
        {"apply", [] { return ZIRRequestCert("Fail", "1", "", "", "24", "f-2", "", "", ""); }},
        {"apply", [] { return ZIRPersonalRequestCert("Fail", "1", "", "", "24", "f-3", "", "", ""); }},
        {"gwapply",
         [] {
             std::string s[9] = {"Fail", "1", "PERSONAL", "", "RSA", "24", "f-4", "c", "u"};
             return ZIRRequestCertOnGW(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]);
         }},
    };
    // All four ways of applying are run against all four faults, 16 cases; after each one the
    // token must hold no container.
    for (const auto& call : calls) {
        for (const auto& fault : faults) {
            SCOPED_TRACE(std::string(call.endpoint) + " " + fault.mode);
            ASSERT_TRUE(g_sim->setFault(call.endpoint, fault.mode));
            EXPECT_FALSE(call.apply());
            EXPECT_EQ(ZIRGetLastError(), fault.text);
            EXPECT_EQ(ZIRGetContainers(), "");
        }
        // The fault is cleared before moving to the next endpoint, because two of the calls share
        // the "apply" endpoint.
        ASSERT_TRUE(g_sim->setFault(call.endpoint, "none"));
    }

    // A refused request removes only its own container: one that waits for
    // its certificate stays.
    ASSERT_TRUE(ZIRRequestCert("Pending", "1", "", "", "24", "f-5", "", "", "")) << ZIRGetLastError();
    ASSERT_TRUE(g_sim->setFault("apply", "http500"));
    EXPECT_FALSE(ZIRRequestCert("Fail", "1", "", "", "24", "f-6", "", "", ""));
    // The refused request's container is removed, while the one still waiting from order f-5
    // stays.
    EXPECT_EQ(ZIRGetContainers(), "CntRSA2048_0");
    ASSERT_TRUE(g_sim->setFault("apply", "none"));
    // The pending order is downloaded, so its container gets its certificate.
    ASSERT_TRUE(ZIRImportCertFromJava("f-5", "")) << ZIRGetLastError();
    // The default timeout is restored for the tests that follow.
    unsetenv("ZIR_HTTP_TIMEOUT_MS");
    Settings::Reload();
}

TEST_F(Enrol, FailedDownloadsFailWithTheirTextAndChangeNothing)
{
    setenv("ZIR_HTTP_TIMEOUT_MS", "700", 1);
    Settings::Reload();
    FreshToken();
    // Three requests leave three containers waiting for their certificates, one per download
    // endpoint.
    ASSERT_TRUE(ZIRRequestDoubleCert("Zhou", "", "9", "d-1")) << ZIRGetLastError();
    ASSERT_TRUE(ZIRRequestCert("Zhou", "9", "", "", "24", "d-2", "", "", "")) << ZIRGetLastError();
    std::string gw[9] = {"Zhou", "9", "PERSONAL", "", "RSA", "24", "d-3", "c", "u"};
    ASSERT_TRUE(ZIRRequestCertOnGW(gw[0], gw[1], gw[2], gw[3], gw[4], gw[5], gw[6], gw[7], gw[8]))
        << ZIRGetLastError();
    const std::string containers = ZIRGetContainers();
    // The SM2 container does not take an RSA number, so the RSA requests still start at _0.
    EXPECT_EQ(containers, "CntSM2256;CntRSA2048_0;CntRSA2048_1");

    struct {
        const char* mode;
        const char* text;
    } const faults[] = {
        {"http500", "下载证书失败"},
        {"badjson", "下载证书失败"},
        {"notsuccess", "下载证书失败"},
        {"delay:2000", "发送请求失败"},
    };
    struct {
        const char* endpoint;
        std::function<bool()> download;
    } const calls[] = {
        {"downloaddouble", [] { return ZIRImportDoubleCert(); }},
        {"download", [] { return ZIRImportCertFromJava("d-2", "s"); }},
        {"gwdownload",
         [] {
             std::string contact = "c", order = "u";
             return ZIRImportCertOnGW("d-3", contact, order);
         }},
    };
    for (const auto& call : calls) {
        for (const auto& fault : faults) {
            SCOPED_TRACE(std::string(call.endpoint) + " " + fault.mode);
            ASSERT_TRUE(g_sim->setFault(call.endpoint, fault.mode));
            EXPECT_FALSE(call.download());
            EXPECT_EQ(ZIRGetLastError(), fault.text);
            EXPECT_EQ(ZIRGetContainers(), containers);
            std::string cert = "untouched";
            // No certificate has been installed yet, so reading one must fail and leave the output
            // untouched.
            EXPECT_FALSE(ZIRGetCertData(cert));
            EXPECT_EQ(cert, "untouched");
        }
        ASSERT_TRUE(g_sim->setFault(call.endpoint, "none"));
    }
    // Nothing issued for that order: the service says so, and nothing changes.
    EXPECT_FALSE(ZIRImportCertFromJava("no-such-order", ""));
    EXPECT_EQ(ZIRGetLastError(), "下载证书失败");

    // Without faults each lands in its own container.
    ASSERT_TRUE(ZIRImportDoubleCert()) << ZIRGetLastError();
    ASSERT_TRUE(ZIRImportCertFromJava("d-2", "s")) << ZIRGetLastError();
    std::string contact = "c", order = "u";
    ASSERT_TRUE(ZIRImportCertOnGW("d-3", contact, order)) << ZIRGetLastError();
    // The SM2 download must have filled the encryption slot as well as the signing slot.
    EXPECT_FALSE(PeekContainer("CntSM2256").encCert.empty());
    for (const char* c : {"CntRSA2048_0", "CntRSA2048_1"}) {
        ContainerView v = PeekContainer(c);
        // Each RSA certificate lands in the container whose key it certifies, even when downloads
        // come in a different order from the requests.
        EXPECT_EQ(CertModulus(v.signCert), BlobModulus(v.signKeyBlob)) << c;
    }
    unsetenv("ZIR_HTTP_TIMEOUT_MS");
    Settings::Reload();
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The directory holds the token store, the scratch files and the log, and lives until main
    // returns.
    TempDir dir;
    g_dir = &dir;
    // Before anything reads the settings or starts libusb.
    setenv("ZIR_SOFTSKF_DIR", dir.file("store").c_str(), 1);
    setenv("ZIR_SKF_LIBRARY", SOFTSKF_LIB, 1);
    // A settle time of 0 ms, so device events are handled without extra waiting.
    setenv("ZIR_SETTLE_MS", "0", 1);
    if (!std::getenv("ZIR_LOG_FILE"))
        setenv("ZIR_LOG_FILE", dir.file("zir.log").c_str(), 1);
    // The PIN settings are cleared from the environment, so the tests do not depend on the shell
    // they run from.
    unsetenv("ZIR_ADMIN_PIN");
    unsetenv("ZIR_USER_PIN_DEFAULT");
    // The environment set above is read here, before the simulator and the listener are started.
    Settings::Reload();
    testsupport::CloudSim sim;
    g_sim = &sim;
    if (sim.ok())
        sim.pointSettings();
    testsupport::FakeUsb usb;
    g_usb = &usb;
    ZIRGetDeviceIds();  // starts the listener on the empty bus
    int rc = RUN_ALL_TESTS();
    // Join the listener while the fake bus and the token library still exist.
    UkeyListenerNonWindow::StopGlobal();
    // The globals are cleared because the objects they point to are destroyed when main returns.
    g_usb = nullptr;
    g_sim = nullptr;
    g_dir = nullptr;
    return rc;
}
