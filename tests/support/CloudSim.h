// CloudSim: starts the cloud service simulator for a test and points the
// library's settings at it, so tests reach it on loopback with the real host
// names and real TLS checks.
//
//   testsupport::CloudSim sim;                // own state folder, default hosts
//   ASSERT_TRUE(sim.ok()) << sim.error();
//   sim.pointSettings();                      // ZIR_CONNECT_TO, ZIR_CA_BUNDLE, ZIR_TSA_TRUST_FILE
//   sim.setFault("tsa", "badnonce");          // while it serves
//
// The simulator binary comes from the ZIR_CLOUDSIM_BIN compile definition (the
// build's cloudsim) or the CLOUDSIM environment variable. The first start in a
// folder makes the simulator's keys (a few seconds); reuse a folder across
// tests with Options::dir to pay that once.
//
// Threads: use from the test thread only. The child is stopped with SIGTERM
// (and SIGKILL if it does not stop) when the object goes.
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Settings.h"

namespace testsupport {

class CloudSim {
public:
    struct Options {
        // Host names the TLS certificate names and ZIR_CONNECT_TO routes here
        // (the library's default cloud API, gateway and time-stamp hosts).
        std::vector<std::string> hosts = {"api.zircloud.com", "gw.zircloud.com", "tsa.zircloud.com"};
        std::vector<std::string> faults;     // "ENDPOINT=MODE"
        std::vector<std::string> extraArgs;  // further command-line arguments
        std::string dir;                     // empty: a temporary folder of its own
        int startSeconds = 60;               // wait for "listening on"
    };

    static std::string Binary()
    {
        if (const char* env = std::getenv("CLOUDSIM"))
            return env;
#ifdef ZIR_CLOUDSIM_BIN
        return ZIR_CLOUDSIM_BIN;
#else
        return std::string();
#endif
    }

    CloudSim() : CloudSim(Options()) {}
    explicit CloudSim(Options opts) : m_opts(std::move(opts))
    {
        if (m_opts.dir.empty()) {
            char templ[] = "/tmp/zircloudsim.XXXXXX";
            if (!mkdtemp(templ)) {
                m_error = "cannot make a temporary folder";
                return;
            }
            m_opts.dir = templ;
            m_ownDir = true;
        }
        start();
    }

    ~CloudSim()
    {
        stop();
        if (m_ownDir)
            std::system(("rm -rf '" + m_opts.dir + "'").c_str());
    }
    CloudSim(const CloudSim&) = delete;
    CloudSim& operator=(const CloudSim&) = delete;

    bool ok() const { return m_port > 0; }
    const std::string& error() const { return m_error; }
    int port() const { return m_port; }
    const std::string& dir() const { return m_opts.dir; }
    std::string file(const std::string& name) const { return m_opts.dir + "/" + name; }
    std::string caFile() const { return file("ca.pem"); }
    const std::vector<std::string>& hosts() const { return m_opts.hosts; }

    // "host:443:127.0.0.1:PORT" for every host (and any extra names), comma-joined.
    std::string connectTo(const std::vector<std::string>& extraHosts = {}) const
    {
        std::string map;
        std::vector<std::string> all = m_opts.hosts;
        all.insert(all.end(), extraHosts.begin(), extraHosts.end());
        for (const std::string& h : all)
            map += (map.empty() ? "" : ",") + h + ":443:127.0.0.1:" + std::to_string(m_port);
        return map;
    }

    // Routes the hosts here, trusts the simulator's root for TLS and
    // time-stamps, and reloads the settings.
    void pointSettings(const std::vector<std::string>& extraHosts = {}) const
    {
        setenv("ZIR_CONNECT_TO", connectTo(extraHosts).c_str(), 1);
        setenv("ZIR_CA_BUNDLE", caFile().c_str(), 1);
        setenv("ZIR_TSA_TRUST_FILE", caFile().c_str(), 1);
        Settings::Reload();
    }

    // Sets a fault while serving (mode "none" clears it). False when the
    // simulator did not accept it.
    bool setFault(const std::string& endpoint, const std::string& mode) const
    {
        return admin("/admin/fault?endpoint=" + endpoint + "&mode=" + mode);
    }
    bool revoke(const std::string& serialHex) const { return admin("/admin/revoke?serial=" + serialHex); }

    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 500; ++i) {
                if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    m_pid = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (m_pid > 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                m_pid = -1;
            }
        }
        if (m_out >= 0) {
            close(m_out);
            m_out = -1;
        }
        m_port = -1;
    }

private:
    void start()
    {
        std::string bin = Binary();
        if (bin.empty()) {
            m_error = "no cloudsim binary (ZIR_CLOUDSIM_BIN or CLOUDSIM)";
            return;
        }
        std::vector<std::string> args = {bin, "--dir", m_opts.dir, "--port", "0", "--hosts", join(m_opts.hosts)};
        for (const std::string& f : m_opts.faults) {
            args.push_back("--fault");
            args.push_back(f);
        }
        args.insert(args.end(), m_opts.extraArgs.begin(), m_opts.extraArgs.end());

        int pipeFds[2];
        if (pipe(pipeFds) != 0) {
            m_error = "pipe failed";
            return;
        }
        std::string errLog = file("cloudsim.stderr");
        pid_t pid = fork();
        if (pid == 0) {
            dup2(pipeFds[1], STDOUT_FILENO);
            int err = open(errLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (err >= 0)
                dup2(err, STDERR_FILENO);
            close(pipeFds[0]);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(pipeFds[1]);
        if (pid < 0) {
            close(pipeFds[0]);
            m_error = "fork failed";
            return;
        }
        m_pid = pid;
        m_out = pipeFds[0];

        // Read stdout until the one "listening on 127.0.0.1:PORT" line.
        const std::string marker = "listening on 127.0.0.1:";
        std::string seen;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_opts.startSeconds);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd pfd{m_out, POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0)
                continue;
            char buf[256];
            ssize_t n = read(m_out, buf, sizeof(buf));
            if (n <= 0)
                break;
            seen.append(buf, static_cast<size_t>(n));
            size_t at = seen.find(marker);
            if (at != std::string::npos && seen.find('\n', at) != std::string::npos) {
                m_port = std::atoi(seen.c_str() + at + marker.size());
                return;
            }
        }
        std::ifstream errIn(errLog);
        m_error = "cloudsim did not start: " + seen + " " +
                  std::string(std::istreambuf_iterator<char>(errIn), std::istreambuf_iterator<char>());
        stop();
    }

    bool admin(const std::string& pathAndQuery) const
    {
        std::ifstream in(file("admin-token"));
        std::string token((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
            token.pop_back();
        std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
        if (!h || m_port <= 0)
            return false;
        std::string url = "https://" + m_opts.hosts.front() + ":" + std::to_string(m_port) + pathAndQuery;
        std::string resolve = m_opts.hosts.front() + ":" + std::to_string(m_port) + ":127.0.0.1";
        std::string header = "x-cloudsim-admin: " + token;
        std::unique_ptr<curl_slist, void (*)(curl_slist*)> resolveList(curl_slist_append(nullptr, resolve.c_str()),
                                                                        curl_slist_free_all);
        std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(curl_slist_append(nullptr, header.c_str()),
                                                                    curl_slist_free_all);
        std::string ca = caFile();
        curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(h.get(), CURLOPT_RESOLVE, resolveList.get());
        curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h.get(), CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(h.get(), CURLOPT_POST, 1L);
        curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, 10L);
        curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
        if (curl_easy_perform(h.get()) != CURLE_OK)
            return false;
        long status = 0;
        curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
        return status == 200;
    }

    static std::string join(const std::vector<std::string>& v)
    {
        std::string out;
        for (const std::string& s : v)
            out += (out.empty() ? "" : ",") + s;
        return out;
    }

    Options m_opts;
    bool m_ownDir = false;
    pid_t m_pid = -1;
    int m_out = -1;
    int m_port = -1;
    std::string m_error;
};

} // namespace testsupport
