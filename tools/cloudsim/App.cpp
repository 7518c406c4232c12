// Set-up, fault handling, logging, and the time-stamp, OCSP, CRL and admin
// routes of the simulator (see App.h).
#include "App.h"

#include "Json.h"
#include "Revocation.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace cloudsim {
namespace {

// A JSON object cut off inside a string, sent by the badjson fault on JSON endpoints so that the
// client's parser has to fail.
const char* kBrokenJson = "{\"code\":0,\"message\":\"SUCC";
// Sent by the badjson fault on binary endpoints in place of DER, so that a client's DER decoding
// has to fail.
const char* kNotDer = "<html><body>this is not DER</body></html>";

}  // namespace

// Steps run in order: directory, log, PKI and store, registration of the simulator's own
// certificates, faults and revocations from the options, admin token, then the services. The
// services come last because they take certificates and keys from the loaded PKI. The first
// failure returns false with err set.
bool App::init(std::string& err)
{
    // An existing directory is accepted (EEXIST), and its mode is left as it is.
    if (::mkdir(opts_.dir.c_str(), 0700) != 0 && errno != EEXIST) {
        err = "cannot create " + opts_.dir;
        return false;
    }
    if (!log_.open(opts_.dir + "/cloudsim.log")) {
        err = "cannot open " + opts_.dir + "/cloudsim.log";
        return false;
    }
    // Because of the short-circuit, the store is only opened when the PKI loaded; whichever call
    // fails fills err.
    if (!pki_.init(opts_.dir, opts_.hosts, err) || !store_.open(opts_.dir, err)) return false;
    // The simulator's own certificates are "issued here" for OCSP.
    for (X509* c : {pki_.sm2Ca().cert.get(), pki_.tlsCert(), pki_.tsaCert(), pki_.mobileCert(), pki_.ocspCert()}) {
        // The key is the serialHex() form, the same form that CertStore::revoke normalises to. The
        // knows() check stops a restart from appending the same serial to issued.txt again, since
        // addIssued() appends on every call.
        std::string serial = serialHex(X509_get0_serialNumber(c));
        // Every one of these certificates, the SM2 CA's own included, is recorded under the root's
        // CRL name, so its revocation shows on the root CRL.
        if (!store_.knows(serial)) store_.addIssued(serial, pki_.root().crlName);
    }
    for (const auto& f : opts_.faults)
        if (!faults_.set(f, err)) return false;
    // Revocations from the options are applied on each start; revoking a serial that is already
    // revoked returns true without writing anything.
    for (const auto& s : opts_.revoke)
        if (!store_.revoke(s, err)) return false;

    // The admin secret lets tests change state; it is made once and kept in a
    // file only its owner can read.
    const std::string tokenPath = opts_.dir + "/admin-token";
    // A file shorter than 32 characters counts as absent. The 24 random bytes become 48 hex
    // characters, so a token written here is reused on the next start.
    if (!readFile(tokenPath, adminToken_) || adminToken_.size() < 32) {
        unsigned char b[24];
        RAND_bytes(b, sizeof b);
        adminToken_ = hexLower(b, sizeof b);
        if (!writeFileAtomic(tokenPath, adminToken_, true)) {
            err = "cannot write " + tokenPath;
            return false;
        }
    }
    // Trailing CR/LF are stripped so that a token file ending in a newline still matches the
    // header byte for byte.
    while (!adminToken_.empty() && (adminToken_.back() == '\n' || adminToken_.back() == '\r'))
        adminToken_.pop_back();

    tsa_ = std::make_unique<TsaService>(pki_);
    auth_ = std::make_unique<GatewayAuth>(opts_.gateway, opts_.mobile);
    mobile_ = std::make_unique<MobileSessions>(pki_.mobileCert(), pki_.mobileKey(), opts_.mobilePendingPolls);
    return true;
}

// Builds a line such as "POST /ocsp -> 200 [ocsp] fault: badjson" from the endpoint and note
// headers set by the handlers.
void App::logRequest(const httplib::Request& req, const httplib::Response& res)
{
    std::string line = req.method + " " + req.path + " -> " + std::to_string(res.status);
    std::string ep = res.get_header_value("X-Cloudsim-Endpoint");
    if (!ep.empty()) line += " [" + ep + "]";
    std::string note = res.get_header_value(kNoteHeader);
    if (!note.empty()) line += " " + note;
    log_.line(line);
}

void App::route(httplib::Server& s, bool post, const std::string& path, const std::string& endpoint,
                Body body, Handler h)
{
    // The fault is looked up on each request, so a change made through /admin/fault applies from
    // the next request on.
    auto wrapped = [this, endpoint, body, h](const httplib::Request& req, httplib::Response& res) {
        res.set_header("X-Cloudsim-Endpoint", endpoint);
        Fault f = faults_.get(endpoint);
        // After the wait the switch still runs, and a delay fault falls to default, so the real
        // handler answers late. A stop request only shortens the wait.
        if (f.kind == FaultKind::Delay) {
            // Short steps so that SIGTERM is not held up by a slow answer.
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(f.delayMs);
            while (!stopping_ && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        switch (f.kind) {
        case FaultKind::Http500:
            res.status = 500;
            res.set_header(kNoteHeader, "fault: http500");
            res.set_content("simulated internal server error", "text/plain");
            return;
        case FaultKind::BadJson:
            res.set_header(kNoteHeader, "fault: badjson");
            if (body == Body::Json) res.set_content(kBrokenJson, "application/json");
            else res.set_content(kNotDer, "text/html");
            return;
        // A JSON refusal keeps the default HTTP status, so the client sees a well-formed answer
        // whose code is 1.
        case FaultKind::NotSuccess:
            if (body == Body::Json) {
                res.set_header(kNoteHeader, "fault: notsuccess");
                res.set_content(jsonAnswer(1, "FAILED"), "application/json");
                return;
            }
            break;  // binary endpoints build their own refusal
        default:
            break;
        }
        // Reached on no fault, on a delay, on notsuccess for binary bodies, and on any other kind,
        // so the handler can act on f itself.
        h(req, res, f);
    };
    if (post) s.Post(path, wrapped);
    else s.Get(path, wrapped);
}

void App::pkiRoutes(httplib::Server& s)
{
    route(s, true, "/ocsp", "ocsp", Body::Binary,
          [this](const httplib::Request& req, httplib::Response& res, const Fault& f) {
              std::string note;
              Bytes reqDer(req.body.begin(), req.body.end());
              // The fault kind is handed to ocspRespond, and the note it fills ends up in the
              // request log.
              Bytes out = ocspRespond(pki_, store_, reqDer, f.kind, note);
              res.set_header(kNoteHeader, note);
              res.set_content(std::string(out.begin(), out.end()), "application/ocsp-response");
          });
    // Each CA gets a route at /crl/<its CRL name>. Both share the endpoint name "crl", so one
    // fault setting hits both routes.
    for (const Ca* ca : {&pki_.root(), &pki_.sm2Ca()}) {
        std::string name = ca->crlName;
        route(s, false, "/crl/" + name, "crl", Body::Binary,
              [this, name](const httplib::Request&, httplib::Response& res, const Fault& f) {
                  if (f.kind == FaultKind::NotSuccess) {
                      res.status = 404;
                      res.set_header(kNoteHeader, "fault: notsuccess");
                      res.set_content("no CRL", "text/plain");
                      return;
                  }
                  // crlFor gets the fault kind too; an empty result means no CRL could be built.
                  Bytes crl = crlFor(pki_, store_, name, f.kind);
                  if (crl.empty()) {
                      res.status = 500;
                      res.set_content("CRL could not be made", "text/plain");
                      return;
                  }
                  res.set_content(std::string(crl.begin(), crl.end()), "application/pkix-crl");
              });
    }
}

void App::adminRoutes(httplib::Server& s)
{
    // The lengths are compared first, because CRYPTO_memcmp needs equal sizes; the content is then
    // compared in constant time. On refusal this writes the 403 answer itself, so callers only
    // return.
    auto allowed = [this](const httplib::Request& req, httplib::Response& res) {
        std::string given = req.get_header_value("x-cloudsim-admin");
        if (given.size() == adminToken_.size() && !given.empty() &&
            CRYPTO_memcmp(given.data(), adminToken_.data(), given.size()) == 0)
            return true;
        res.status = 403;
        res.set_header(kNoteHeader, "admin token missing or wrong");
        res.set_content(jsonAnswer(403, "admin token missing or wrong"), "application/json");
        return false;
    };
    s.Post("/admin/revoke", [this, allowed](const httplib::Request& req, httplib::Response& res) {
        if (!allowed(req, res)) return;
        std::string err;
        // The serial comes as a query or form parameter; CertStore::revoke checks and normalises
        // it.
        std::string serial = req.get_param_value("serial");
        if (!store_.revoke(serial, err)) {
            res.set_header(kNoteHeader, err);
            res.set_content(jsonAnswer(400, err), "application/json");
            return;
        }
        res.set_header(kNoteHeader, "revoked " + serial);
        res.set_content(jsonAnswer(0, "SUCCESS"), "application/json");
    });
    s.Post("/admin/fault", [this, allowed](const httplib::Request& req, httplib::Response& res) {
        if (!allowed(req, res)) return;
        std::string err;
        std::string ep = req.get_param_value("endpoint"), mode = req.get_param_value("mode");
        // This two-argument form takes the endpoint and the mode separately, while init() passes
        // each option string whole.
        if (!faults_.set(ep, mode, err)) {
            res.set_header(kNoteHeader, err);
            res.set_content(jsonAnswer(400, err), "application/json");
            return;
        }
        res.set_header(kNoteHeader, "fault " + ep + "=" + mode);
        res.set_content(jsonAnswer(0, "SUCCESS"), "application/json");
    });
}

void App::routesTls(httplib::Server& s)
{
    s.set_logger([this](const httplib::Request& req, const httplib::Response& res) { logRequest(req, res); });
    enrolmentRoutes(s);
    gatewayRoutes(s);
    mobileRoutes(s);
    pkiRoutes(s);
    adminRoutes(s);

    // route() applies the delay, http500 and badjson faults before this token check runs, so those
    // faults answer even when the token is wrong.
    route(s, true, "/timestamp/get", "tsa", Body::Binary,
          [this](const httplib::Request& req, httplib::Response& res, const Fault& f) {
              std::string err;
              if (!checkTsaToken(req.get_header_value("x-zir-timestamp"),
                                 req.get_header_value("x-zir-timestamp-token"), opts_.tsaSalt,
                                 opts_.tsaWindowSeconds, err)) {
                  res.status = 401;
                  res.set_header(kNoteHeader, err);
                  res.set_content(err, "text/plain");
                  return;
              }
              Bytes in(req.body.begin(), req.body.end());
              // err can be filled even when a reply is made, and it is then added to the note.
              Bytes out = tsa_->respond(in, f.kind, err);
              if (out.empty()) {
                  res.status = 500;
                  res.set_header(kNoteHeader, err);
                  res.set_content("time-stamp failed", "text/plain");
                  return;
              }
              // Gives, for example, "fault: <kind name>" followed by err, or no note header at all
              // when there is neither.
              std::string note = f.kind == FaultKind::None ? "" : std::string("fault: ") + Faults::name(f.kind);
              if (!err.empty()) note += " " + err;
              if (!note.empty()) res.set_header(kNoteHeader, note);
              res.set_content(std::string(out.begin(), out.end()), "application/timestamp-reply");
          });
}

// The plain server gets only OCSP and CRL. It shares the same store and faults, so revocations and
// faults set over HTTPS show here too.
void App::routesPlain(httplib::Server& s)
{
    s.set_logger([this](const httplib::Request& req, const httplib::Response& res) { logRequest(req, res); });
    pkiRoutes(s);
}

}  // namespace cloudsim
