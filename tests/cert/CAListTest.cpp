// CAList: lookups by exact common name among the built-in stand-ins, and the
// trusted folder that overrides them.
#include <gtest/gtest.h>

#include "cert/CAList.h"
#include "cert/CertInfo.h"
#include "tests/cert/TestCert.h"
#include "tests/support/TempDir.h"

// An empty folder path yields only the two built-ins: a root and one intermediate issued by it.
TEST(CAList, BuiltinsByExactName)
{
    CAList list("");
    CertInfo* root = list.GetCACertInfoByName("UCA Root G2");
    CertInfo* sub = list.GetCACertInfoByName("SHECA G2");
    ASSERT_TRUE(root);
    ASSERT_TRUE(sub);
    // The root's issuer CN is its own name.
    EXPECT_EQ(root->getIssuerCN(), "UCA Root G2");
    EXPECT_EQ(sub->getIssuerCN(), "UCA Root G2");
    EXPECT_EQ(root->getSN(), "4452A0B2E90539467A53B04F236AA3C3");
    EXPECT_EQ(sub->getSN(), "4F0EB543EA0BC0207EDC8E6D8A018C9A");
    EXPECT_EQ(root->getCertAlg(), "sha256RSA");
    EXPECT_EQ(sub->getCertItem(CertInfo::kIssuerOrganization), "UniTrust");
    EXPECT_EQ(sub->getCertItem(CertInfo::kSubjectCountry), "CN");

    // Lookup is exact. Changed case, a trailing space or newline, a prefix and the empty name all
    // miss.
    for (const char* name : {"uca root g2", "UCA Root G2 ", "SHECA", "", "SHECA G2\n"})
        EXPECT_EQ(list.GetCACertInfoByName(name), nullptr) << name;
    // getInstance returns the same object on each call.
    EXPECT_EQ(CAList::getInstance(), CAList::getInstance());
}

// Both built-ins are written as PEM, and the openssl command line checks the intermediate against
// the root. -no_check_time keeps the result independent of today's date.
TEST(CAList, BuiltinChainVerifiesWithOpensslCli)
{
    CAList list("");
    TempDir dir;
    const std::string root = dir.file("root.pem");
    const std::string sub = dir.file("sub.pem");
    WriteFile(root, testcert::toPem(list.GetCACertInfoByName("UCA Root G2")->getX509()));
    WriteFile(sub, testcert::toPem(list.GetCACertInfoByName("SHECA G2")->getX509()));
    std::string output;
    EXPECT_EQ(RunCommand("openssl verify -no_check_time -CAfile " + root + " " + sub, &output), 0) << output;
    std::string text;
    RunCommand("openssl x509 -in " + sub + " -noout -text -dates", &text);
    // The intermediate carries a path length limit of zero and fixed validity dates.
    EXPECT_NE(text.find("pathlen:0"), std::string::npos);
    EXPECT_NE(text.find("notBefore=Sep  7 00:00:00 2016 GMT"), std::string::npos);
    EXPECT_NE(text.find("notAfter=Dec 31 00:00:00 2029 GMT"), std::string::npos);
}

TEST(CAList, TrustedFolderTakesPrecedenceByName)
{
    TempDir dir;
    testcert::CertTemplate replacement;
    replacement.issuer = {{"CN", "UCA Root G2"}};
    replacement.subject = {{"C", "CN"}, {"O", "UniTrust"}, {"CN", "SHECA G2"}};
    replacement.serialHex = "1234";
    testcert::CertTemplate extra;
    extra.issuer = {{"CN", "Extra Root"}};
    extra.subject = {{"CN", "Extra Root"}};
    extra.serialHex = "77";
    // Two certificates in one PEM file, a file that is not PEM, a sub-folder.
    WriteFile(dir.file("a.pem"),
              testcert::toPem(testcert::make(replacement).get()) + testcert::toPem(testcert::make(extra).get()));
    WriteFile(dir.file("notes.txt"), "not a certificate\n");
    RunCommand("mkdir " + dir.file("sub"));

    // Both certificates in a.pem are read, and the text file and sub-folder add nothing. The
    // replacement shares its name with a built-in and takes its place, so the count is 3, not 4.
    CAList list(dir.path());
    EXPECT_EQ(list.size(), 3u);
    ASSERT_TRUE(list.GetCACertInfoByName("SHECA G2"));
    EXPECT_EQ(list.GetCACertInfoByName("SHECA G2")->getSN(), "1234");
    ASSERT_TRUE(list.GetCACertInfoByName("Extra Root"));
    // The built-in root is left as it was, since nothing in the folder has its name.
    EXPECT_EQ(list.GetCACertInfoByName("UCA Root G2")->getSN(), "4452A0B2E90539467A53B04F236AA3C3");

    // A missing folder is not an error. Only the two built-ins remain.
    CAList missing(dir.file("does-not-exist"));
    EXPECT_EQ(missing.size(), 2u);
}
