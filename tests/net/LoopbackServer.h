// A scripted HTTPS server on 127.0.0.1 for transport and client tests: a
// throw-away CA (made with the openssl command line) signs a server
// certificate for the given names, every request is recorded, and each test
// installs the answer it needs. Settings are pointed at it through
// ZIR_CONNECT_TO and ZIR_CA_BUNDLE, so real host names and real TLS checks
// are used.
//
// Threads: httplib serves on its own thread pool; the recorded requests are
// guarded by one mutex shared by those workers and the test thread.
#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/Settings.h"
#include "tests/net/NetTestUtil.h"

namespace testsupport {

struct Recorded {
    std::string method;
    std::string path;
    std::string query;  // raw, as sent (percent-encoded)
    httplib::Headers headers;
    std::string body;
    std::map<std::string, std::string> form;  // multipart fields, name to content
};

// Makes ca.pem/ca.key and a leaf cert.pem/key.pem for names in dir.
inline bool MakeTestPki(const TempFolder& dir, const std::string& names, const std::string& tag = "")
{
    const std::string d = dir.path() + "/";
    std::string cmd =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=loopback-test-ca" + tag + " -keyout " + tag + "ca.key -out " + tag + "ca.pem "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
        ">/dev/null 2>&1 && "
        "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-subj /CN=loopback -keyout " + tag + "key.pem -out " + tag + "leaf.csr >/dev/null 2>&1 && "
        "printf 'subjectAltName=" + names + "\\nextendedKeyUsage=serverAuth\\n' > " + tag + "leaf.ext && "
        "openssl x509 -req -in " + tag + "leaf.csr -CA " + tag + "ca.pem -CAkey " + tag + "ca.key "
        "-CAcreateserial -days 2 -extfile " + tag + "leaf.ext -out " + tag + "cert.pem >/dev/null 2>&1";
    return runCommand(cmd).status == 0;
}

class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    LoopbackServer(const std::string& certFile, const std::string& keyFile)
        : m_server(certFile.c_str(), keyFile.c_str())
    {
        if (!m_server.is_valid())
            throw std::runtime_error("TLS server could not load its certificate");
        auto route = [this](const httplib::Request& req, httplib::Response& res) {
            Handler h;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                Recorded r{req.method, req.path, rawQuery(req.target), req.headers, req.body, {}};
                for (const auto& f : req.files)
                    r.form[f.first] = f.second.content;
                m_requests.push_back(r);
                h = m_handler;
            }
            if (h)
                h(req, res);
        };
        m_server.Get(".*", route);
        m_server.Post(".*", route);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        for (int i = 0; i < 500 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~LoopbackServer()
    {
        m_server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    int port() const { return m_port; }
    void onRequest(Handler h)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handler = std::move(h);
    }
    void answer(int status, const std::string& body, const char* type = "application/json")
    {
        onRequest([=](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, type);
        });
    }
    std::vector<Recorded> requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    Recorded last()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests.empty() ? Recorded() : m_requests.back();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.clear();
    }

private:
    static std::string rawQuery(const std::string& target)
    {
        size_t q = target.find('?');
        return q == std::string::npos ? std::string() : target.substr(q + 1);
    }

    httplib::SSLServer m_server;
    std::thread m_thread;
    int m_port = -1;
    std::mutex m_mutex;
    Handler m_handler;
    std::vector<Recorded> m_requests;
};

// Routes the given host names (port 443) to 127.0.0.1:port and trusts caFile.
inline void PointSettingsAt(const std::vector<std::string>& hosts, int port, const std::string& caFile)
{
    std::string map;
    for (const std::string& h : hosts)
        map += (map.empty() ? "" : ",") + h + ":443:127.0.0.1:" + std::to_string(port);
    setenv("ZIR_CONNECT_TO", map.c_str(), 1);
    setenv("ZIR_CA_BUNDLE", caFile.c_str(), 1);
    Settings::Reload();
}

// A throw-away PKI whose server certificate names `hosts`, in a new folder
// named after `prefix`, and a loopback HTTPS server presenting it. False when
// the PKI cannot be made (the server is then not started).
inline bool StartTlsLoopback(const char* prefix, const std::vector<std::string>& hosts,
                             std::unique_ptr<TempFolder>& dir, std::unique_ptr<LoopbackServer>& server)
{
    dir = std::make_unique<TempFolder>(prefix);
    std::string names;
    for (const std::string& h : hosts)
        names += (names.empty() ? "DNS:" : ",DNS:") + h;
    if (!MakeTestPki(*dir, names))
        return false;
    server = std::make_unique<LoopbackServer>(dir->file("cert.pem"), dir->file("key.pem"));
    return true;
}

} // namespace testsupport
