// Shared set-up for the transport and client tests: one throw-away PKI and
// one loopback HTTPS server per test program, settings pointed at it before
// every test and the tunables reset.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/Settings.h"
#include "net/CHttpClient.h"
#include "tests/net/LoopbackServer.h"
#include "tests/net/NetTestUtil.h"

class NetFixture : public ::testing::Test {
protected:
    static const std::vector<std::string>& Hosts()
    {
        static const std::vector<std::string> hosts = {"api.zircloud.com", "gw.zircloud.com", "tsa.zircloud.com",
                                                       "api.zircloud.cn", "gw.zircloud.cn"};
        return hosts;
    }

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(testsupport::StartTlsLoopback("zirnet", Hosts(), s_dir, s_server));
    }
    static void TearDownTestSuite()
    {
        s_server.reset();
        s_dir.reset();
    }

    void SetUp() override
    {
        for (const char* v : {"ZIR_HTTP_TIMEOUT_MS", "ZIR_HTTP_CONNECT_TIMEOUT_MS", "ZIR_HTTP_MAX_RESPONSE",
                              "ZIR_TSA_TRUST_FILE", "ZIR_TSA_SALT", "ZIR_GATEWAY_CREDENTIALS",
                              "ZIR_MOBILE_CREDENTIALS", "ZIR_CLOUD_API_HOST", "ZIR_GATEWAY_HOST", "ZIR_TSA_HOST"})
            unsetenv(v);
        CHttpClient::setMobileUrl("com");
        CHttpClient::SetUrl("com");
        testsupport::PointSettingsAt(Hosts(), s_server->port(), s_dir->file("ca.pem"));
        s_server->clear();
        s_server->answer(200, "{}");
    }

    // Points every host at a loopback port where nothing listens.
    static void PointAtClosedPort() { testsupport::PointSettingsAt(Hosts(), 1, s_dir->file("ca.pem")); }

    static std::unique_ptr<testsupport::TempFolder> s_dir;
    static std::unique_ptr<testsupport::LoopbackServer> s_server;
};

inline std::unique_ptr<testsupport::TempFolder> NetFixture::s_dir;
inline std::unique_ptr<testsupport::LoopbackServer> NetFixture::s_server;
