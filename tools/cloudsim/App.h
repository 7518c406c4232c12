// The simulator's services and their HTTP routes. One App is shared by the
// HTTPS server (every endpoint) and the plain-HTTP server (OCSP and CRL only).
//
// Thread use: routes run on the servers' worker threads. Members are either
// read-only after start (opts, pki) or guard themselves (store, faults, auth,
// mobile, log).
#pragma once

#include "CertStore.h"
#include "Faults.h"
#include "GatewayAuth.h"
#include "MobileSessions.h"
#include "Options.h"
#include "Pki.h"
#include "RequestLog.h"
#include "TsaService.h"

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace cloudsim {

class App {
public:
    App(Options opts, std::atomic<bool>& stopping) : opts_(std::move(opts)), stopping_(stopping) {}
    // Makes or loads the PKI and state in DIR and applies faults/revocations.
    bool init(std::string& err);
    Pki& pki() { return pki_; }
    const Options& options() const { return opts_; }
    RequestLog& log() { return log_; }

    void routesTls(httplib::Server& s);
    void routesPlain(httplib::Server& s);  // OCSP and CRL only

private:
    enum class Body { Json, Binary };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&, const Fault&)>;

    // Registers a route whose faults (delay, 500, bad JSON, not-success) are
    // applied before the handler runs; binary endpoints see their fault too.
    void route(httplib::Server& s, bool post, const std::string& path, const std::string& endpoint,
               Body body, Handler h);
    void logRequest(const httplib::Request& req, const httplib::Response& res);

    void enrolmentRoutes(httplib::Server& s);
    void gatewayRoutes(httplib::Server& s);
    void mobileRoutes(httplib::Server& s);
    void pkiRoutes(httplib::Server& s);
    void adminRoutes(httplib::Server& s);

    // Checks p10 and issues the certificate(s); fills answer on refusal.
    bool issueSingle(const std::string& deviceId, const std::string& orderId, const std::string& p10,
                     const std::string& validity, std::string& answer, std::string& note);
    bool issuePair(const std::string& deviceId, const std::string& orderId, const std::string& p10,
                   std::string& answer, std::string& note);
    bool signedHeadersOk(bool mobile, const httplib::Request& req, httplib::Response& res);

    Options opts_;
    std::atomic<bool>& stopping_;
    Pki pki_;
    CertStore store_;
    Faults faults_;
    RequestLog log_;
    std::unique_ptr<TsaService> tsa_;
    std::unique_ptr<GatewayAuth> auth_;
    std::unique_ptr<MobileSessions> mobile_;
    std::string adminToken_;
};

// Header carrying the reason of an answer into the request log.
inline const char* kNoteHeader = "X-Cloudsim-Note";

}  // namespace cloudsim
