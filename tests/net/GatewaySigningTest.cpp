// Signed gateway and mobile-service headers: which credential pair each
// deployment gets, the header form, and the signature checked by openssl.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/Settings.h"
#include "net/CHttpClient.h"
#include "tests/net/NetTestUtil.h"

namespace {

// Each test starts from three gateway pairs and four mobile pairs read from the environment, and
// TearDown clears both lists and reloads, so later tests in the program see no credentials from
// here.
class GatewaySigning : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pairs are key:secret joined by commas; the cases below expect "cn" to pick the third
        // pair, "me" the second, and every other suffix the first.
        setenv("ZIR_GATEWAY_CREDENTIALS", "gwKeyA0001:secretA,gwKeyB0002:secretB,gwKeyC0003:secretC", 1);
        setenv("ZIR_MOBILE_CREDENTIALS", "mbKey10001:m1,mbKey20002:m2,mbKey30003:m3,mbKey40004:m4", 1);
        // The getters below only see the new environment values after Settings::Reload.
        Settings::Reload();
    }
    void TearDown() override
    {
        unsetenv("ZIR_GATEWAY_CREDENTIALS");
        unsetenv("ZIR_MOBILE_CREDENTIALS");
        Settings::Reload();
        // Puts the mobile service, and with it the suffix, back to "com" for whatever test runs
        // next.
        CHttpClient::setMobileUrl("com");
    }
};

// Only "cn" and "me" pick their own pair; "com.cn", the empty suffix and an unknown "org" all fall
// back to the first pair.
TEST_F(GatewaySigning, GatewayPairFollowsTheDomainSuffix)
{
    struct Case {
        const char* suffix;
        const char* key;
        const char* secret;
    } cases[] = {
        {"com", "gwKeyA0001", "secretA"}, {"com.cn", "gwKeyA0001", "secretA"}, {"cn", "gwKeyC0003", "secretC"},
        {"me", "gwKeyB0002", "secretB"},  {"", "gwKeyA0001", "secretA"},       {"org", "gwKeyA0001", "secretA"},
    };
    for (const Case& c : cases) {
        CHttpClient::SetUrl(c.suffix);
        EXPECT_EQ(CHttpClient::getGWKey(), c.key) << c.suffix;
        EXPECT_EQ(CHttpClient::getGWSecert(), c.secret) << c.suffix;
    }
    // Leaves the gateway suffix at its default so the next test starts from it.
    CHttpClient::SetUrl("com");
}

TEST_F(GatewaySigning, MobilePairFollowsTheServiceAddress)
{
    struct Case {
        const char* suffix;
        const char* key;
    } cases[] = {
        {"net", "mbKey10001"}, {"net.cn", "mbKey10001"}, {"me", "mbKey20002"}, {"cn", "mbKey30003"},
        {"com", "mbKey40004"},
    };
    for (const Case& c : cases) {
        CHttpClient::setMobileUrl(c.suffix);
        EXPECT_EQ(CHttpClient::GetMobileUrl(), "https://gw.zircloud." + std::string(c.suffix) + "/app/cert/mobileSeal");
        EXPECT_EQ(CHttpClient::GetUrl(), c.suffix);
        EXPECT_EQ(CHttpClient::getMobileKey(), c.key) << c.suffix;
        // Each secret is "m" plus the key's sixth character, e.g. "mbKey30003" at index 5 is '3',
        // so the expected secret is "m3".
        EXPECT_EQ(CHttpClient::getMobileSecert(), "m" + std::string(c.key).substr(5, 1)) << c.suffix;
    }
}

// SetUrl("me") is overridden by setMobileUrl("cn"), so the gateway header carries pair C, not B.
TEST_F(GatewaySigning, HeadersCarryKeyNonceAndHmacOfTheNonce)
{
    CHttpClient::SetUrl("me");
    CHttpClient::setMobileUrl("cn");
    struct Case {
        std::vector<std::string> lines;
        std::string sep;
        std::string key;
        std::string secret;
    } cases[] = {
        {CHttpClient::getGWHeadInfo(), "", "gwKeyC0003", "secretC"},  // setMobileUrl made the suffix cn
        {CHttpClient::getMobileHeadInfo(), " ", "mbKey30003", "m3"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.lines.size(), 4u);
        EXPECT_EQ(c.lines[0], "Content-Type: application/json");
        // Gateway lines have no space after the colon and mobile lines have one, which sep
        // supplies.
        EXPECT_EQ(c.lines[1], "x-zir-app-key:" + c.sep + c.key);
        const std::string noncePrefix = "x-zir-app-nonce:" + c.sep;
        const std::string signPrefix = "x-zir-app-sign:" + c.sep;
        ASSERT_EQ(c.lines[2].compare(0, noncePrefix.size(), noncePrefix), 0) << c.lines[2];
        ASSERT_EQ(c.lines[3].compare(0, signPrefix.size(), signPrefix), 0) << c.lines[3];
        std::string nonce = c.lines[2].substr(noncePrefix.size());
        std::string sign = c.lines[3].substr(signPrefix.size());
        EXPECT_FALSE(nonce.empty());
        // The nonce may contain only lower-case hex digits.
        EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
        // openssl computes HMAC-SHA256 of the nonce alone with the pair's secret; printf %s adds
        // no newline, and -r prints the hex digest first, so its first 64 characters must equal
        // the sign header.
        auto hmac = testsupport::runCommand("printf %s '" + nonce + "' | openssl dgst -sha256 -hmac '" + c.secret +
                                            "' -r");
        ASSERT_EQ(hmac.status, 0);
        EXPECT_EQ(hmac.output.substr(0, 64), sign);
    }
}

// With a single pair, "cn" finds no third pair and gets an empty key and secret instead of the
// first pair, while "com" still gets the first.
TEST_F(GatewaySigning, MissingPairGivesNoIdentityRatherThanAnother)
{
    setenv("ZIR_GATEWAY_CREDENTIALS", "onlyOne001:s1", 1);
    Settings::Reload();
    CHttpClient::SetUrl("cn");
    EXPECT_EQ(CHttpClient::getGWKey(), "");
    EXPECT_EQ(CHttpClient::getGWSecert(), "");
    CHttpClient::SetUrl("com");
    EXPECT_EQ(CHttpClient::getGWKey(), "onlyOne001");
}

// ZIRSetURL on one API thread while another builds request addresses: every
// address is built from one whole suffix, never from a half-written one.
TEST(CloudSuffix, ConcurrentChangesNeverYieldAMixedAddress)
{
    // Atomic, so the reading loop sees the writer finish.
    std::atomic<bool> done{false};
    // The writer switches 20000 times between a long suffix and the two-letter "me", so a torn
    // read would show up as a mixed host.
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i)
            CHttpClient::SetUrl(i % 2 ? "com.cn.example-long-suffix" : "me");
        done = true;
    });
    int odd = 0;
    while (!done) {
        std::string base = CHttpClient::CloudApiBase();
        // "com" is accepted too because the reader can run before the writer's first SetUrl.
        if (base != "https://api.zircloud.com.cn.example-long-suffix" && base != "https://api.zircloud.me" &&
            base != "https://api.zircloud.com")
            ++odd;
    }
    writer.join();
    EXPECT_EQ(odd, 0);
    // Restores the default suffix for later tests.
    CHttpClient::SetUrl("com");
}

} // namespace
