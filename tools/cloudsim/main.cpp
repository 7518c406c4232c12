// cloudsim: a stand-in for the cloud certificate, gateway, time-stamp, OCSP
// and CRL services, serving HTTPS on loopback for tests and demos.
//
// Threads: main starts the HTTPS and plain-HTTP servers on threads of their
// own, then waits in sigwait() for SIGTERM/SIGINT and stops both servers.
// SIGPIPE is ignored so a client that hangs up cannot kill the process.
#include "App.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <thread>

using namespace cloudsim;

namespace {

// Only loopback: the simulator's keys are test keys and its admin
// endpoints must never be reachable from another machine.
const char* kListenHost = "127.0.0.1";

void setUp(httplib::Server& s)
{
    s.set_payload_max_length(1 << 20);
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

    int port = opts.port;
    if (port == 0) port = tls.bind_to_any_port(kListenHost);
    else if (!tls.bind_to_port(kListenHost, port)) port = -1;
    int httpPort = opts.httpPort;
    if (httpPort == 0) httpPort = plain.bind_to_any_port(kListenHost);
    else if (!plain.bind_to_port(kListenHost, httpPort)) httpPort = -1;
    if (port <= 0 || httpPort <= 0) {
        std::cerr << "cloudsim: cannot listen on " << kListenHost << " port "
                  << (port <= 0 ? opts.port : opts.httpPort) << "\n";
        return 1;
    }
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
