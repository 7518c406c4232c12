// Test harness for cloudsim: starts the program as a child process on a free
// port with a fresh state folder, and talks HTTPS to it through libcurl with
// real TLS checks (the simulator's ca.pem, host names mapped to loopback).
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

namespace simtest {

extern const char* const kApiHost;
extern const char* const kGwHost;
extern const char* const kTsaHost;

struct Reply {
    int curlCode = -1;
    long status = 0;
    std::string body;
    double seconds = 0;
};

class SimServer {
public:
    // dir must exist or be creatable; extraArgs go after the fixed ones.
    bool start(const std::string& dir, const std::vector<std::string>& extraArgs = {});
    // Sends sig (SIGTERM by default) and waits up to 5 s; returns the exit
    // status, -1 if it had to be killed or was not running.
    int stop(int sig = 15);
    ~SimServer();

    int port() const { return port_; }
    int httpPort() const;
    const std::string& dir() const { return dir_; }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }
    std::string adminToken() const;
    const std::string& startLine() const { return line_; }

    // HTTPS to https://host/path through 127.0.0.1:port().
    Reply post(const std::string& host, const std::string& path, const std::string& body,
               const std::vector<std::string>& headers = {}, long timeoutMs = 10000) const;
    Reply get(const std::string& host, const std::string& path) const;
    // Plain HTTP on the OCSP/CRL port.
    Reply getPlain(const std::string& path) const;
    // Admin call (token from DIR/admin-token).
    Reply admin(const std::string& pathAndQuery) const;

private:
    Reply request(const std::string& url, const std::string* body, const std::vector<std::string>& headers,
                  long timeoutMs, bool tls) const;

    std::string dir_;
    int pid_ = -1;
    int port_ = 0;
    std::string line_;
};

// The path of the cloudsim program under test.
std::string cloudsimPath();

// Gateway header lines: key, nonce, hex HMAC-SHA256(secret, nonce).
std::vector<std::string> signedHeaders(const std::string& key, const std::string& secret,
                                       const std::string& nonce, bool blankAfterColon);
// Time-stamp API header lines for the given millisecond time and salt.
std::vector<std::string> tsaHeaders(long long ms, const std::string& salt);
long long nowMs();
std::string b64(const std::string& bytes);
std::string unb64(const std::string& text);

}  // namespace simtest
