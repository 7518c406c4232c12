// cloudsim: a stand-in for the cloud certificate, gateway, time-stamp, OCSP
// and CRL services, serving HTTPS on loopback for tests and demos.
//
// Threads: main starts the HTTPS and plain-HTTP servers on threads of their
// own, then waits in sigwait() for SIGTERM/SIGINT and stops both servers.
// SIGPIPE is ignored so a client that hangs up cannot kill the process.
#include "App.h"
#include "Json.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <thread>

using namespace cloudsim;

namespace {

// Only loopback: the simulator's keys are test keys and its admin
// endpoints must never be reachable from another machine.
const char* kListenHost = "127.0.0.1";

constexpr size_t kMaxBody = 1 << 20;

void setUp(httplib::Server& s)
{
    // SO_REUSEADDR only: httplib's default adds SO_REUSEPORT, with which a
    // second instance binds the same port and the two share its connections.
    s.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // A request the server cannot read (too large, malformed) gets a JSON
    // reason like every other refusal, not an empty body.
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty())
            return;
        std::string why;
        switch (res.status) {
        case 400: why = "the request could not be read (malformed request line, headers or body)"; break;
        case 404: why = "no such endpoint"; break;
        case 413: why = "request body larger than " + std::to_string(kMaxBody) + " bytes"; break;
        case 414: why = "request URI too long"; break;
        default: why = "the request was refused (HTTP " + std::to_string(res.status) + ")"; break;
        }
        res.set_content(jsonAnswer(res.status, why), "application/json");
    });
    s.set_payload_max_length(kMaxBody);
    s.set_read_timeout(10, 0);
    s.set_write_timeout(10, 0);
    s.set_keep_alive_max_count(100);
}

}  // namespace

int main(int argc, char** argv)
{
    Options opts;
    std::string err;
    if (!parseOptions(argc, argv, opts, err)) {
        std::cerr << "cloudsim: " << err << "\n";
        return 2;
    }
    if (opts.help) {
        std::cout << helpText();
        return 0;
    }

    // Block the stop signals in every thread; main collects them with sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::atomic<bool> stopping{false};
    App app(opts, stopping);
    if (!app.init(err)) {
        std::cerr << "cloudsim: " << err << "\n";
        return 1;
    }

    httplib::SSLServer tls(app.pki().tlsCert(), app.pki().tlsKey());
    httplib::Server plain;
    if (!tls.is_valid()) {
        std::cerr << "cloudsim: TLS set-up failed\n";
        return 1;
    }
    setUp(tls);
    setUp(plain);

    // A port already in use (another cloudsim, say) is refused, naming it.
    auto bindOrSay = [](httplib::Server& s, int wanted, const char* what) {
        errno = 0;
        int bound = wanted == 0 ? s.bind_to_any_port(kListenHost) : (s.bind_to_port(kListenHost, wanted) ? wanted : -1);
        if (bound > 0)
            return bound;
        const int e = errno;
        std::cerr << "cloudsim: cannot listen on " << kListenHost << " " << what << " " << wanted << ": "
                  << (e == EADDRINUSE ? "the port is already in use (is another cloudsim running?)"
                                      : (e ? std::strerror(e) : "bind failed"))
                  << "\n";
        return -1;
    };
    int port = bindOrSay(tls, opts.port, "port");
    if (port <= 0)
        return 1;
    int httpPort = bindOrSay(plain, opts.httpPort, "http port");
    if (httpPort <= 0)
        return 1;
    // Certificates issued from now on name this run's OCSP and CRL addresses.
    app.pki().setPkiBase("http://" + opts.pkiHost + ":" + std::to_string(httpPort));
    writeFileAtomic(opts.dir + "/http-port", std::to_string(httpPort) + "\n", false);

    app.routesTls(tls);
    app.routesPlain(plain);
    std::thread tlsThread([&] { tls.listen_after_bind(); });
    std::thread plainThread([&] { plain.listen_after_bind(); });
    while (!tls.is_running() || !plain.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    app.log().line("cloudsim ready: https port " + std::to_string(port) + ", http port (OCSP, CRL) " +
                   std::to_string(httpPort) + ", dir " + opts.dir);
    std::printf("listening on %s:%d\n", kListenHost, port);
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stopSignals, &sig);
    stopping = true;
    app.log().line(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
    tls.stop();
    plain.stop();
    tlsThread.join();
    plainThread.join();
    return 0;
}
