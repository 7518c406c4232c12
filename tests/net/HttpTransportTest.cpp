// The transport against a loopback HTTPS server with real certificate checks.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/CHttp.h"
#include "tests/net/NetFixture.h"

namespace {

// A real host name that the fixture routes to the loopback server, so the certificate is checked
// against that name.
const std::string kUrl = "https://api.zircloud.com/echo";

class HttpTransport : public NetFixture {};

TEST_F(HttpTransport, BinaryBodyKeepsZeroBytesAndHeadersGoInOrder)
{
    // Echoes the request body back so the response can be compared byte for byte.
    s_server->onRequest([](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.body, "application/octet-stream");
    });
    // Zero bytes in the middle and a 0xff byte; the ByteArray keeps all five.
    const unsigned char raw[] = {'a', 0, 'b', 0, 0xff};
    ByteArray body(raw, sizeof(raw));
    ByteArray response;
    CHttp http;
    // 0 is CURLE_OK; nullptr passes no CA file, so the bundle from the settings is used.
    ASSERT_EQ(http.Posts(kUrl, {"X-One: 1", "X-Two: 2"}, body, response, nullptr), 0);
    EXPECT_EQ(response, body);
    auto req = s_server->last();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.body.size(), sizeof(raw));
    EXPECT_EQ(req.headers.find("X-One")->second, "1");
    EXPECT_EQ(req.headers.find("X-Two")->second, "2");
}

// The transfer result covers only the transfer: a 500 with a body still returns 0 and hands back
// the body.
TEST_F(HttpTransport, HttpErrorStatusWithBodyIsATransferSuccess)
{
    s_server->answer(500, "<html>broken</html>", "text/html");
    std::string response;
    CHttp http;
    EXPECT_EQ(http.Gets(kUrl, {}, response, nullptr), 0);
    EXPECT_EQ(response, "<html>broken</html>");
    EXPECT_EQ(s_server->last().method, "GET");
}

TEST_F(HttpTransport, TextPostStopsAtFirstZeroAndFormPostSendsEveryField)
{
    std::string response;
    CHttp http;
    // The string holds 7 bytes with a zero after "{}", and the server receives only "{}".
    ASSERT_EQ(http.Posts(kUrl, {"Content-Type: application/json"}, std::string("{}\0tail", 7), response, nullptr), 0);
    EXPECT_EQ(s_server->last().body, "{}");

    // The map overload sends a multipart form, which the server records field by field; the space
    // in "x y" survives.
    ASSERT_EQ(http.Posts(kUrl, {}, std::unordered_map<std::string, std::string>{{"alpha", "1"}, {"beta", "x y"}},
                         response, nullptr),
              0);
    auto form = s_server->last().form;
    EXPECT_EQ(form.size(), 2u);
    EXPECT_EQ(form["alpha"], "1");
    EXPECT_EQ(form["beta"], "x y");
}

// A hostile server cannot make the library buffer more than the setting,
// whether it announces the length or streams without one.
TEST_F(HttpTransport, ResponseLargerThanTheCapIsRefused)
{
    // A 4096-byte cap, far below both answers below.
    setenv("ZIR_HTTP_MAX_RESPONSE", "4096", 1);
    Settings::Reload();
    // One answer announces 64 KiB up front; the other streams 16 KiB blocks up to 8 MiB with no
    // length.
    for (bool chunked : {false, true}) {
        s_server->onRequest([chunked](const httplib::Request&, httplib::Response& res) {
            if (!chunked) {
                res.set_content(std::string(64 * 1024, 'x'), "text/plain");
                return;
            }
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= (8u << 20)) {
                    sink.done();
                    return true;
                }
                std::string block(16 * 1024, 'y');
                return sink.write(block.data(), block.size());
            });
        });
        std::string response;
        CHttp http;
        int rc = http.Gets(kUrl, {}, response, nullptr);
        // Either curl code is accepted, depending on whether the length was known in advance.
        EXPECT_TRUE(rc == CURLE_WRITE_ERROR || rc == CURLE_FILESIZE_EXCEEDED) << "chunked=" << chunked << " rc=" << rc;
        // Whatever was received before the cut stays within the cap.
        EXPECT_LE(response.size(), 4096u);
    }
}

TEST_F(HttpTransport, SlowServerIsCutAtTheTimeOut)
{
    // A 300 ms limit against a server that waits 1500 ms.
    setenv("ZIR_HTTP_TIMEOUT_MS", "300", 1);
    Settings::Reload();
    s_server->onRequest([](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        res.set_content("{}", "application/json");
    });
    std::string response;
    CHttp http;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(http.Posts(kUrl, {}, std::string("{}"), response, nullptr), CURLE_OPERATION_TIMEDOUT);
    // 1200 ms leaves room for scheduling but is still well short of the server's delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
}

// Verification cannot be switched off: the call sites pass no CA file, and
// still an untrusted or misnamed server certificate ends the transfer.
TEST_F(HttpTransport, UntrustedOrMisnamedServerCertificateFails)
{
    // A second PKI whose files start with "other-" and whose certificate names only
    // elsewhere.example.
    ASSERT_TRUE(testsupport::MakeTestPki(*s_dir, "DNS:elsewhere.example", "other-"));
    struct Case {
        const char* what;
        std::string caBundle;
        std::string host;
    } cases[] = {
        {"certificate from a CA not in the bundle", s_dir->file("other-ca.pem"), "api.zircloud.com"},
        {"system bundle does not know the test CA", "", "api.zircloud.com"},
        {"certificate names other hosts", s_dir->file("ca.pem"), "unnamed.zircloud.com"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> hosts = Hosts();
        // Routing the unnamed host to the loopback server makes the name check, not name
        // resolution, the thing that fails.
        hosts.push_back("unnamed.zircloud.com");
        testsupport::PointSettingsAt(hosts, s_server->port(), c.caBundle);
        std::string response;
        CHttp http;
        int rc = http.Posts("https://" + c.host + "/x", {}, std::string("{}"), response, nullptr);
        EXPECT_EQ(rc, CURLE_PEER_FAILED_VERIFICATION) << c.what;
        EXPECT_TRUE(response.empty()) << c.what;
    }
    // A CA file named by the call site is used as the trust, not as a way out.
    std::string response;
    CHttp http;
    // The call-site CA file replaces the trust: the foreign CA fails and the test CA succeeds.
    EXPECT_EQ(http.Gets(kUrl, {}, response, s_dir->file("other-ca.pem").c_str()), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(http.Gets(kUrl, {}, response, s_dir->file("ca.pem").c_str()), 0);
}

TEST_F(HttpTransport, OnlyWebSchemesAndReachableServers)
{
    std::string response;
    CHttp http;
    // A file URL is refused before anything is read.
    EXPECT_EQ(http.Gets("file:///etc/hostname", {}, response, nullptr), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_TRUE(response.empty());
    // Port 1 on loopback has no listener, so the connection itself fails.
    PointAtClosedPort();
    EXPECT_EQ(http.Gets(kUrl, {}, response, nullptr), CURLE_COULDNT_CONNECT);
}

} // namespace
