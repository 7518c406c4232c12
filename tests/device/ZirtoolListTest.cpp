// `zirtool list` as a user types it, with an SKF token and a second-kind
// token plugged in (umockdev-run devices, the software token and the
// software middleware behind them): every token is listed with its kind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "softskf/usb/UsbDescription.h"
#include "tests/support/TempDir.h"

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

TEST(ZirtoolList, ShowsTheKindOfEveryToken)
{
    TempDir dir;
    std::string out;
    ASSERT_EQ(RunCommand(Quote(ZIR_TEST_SOFTSKF_CLI) + " make-test-token --serial LISTSKF1 --dir " +
                             Quote(dir.file("skf")),
                         &out),
              0)
        << out;
    ASSERT_EQ(RunCommand(Quote(ZIR_TEST_SOFTSHE_CLI) + " make-test-token --type rsa --cert-out " +
                             Quote(dir.file("she.pem")) + " --dir " + Quote(dir.file("she")),
                         &out),
              0)
        << out;
    ASSERT_EQ(RunCommand("openssl x509 -in " + Quote(dir.file("she.pem")) + " -noout -serial", &out), 0);
    const std::string sheId = out.substr(out.find('=') + 1, out.find('\n') - out.find('=') - 1);
    WriteFile(dir.file("skf.umockdev"), softskf::UsbDescription(2, 3, softskf::kSkfProduct));
    WriteFile(dir.file("she.umockdev"), softskf::UsbDescription(4, 5, softskf::kSecondKindProduct));

    const std::string env = "ZIR_SKF_LIBRARY=" + Quote(ZIR_TEST_SOFTSKF_LIB) + " ZIR_SOFTSKF_DIR=" +
                            Quote(dir.file("skf")) + " ZIR_SHE_LIBRARY=" + Quote(ZIR_TEST_SOFTSHE_LIB) +
                            " ZIR_SOFTSHE_DIR=" + Quote(dir.file("she")) + " ZIR_SETTLE_MS=20 ZIR_LOG_FILE=" +
                            Quote(dir.file("zir.log"));
    const std::string run = env + " umockdev-run --device " + Quote(dir.file("skf.umockdev")) + " --device " +
                            Quote(dir.file("she.umockdev")) + " -- " + Quote(ZIR_TEST_ZIRTOOL);

    // Results on standard output, the library's diagnostics on standard error.
    ASSERT_EQ(RunCommand(run + " list 2>/dev/null", &out), 0) << out;
    EXPECT_NE(out.find("LISTSKF1  type 0 (SKF)"), std::string::npos) << out;
    EXPECT_NE(out.find(sheId + "  type 2 (second kind)"), std::string::npos) << out;
    EXPECT_NE(out.find("* "), std::string::npos) << out;

    // Each token with its kind, library and user PIN state (read without a
    // try; the second kind's middleware does not report it).
    ASSERT_EQ(RunCommand(run + " --json list 2>/dev/null", &out), 0) << out;
    EXPECT_NE(out.find("{\"serial\":\"LISTSKF1\",\"kind\":\"skf\",\"type\":0,\"library\":\"libEsZIRMidware.dylib\","),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"pin\":{\"triesLeft\":6,\"maxTries\":6,\"locked\":false"), std::string::npos) << out;
    EXPECT_NE(out.find("{\"serial\":\"" + sheId + "\",\"kind\":\"second\",\"type\":2,"), std::string::npos) << out;
    EXPECT_NE(out.find("\"pin\":null"), std::string::npos) << out;

    // The second kind selected with --device: cert-info reads its certificate.
    ASSERT_EQ(RunCommand(run + " cert-info --device " + sheId + " 2>/dev/null", &out), 0) << out;
    EXPECT_NE(out.find("softshe test token"), std::string::npos) << out;
}

} // namespace
