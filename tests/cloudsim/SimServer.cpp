// Test harness for cloudsim (see SimServer.h).
#include "SimServer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace simtest {

const char* const kApiHost = "api.zirsim.com";
const char* const kGwHost = "gw.zirsim.com";
const char* const kTsaHost = "tsa.zirsim-ts.com";

std::string cloudsimPath() { return CLOUDSIM_PATH; }

namespace {

// Lower-case hex, two characters per byte, high nibble first: the byte 0xAB becomes "ab".
std::string hex(const unsigned char* d, size_t n)
{
    static const char* x = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += x[d[i] >> 4];
        s += x[d[i] & 15];
    }
    return s;
}

// libcurl write callback. It appends each chunk to the std::string passed as WRITEDATA and returns
// the full size, which tells libcurl the whole chunk was taken.
size_t collect(char* p, size_t size, size_t n, void* out)
{
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

// Deleters that let unique_ptr free the curl handle and the header lists on every return path of
// request.
struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

bool SimServer::start(const std::string& dir, const std::vector<std::string>& extraArgs)
{
    dir_ = dir;
    ::mkdir(dir.c_str(), 0700);
    int out[2];
    if (pipe(out) != 0) return false;
    // --port 0 leaves the choice of port to cloudsim, which reports it in its start-up line. The
    // three host names go as one comma-separated --hosts value.
    std::vector<std::string> args = {cloudsimPath(), "--dir", dir, "--port", "0", "--hosts",
                                     std::string(kApiHost) + "," + kGwHost + "," + kTsaHost};
    // extraArgs follow the fixed ones, so a repeated option comes after the harness's own.
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    pid_ = fork();
    // In the child, stdout goes into the pipe the parent reads and stderr is appended to
    // DIR/stderr.log, so it keeps the output of every start on that folder. If execv returns, the
    // child leaves with 127 through _exit.
    if (pid_ == 0) {
        dup2(out[1], 1);
        int err = open((dir + "/stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (err >= 0) dup2(err, 2);
        close(out[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent closes its copy of the write end so that read sees end-of-file once the child has
    // gone. Otherwise a dead child would hold the loop until the deadline.
    close(out[1]);
    // Wait for the one start-up line (key generation may take a moment).
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Reads until a newline arrives, the pipe ends or fails, or 30 s pass. Each poll waits at most
    // 200 ms, so the deadline is checked often.
    while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{out[0], POLLIN, 0};
        if (poll(&pfd, 1, 200) > 0) {
            char buf[256];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
    }
    close(out[0]);
    // Keeps only the first line; with no newline, the whole output is taken as the line.
    line_ = got.substr(0, got.find('\n'));
    const std::string prefix = "listening on 127.0.0.1:";
    if (line_.rfind(prefix, 0) != 0) return false;
    port_ = std::atoi(line_.c_str() + prefix.size());
    return port_ > 0;
}

int SimServer::stop(int sig)
{
    // pid_ is -1 before a start and after a stop, so a second stop, or the destructor's call, does
    // nothing.
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    int status = 0;
    // Polls waitpid without blocking, 100 times at 50 ms (about 5 s), before SIGKILL. A process
    // that exits by itself yields its exit code; one ended by a signal gives -1.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
}

SimServer::~SimServer() { stop(); }

int SimServer::httpPort() const
{
    // The plain-HTTP port is read from DIR/http-port on each call; p stays 0 if the file is
    // missing or unreadable.
    std::ifstream in(file("http-port"));
    int p = 0;
    in >> p;
    return p;
}

std::string SimServer::adminToken() const
{
    // The token is the first whitespace-delimited word of DIR/admin-token, read fresh on each
    // call.
    std::ifstream in(file("admin-token"));
    std::string t;
    in >> t;
    return t;
}

Reply SimServer::request(const std::string& url, const std::string* body, const std::vector<std::string>& headers,
                         long timeoutMs, bool tls) const
{
    Reply r;
    std::unique_ptr<CURL, CurlFree> c(curl_easy_init());
    curl_slist* raw = nullptr;
    for (const auto& h : headers) raw = curl_slist_append(raw, h.c_str());
    std::unique_ptr<curl_slist, ListFree> list(raw);
    // The CONNECT_TO entry has empty host and port fields, so any URL host connects to the
    // simulator's loopback port. The URL's name is still used for SNI and the certificate check.
    std::unique_ptr<curl_slist, ListFree> connectTo(
        curl_slist_append(nullptr, ("::127.0.0.1:" + std::to_string(port_)).c_str()));
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    if (tls) {
        curl_easy_setopt(c.get(), CURLOPT_CONNECT_TO, connectTo.get());
        curl_easy_setopt(c.get(), CURLOPT_CAINFO, file("ca.pem").c_str());
        curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYPEER, 1L);
        // VERIFYHOST 2 requires the certificate to name the URL's host, which the TLS tests rely
        // on.
        curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    }
    curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, list.get());
    // A null body makes a GET; post passes a pointer even to an empty string, so it always makes a
    // POST. The explicit size lets binary bodies containing zero bytes go out whole.
    if (body) {
        curl_easy_setopt(c.get(), CURLOPT_POST, 1L);
        curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    // Keeps libcurl from using signals for its timeouts, since the tests can run requests on a
    // second thread.
    curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
    // curlCode records transport failures such as time-outs or TLS verification errors. status
    // stays 0 when no HTTP response arrived.
    r.curlCode = curl_easy_perform(c.get());
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(c.get(), CURLINFO_TOTAL_TIME, &r.seconds);
    return r;
}

Reply SimServer::post(const std::string& host, const std::string& path, const std::string& body,
                      const std::vector<std::string>& headers, long timeoutMs) const
{
    return request("https://" + host + path, &body, headers, timeoutMs, true);
}

Reply SimServer::get(const std::string& host, const std::string& path) const
{
    return request("https://" + host + path, nullptr, {}, 10000, true);
}

Reply SimServer::getPlain(const std::string& path) const
{
    return request("http://127.0.0.1:" + std::to_string(httpPort()) + path, nullptr, {}, 10000, false);
}

Reply SimServer::admin(const std::string& pathAndQuery) const
{
    // Admin calls are POSTs with an empty body to the API host, authenticated by the token header.
    return post(kApiHost, pathAndQuery, "", {"x-cloudsim-admin: " + adminToken()});
}

std::vector<std::string> signedHeaders(const std::string& key, const std::string& secret, const std::string& nonce,
                                       bool blankAfterColon)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // HMAC-SHA256 over the nonce bytes alone, keyed with the secret; the hex of the 32-byte MAC
    // becomes the sign header.
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(nonce.data()), nonce.size(), mac, &len);
    std::string sep = blankAfterColon ? ": " : ":";
    return {"Content-Type: application/json", "x-zir-app-key" + sep + key, "x-zir-app-nonce" + sep + nonce,
            "x-zir-app-sign" + sep + hex(mac, len)};
}

std::vector<std::string> tsaHeaders(long long ms, const std::string& salt)
{
    std::string t = std::to_string(ms);
    std::string text = t + salt;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // MD5 of the decimal millisecond string followed by the salt; its 16 bytes become the 32 hex
    // characters of the token header.
    EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr);
    return {"x-zir-timestamp:" + t, "x-zir-timestamp-token:" + hex(md, len),
            "Content-Type: application/json;charset=UTF-8", "Cache-Control: no-cache"};
}

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string b64(const std::string& bytes)
{
    // Leaves room for 4 characters per started 3-byte group plus the NUL that EVP_EncodeBlock
    // writes. For 32 bytes that is 4*11+1 = 45, trimmed to the 44 it returns.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string unb64(const std::string& text)
{
    // EVP_DecodeBlock writes 3 bytes for every 4-character group, padding included, so this size
    // always has room.
    std::string out(3 * text.size() / 4 + 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // Malformed text gives an empty result.
    if (n < 0) return {};
    size_t pad = 0;
    // EVP_DecodeBlock counts the zero bytes that stand for '=' padding, so one or two are removed:
    // "YQ==" decodes to 3 bytes, and pad 2 leaves 1.
    if (!text.empty() && text.back() == '=') pad = (text.size() > 1 && text[text.size() - 2] == '=') ? 2 : 1;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

}  // namespace simtest
