// The token's certificate while it changes: reader threads use the exported
// certificate functions (ZIRGetCertData, ZIRGetCertDetail on what it gave,
// ZIRGetCertInfo) while another thread replaces the token's certificate,
// alternating an SM2 and an RSA one. Every answer a reader gets must be one
// whole certificate with its own record (subject and algorithm of the same
// certificate), nothing may crash or race (run under ASan and TSan), and
// afterwards the readers see the new certificate and its type.
//
// ZIR_CERT_RACE_SECONDS sets how long each race runs (default 1; the
// sanitizer runs use 10).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/zir_cert.h"
#include "api/zir_device.h"
#include "cert/CertInfo.h"
#include "core/CBase64.h"
#include "core/LastError.h"
#include "device/SheUKey.h"
#include "device/SkfUKey.h"
#include "device/UKeyManager.h"
#include "tests/support/SoftToken.h"

using testsupport::SoftTokenStore;

namespace {

std::chrono::seconds raceTime()
{
    const char* v = std::getenv("ZIR_CERT_RACE_SECONDS");
    const int n = v ? std::atoi(v) : 0;
    return std::chrono::seconds(n > 0 ? n : 1);
}

std::string quote(const std::string& s) { return "'" + s + "'"; }

// A certificate as the readers should see it.
struct Expected {
    std::string base64;  // ZIRGetCertData
    std::string cn;      // subject common name
    std::string alg;     // signature algorithm name (ZIRGetCertInfo)
    std::string algItem; // the same as ZIRGetCertDetail's item
    bool sm2;
};

Expected expectedOf(const std::string& pem, bool sm2)
{
    std::string b64;
    EXPECT_EQ(RunCommand("openssl x509 -in " + quote(pem) + " -outform DER | openssl base64 -A", &b64), 0);
    CertInfo info(CBase64::Decode(b64));
    return {b64, info.getCN(), info.getCertAlg(), ZIRGetCertDetail(b64, CertInfo::kSignatureAlgorithm), sm2};
}

// Subject and algorithm of one and the same known certificate; with
// sameBytes, the bytes too.
bool whole(const std::vector<Expected>& certs, const std::string& base64, bool sameBytes)
{
    const std::string cn = ZIRGetCertDetail(base64, CertInfo::kSubjectCommonName);
    const std::string alg = ZIRGetCertDetail(base64, CertInfo::kSignatureAlgorithm);
    for (const auto& c : certs) {
        if (c.cn == cn && c.algItem == alg && (!sameBytes || c.base64 == base64))
            return true;
    }
    return false;
}

struct Tally {
    std::atomic<long> reads{0};
    std::atomic<long> failed{0};
    std::atomic<long> wrong{0};
    std::atomic<long> replaced{0};
};

// Two readers of each kind until stop; every successful answer must belong
// to one of the certificates (with sameBytes: byte for byte).
std::vector<std::thread> startReaders(const std::vector<Expected>& certs, bool sameBytes, std::atomic<bool>& stop,
                                      Tally& t)
{
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back([&certs, &stop, &t, sameBytes] {
            while (!stop) {
                std::string cert;
                ++t.reads;
                if (!ZIRGetCertData(cert)) {
                    ++t.failed;
                    continue;
                }
                if (!whole(certs, cert, sameBytes))
                    ++t.wrong;
            }
        });
        readers.emplace_back([&certs, &stop, &t] {
            while (!stop) {
                std::string id, cn, country, org, sn, start, end, alg, issuer, ic, il, is, io, iou, ie;
                ++t.reads;
                if (!ZIRGetCertInfo(id, cn, country, org, sn, start, end, alg, issuer, ic, il, is, io, iou, ie, "",
                                    "")) {
                    ++t.failed;
                    continue;
                }
                bool known = false;
                for (const auto& c : certs)
                    known = known || (c.cn == cn && c.alg == alg);
                if (!known)
                    ++t.wrong;
            }
        });
    }
    return readers;
}

void expectReadersSee(const Expected& cert)
{
    std::string der;
    ASSERT_TRUE(ZIRGetCertData(der)) << ZIRGetLastError();
    EXPECT_EQ(der, cert.base64);
    EXPECT_EQ(ZIRCurrentCertIsSM2(), cert.sm2);
    std::string id, cn, country, org, sn, start, end, alg, issuer, ic, il, is, io, iou, ie;
    ASSERT_TRUE(ZIRGetCertInfo(id, cn, country, org, sn, start, end, alg, issuer, ic, il, is, io, iou, ie, "", ""));
    EXPECT_EQ(cn, cert.cn);
    EXPECT_EQ(alg, cert.alg);
}

class CertRace : public testing::Test {
protected:
    void TearDown() override { UKeyManager::getInstance()->RemoveAll(); }
    SoftTokenStore store;
};

TEST_F(CertRace, SkfTokenReadersKeepWholeSnapshotsWhileTheCertificateIsReplaced)
{
    store.UseForLibrary(0);
    ASSERT_TRUE(store.MakeTestToken("RACE0001", "sm2", store.dir() + "/a.pem"));
    ASSERT_TRUE(store.MakeTestToken("RACE0002", "rsa", store.dir() + "/b.pem"));
    const std::vector<Expected> certs = {expectedOf(store.dir() + "/a.pem", true),
                                         expectedOf(store.dir() + "/b.pem", false)};
    ASSERT_NE(certs[0].alg, certs[1].alg);

    auto token = std::make_shared<SkfUKey>("libEsZIRMidware.dylib",
                                           [](const std::string& serial) { return serial != "RACE0001"; });
    ASSERT_TRUE(token->IsInit());
    ASSERT_EQ(UKeyManager::getInstance()->AddUKey(token), "RACE0001");
    ASSERT_EQ(ZIRVerifyPin(SoftTokenStore::kUserPin, "RACE0001"), -1) << ZIRGetLastError();
    expectReadersSee(certs[0]);

    // The replacer writes the other certificate into the token's container
    // and reads it back, as an import followed by a read does.
    auto put = [&](const Expected& cert) {
        std::string container;
        return token->ImportCertWithCntName(CBase64::Decode(cert.base64), container).ok() &&
               token->GetCertData().ok();
    };
    std::atomic<bool> stop{false};
    Tally t;
    auto readers = startReaders(certs, true, stop, t);
    std::thread replacer([&] {
        for (size_t i = 1; !stop; ++i) {
            if (put(certs[i % 2]))
                ++t.replaced;
        }
    });
    std::this_thread::sleep_for(raceTime());
    stop = true;
    replacer.join();
    for (auto& r : readers)
        r.join();
    std::printf("certificate race (SKF): %ld reads, %ld replacements, %ld failed, %ld inconsistent\n",
                t.reads.load(), t.replaced.load(), t.failed.load(), t.wrong.load());
    EXPECT_GT(t.replaced.load(), 1);
    EXPECT_EQ(t.wrong.load(), 0);
    // A replacement never leaves the token without a certificate.
    EXPECT_EQ(t.failed.load(), 0);

    // A new certificate is seen with its own record and type.
    std::string container;
    ASSERT_TRUE(token->ImportCertWithCntName(CBase64::Decode(certs[1].base64), container).ok());
    expectReadersSee(certs[1]);
    ASSERT_TRUE(token->ImportCertWithCntName(CBase64::Decode(certs[0].base64), container).ok());
    expectReadersSee(certs[0]);
}

TEST_F(CertRace, SecondKindReadersKeepWholeSnapshotsWhileTheTokenIsReopened)
{
    const std::string dir = store.dir() + "/she";
    setenv("ZIR_SOFTSHE_DIR", dir.c_str(), 1);
    const std::string cli = quote(ZIR_TEST_SOFTSHE_CLI) + " ";
    auto make = [&](const char* type, const char* cn, const std::string& pem) {
        RunCommand(cli + "delete --dir " + quote(dir));
        return RunCommand(cli + "make-test-token --type " + type + " --cn " + quote(cn) + " --cert-out " + quote(pem) +
                          " --dir " + quote(dir)) == 0;
    };
    ASSERT_TRUE(make("rsa", "Race Second Kind B", store.dir() + "/she-b.pem"));
    ASSERT_TRUE(make("sm2", "Race Second Kind A", store.dir() + "/she-a.pem"));
    const std::vector<Expected> certs = {expectedOf(store.dir() + "/she-a.pem", true),
                                         expectedOf(store.dir() + "/she-b.pem", false)};

    auto token = std::make_shared<SheUKey>(ZIR_TEST_SOFTSHE_LIB);
    ASSERT_TRUE(token->IsInit());
    ASSERT_FALSE(UKeyManager::getInstance()->AddUKey(token).empty());
    expectReadersSee(certs[0]);

    // The replacer gives the middleware's store a new certificate of the
    // other type (a new key, so new bytes each time) and opens the token
    // again, which publishes a new snapshot. While the store is being
    // rewritten a read may fail; it never sees half of a change.
    std::atomic<bool> stop{false};
    Tally t;
    auto readers = startReaders(certs, false, stop, t);
    std::thread replacer([&] {
        for (size_t i = 1; !stop; ++i) {
            const bool sm2 = i % 2 == 0;
            if (make(sm2 ? "sm2" : "rsa", sm2 ? "Race Second Kind A" : "Race Second Kind B",
                     store.dir() + (sm2 ? "/she-a.pem" : "/she-b.pem")) &&
                token->Init())
                ++t.replaced;
        }
    });
    std::this_thread::sleep_for(raceTime());
    stop = true;
    replacer.join();
    for (auto& r : readers)
        r.join();
    std::printf("certificate race (second kind): %ld reads, %ld replacements, %ld failed, %ld inconsistent\n",
                t.reads.load(), t.replaced.load(), t.failed.load(), t.wrong.load());
    EXPECT_GT(t.replaced.load(), 0);
    EXPECT_EQ(t.wrong.load(), 0);
    EXPECT_GT(t.reads.load() - t.failed.load(), 0);

    // A new certificate is seen with its own record and type.
    ASSERT_TRUE(make("rsa", "Race Second Kind B", store.dir() + "/she-b.pem"));
    ASSERT_TRUE(token->Init());
    expectReadersSee(expectedOf(store.dir() + "/she-b.pem", false));
    ASSERT_TRUE(make("sm2", "Race Second Kind A", store.dir() + "/she-a.pem"));
    ASSERT_TRUE(token->Init());
    expectReadersSee(expectedOf(store.dir() + "/she-a.pem", true));
}

} // namespace
