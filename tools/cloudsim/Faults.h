// Per-endpoint fault table. Set from the command line at start and by the
// admin endpoint while serving.
//
// Thread use: read by every HTTP worker, written by the admin handler; one
// mutex guards the table.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace cloudsim {

enum class FaultKind {
    None, Delay, Http500, BadJson, NotSuccess, BadImprint, BadNonce, BadSig,
    // Revocation evidence (ocsp, crl): past its validity, or signed by a key
    // the CA never certified; ocsp only: signed by a responder certificate the
    // CA issued for OCSP signing, or by one it issued for something else.
    Stale, ForgedSigner, Delegated, NoEku
};

struct Fault {
    FaultKind kind = FaultKind::None;
    long delayMs = 0;
};

class Faults {
public:
    // "EP=MODE"; EP must be a known endpoint name or "all".
    bool set(const std::string& assignment, std::string& err);
    bool set(const std::string& endpoint, const std::string& mode, std::string& err);
    Fault get(const std::string& endpoint) const;
    static const char* name(FaultKind k);
    static bool knownEndpoint(const std::string& ep);

private:
    mutable std::mutex mu_;
    std::map<std::string, Fault> table_;
};

}  // namespace cloudsim
