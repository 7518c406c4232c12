// CertInfo: items by id, names and their string types, serial, key ids,
// algorithm names and local-time dates, checked against the openssl CLI where
// it can tell the same thing independently.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "cert/CertInfo.h"
#include "core/CBase64.h"
#include "tests/cert/TestCert.h"
#include "tests/support/TempDir.h"

using testcert::CertTemplate;

namespace {

// Switches the process's local zone for one test.
class ZoneGuard {
public:
    // Saves TZ and whether it was set at all, then switches it. tzset makes the C library reread
    // the zone, so local-time conversions see the change.
    explicit ZoneGuard(const char* tz)
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // Restores the old value, or unsets TZ if there was none, so later tests run in the zone they
    // started with.
    ~ZoneGuard()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// The issuer CN is stored as a BMPString to exercise string-type conversion. The issuer has no
// emailAddress.
CertTemplate fullSpec()
{
    CertTemplate s;
    s.issuer = {{"C", "CN"}, {"ST", "Shanghai"}, {"L", "Pudong"}, {"O", "Issuer Org"},
                {"OU", "Issuer Unit"}, {"CN", "测试根证书", MBSTRING_BMP}};
    s.subject = {{"C", "CN"}, {"O", "Subject Org"}, {"CN", "张三"}};
    return s;
}

// Writes the certificate to a temporary PEM file and returns what openssl x509 prints for the
// option. The command must exit with 0.
std::string opensslField(X509* cert, const char* option)
{
    TempDir dir;
    const std::string pem = dir.file("c.pem");
    WriteFile(pem, testcert::toPem(cert));
    std::string output;
    EXPECT_EQ(RunCommand("openssl x509 -in " + pem + " -noout " + option, &output), 0);
    return output;
}

} // namespace

TEST(CertInfo, ItemsByIdMatchTheCertificate)
{
    // In POSIX TZ syntax "CST-8" is eight hours east of UTC. Item 11 therefore reads 08:00 local
    // on the first day.
    ZoneGuard zone("CST-8");
    X509Ptr cert = testcert::make(fullSpec());
    ASSERT_TRUE(cert);
    CertInfo info(cert.get());

    const std::pair<int, std::string> expected[] = {
        {1, "V3"},
        {2, "ABCDEF"},
        {3, "sha256RSA"},
        {4, "CN"},
        {5, "Issuer Org"},
        {6, "Issuer Unit"},
        {7, "Shanghai"},
        {8, "测试根证书"},  // BMPString in the certificate, UTF-8 here
        {9, "Pudong"},
        {10, ""},  // no emailAddress in the issuer
        {11, "2020/01/01 08:00:00 +08'00'"},
        {12, "2050/01/01 00:00:00 +08'00'"},
        {13, "CN"},
        {14, "Subject Org"},
        {17, "张三"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(info.getCertItem(e.first), e.second) << "item " << e.first;
    EXPECT_EQ(info.getCN(), "张三");
    EXPECT_EQ(info.getIssuerCN(), "测试根证书");
    EXPECT_EQ(info.getValidStart(), info.getCertItem(11));

    // Ids outside the table throw out_of_range from getCertItem. findCertItem reports the same
    // absence by returning false.
    for (int missing : {0, 15, 16, 18, -1})
        EXPECT_THROW(info.getCertItem(missing), std::out_of_range) << missing;
    std::string text;
    EXPECT_FALSE(info.findCertItem(15, text));
}

TEST(CertInfo, SerialAndKeyIdsAgreeWithOpensslCli)
{
    CertTemplate s = fullSpec();
    // The serial begins and ends with a zero byte, so getSN must render both exactly as openssl's
    // -serial output does.
    s.serialHex = "00F1E2D3C4B5A6978800";
    X509Ptr cert = testcert::make(s);
    CertInfo info(cert.get());
    EXPECT_EQ("serial=" + info.getSN() + "\n", opensslField(cert.get(), "-serial"));

    std::string ext = opensslField(cert.get(), "-ext subjectKeyIdentifier,authorityKeyIdentifier");
    // Turns "a1b2" into "A1:B2", the form the command line prints key identifiers in.
    auto colonHex = [](std::string hex) {
        std::string out;
        for (size_t i = 0; i < hex.size(); i += 2)
            out += (i ? ":" : "") + hex.substr(i, 2);
        for (auto& c : out)
            c = static_cast<char>(toupper(c));
        return out;
    };
    // 40 hex digits is a 20-byte identifier.
    ASSERT_EQ(info.getSubjectKeyId().size(), 40u);
    EXPECT_EQ(info.getSubjectKeyId(), info.getAuthorityKeyId());  // self-signed
    EXPECT_NE(ext.find(colonHex(info.getSubjectKeyId())), std::string::npos) << ext;
    // getSubjectKeyId gives lowercase hex, unlike the command line's uppercase.
    for (char c : info.getSubjectKeyId())
        EXPECT_FALSE(isupper(static_cast<unsigned char>(c)));
}

// Known algorithms come back as short names. An algorithm outside the table comes back as its
// dotted OID.
TEST(CertInfo, SignatureAlgorithmNames)
{
    const std::pair<CertTemplate::Alg, std::string> cases[] = {
        {CertTemplate::kRsaSha256, "sha256RSA"},
        {CertTemplate::kEcSha384, "sha384ECDSA"},
        {CertTemplate::kSm2, "SM2"},
        {CertTemplate::kRsaPss, "1.2.840.113549.1.1.10"},  // not in the table: the dotted OID
    };
    for (const auto& c : cases) {
        CertTemplate s = fullSpec();
        s.alg = c.first;
        X509Ptr cert = testcert::make(s);
        ASSERT_TRUE(cert);
        EXPECT_EQ(CertInfo(cert.get()).getCertAlg(), c.second);
    }
}

TEST(CertInfo, DateConversion)
{
    struct Case {
        const char* zone;
        const char* time;
        const char* text;
    } cases[] = {
        {"CST-8", "200101000000Z", "2020/01/01 08:00:00 +08'00'"},
        {"CST-8", "20491231160000Z", "2050/01/01 00:00:00 +08'00'"},
        {"CST-8", "690101000000Z", "2069/01/01 08:00:00 +08'00'"},
        {"CST-8", "700101000000Z", "1970/01/01 08:00:00 +08'00'"},
        {"UTC0", "991231235959Z", "1999/12/31 23:59:59 +00'00'"},
        {"EST5", "200101000000Z", "2019/12/31 19:00:00 -05'00'"},
        {"IST-5:30", "200101000000Z", "2020/01/01 05:30:00 +05'30'"},
    };
    for (const auto& c : cases) {
        ZoneGuard zone(c.zone);
        OsslPtr<ASN1_TIME, ASN1_TIME_free> t(ASN1_TIME_new());
        ASSERT_TRUE(ASN1_TIME_set_string(t.get(), c.time)) << c.time;
        EXPECT_EQ(CertInfo::ASN1_TimeConvert(t.get()), c.text) << c.zone << " " << c.time;
    }
    // Not digits where digits belong: no text rather than a made-up date.
    OsslPtr<ASN1_TIME, ASN1_TIME_free> bad(ASN1_TIME_new());
    // The bytes and the UTCTime type are set by hand, since ASN1_TIME_set_string would refuse this
    // text. The converter itself must reject the non-digits.
    ASN1_STRING_set(bad.get(), "20AB01000000Z", 13);
    bad->type = V_ASN1_UTCTIME;
    EXPECT_EQ(CertInfo::ASN1_TimeConvert(bad.get()), "");
    // A null time also gives empty text.
    EXPECT_EQ(CertInfo::ASN1_TimeConvert(nullptr), "");
}

TEST(CertInfo, KeepsItsOwnCopyOfTheCallersCertificate)
{
    X509Ptr cert = testcert::make(fullSpec());
    auto info = std::make_unique<CertInfo>(cert.get());
    X509* mine = info->getX509();
    // The record holds a different X509 object, so freeing the caller's certificate below leaves
    // the record intact.
    ASSERT_NE(mine, cert.get());
    std::string before = info->getCertBase64Data();
    cert.reset();  // the caller frees its certificate
    EXPECT_EQ(info->getCertBase64Data(), before);
    EXPECT_EQ(info->getCN(), "张三");
    // The Base64 text is exactly the encoding of the DER bytes.
    EXPECT_EQ(CBase64::Decode(before), info->getByteCertData());

    // A record built from the DER says the same as one built from the X509.
    CertInfo again(info->getByteCertData());
    // Rebuilding from the DER must yield the same items as building from the X509.
    for (int id : {1, 2, 3, 8, 11, 12, 17})
        EXPECT_EQ(again.getCertItem(id), info->getCertItem(id));
}

TEST(CertInfo, UndecodableBytesGiveAnEmptyRecord)
{
    X509Ptr cert = testcert::make(fullSpec());
    ByteArray der = CertInfo(cert.get()).getByteCertData();
    ByteArray trailing = der;
    const unsigned char extra = 0;
    // One zero byte after valid DER must make decoding fail, just as cutting off the last 10 bytes
    // does.
    trailing.append(&extra, 1);
    ByteArray truncated(der.data(), static_cast<unsigned long>(der.length() - 10));

    // Empty, non-certificate, truncated and trailing-byte inputs each give no X509, empty Base64
    // and empty items for every id in the table, without throwing.
    for (const ByteArray& bytes : {ByteArray(), ByteArray(std::string("not a certificate")), truncated, trailing}) {
        CertInfo info(bytes);
        EXPECT_EQ(info.getX509(), nullptr);
        EXPECT_EQ(info.getCertBase64Data(), "");
        for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17})
            EXPECT_EQ(info.getCertItem(id), "") << id;
    }
}
