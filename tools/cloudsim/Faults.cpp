// Fault table of the simulator (see Faults.h).
#include "Faults.h"

#include <cstdlib>
#include <set>

namespace cloudsim {
namespace {

// "hang": a day, cut short when the simulator stops.
const long kHangMs = 24L * 3600 * 1000;

// Endpoint names a fault can be set for, and the entries that "all" expands to; the set is built
// once, on first use.
const std::set<std::string>& endpoints()
{
    static const std::set<std::string> eps = {
        "apply", "applydouble", "download", "downloaddouble", "gwapply", "gwdownload",
        "validity", "signsid", "seallist", "status", "upload", "signresult", "finish",
        "tsa", "ocsp", "crl"};
    return eps;
}

}  // namespace

bool Faults::knownEndpoint(const std::string& ep) { return endpoints().count(ep) != 0; }

// These names are also what set() matches a mode against, so a new kind needs a name here and a
// place in the list inside set().
const char* Faults::name(FaultKind k)
{
    switch (k) {
    case FaultKind::None: return "none";
    case FaultKind::Delay: return "delay";
    case FaultKind::Http500: return "http500";
    case FaultKind::BadJson: return "badjson";
    case FaultKind::NotSuccess: return "notsuccess";
    case FaultKind::BadImprint: return "badimprint";
    case FaultKind::BadNonce: return "badnonce";
    case FaultKind::BadSig: return "badsig";
    case FaultKind::Stale: return "stale";
    case FaultKind::ForgedSigner: return "forgedsigner";
    case FaultKind::Delegated: return "delegated";
    case FaultKind::NoEku: return "noeku";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

bool Faults::set(const std::string& assignment, std::string& err)
{
    // Splits at the first '=': "tsa=delay:50" gives endpoint "tsa" and mode "delay:50"; text
    // without '=' is refused.
    auto eq = assignment.find('=');
    if (eq == std::string::npos) {
        err = "fault must be ENDPOINT=MODE: " + assignment;
        return false;
    }
    return set(assignment.substr(0, eq), assignment.substr(eq + 1), err);
}

bool Faults::set(const std::string& endpoint, const std::string& mode, std::string& err)
{
    if (endpoint != "all" && !knownEndpoint(endpoint)) {
        err = "unknown fault endpoint: " + endpoint;
        return false;
    }
    Fault f;
    // Prefix test: "delay:1500" gives a 1500 ms delay, while "delay:", "delay:5s", "delay:-1" and
    // "delay:600001" are refused.
    if (mode.rfind("delay:", 0) == 0) {
        char* end = nullptr;
        std::string ms = mode.substr(6);
        long v = std::strtol(ms.c_str(), &end, 10);
        if (ms.empty() || *end != '\0' || v < 0 || v > 600000) {
            err = "delay needs milliseconds (0..600000): " + mode;
            return false;
        }
        f.kind = FaultKind::Delay;
        f.delayMs = v;
    } else if (mode == "hang") {
        // Accept the request and never answer (until the simulator stops).
        f.kind = FaultKind::Delay;
        f.delayMs = kHangMs;
    } else {
        // Delay is left out because it comes only from "delay:MS" or "hang", so a bare "delay" is
        // an unknown mode.
        static const FaultKind all[] = {FaultKind::None, FaultKind::Http500, FaultKind::BadJson,
                                        FaultKind::NotSuccess, FaultKind::BadImprint,
                                        FaultKind::BadNonce, FaultKind::BadSig, FaultKind::Stale,
                                        FaultKind::ForgedSigner, FaultKind::Delegated, FaultKind::NoEku};
        bool found = false;
        for (FaultKind k : all) {
            if (mode == name(k)) {
                f.kind = k;
                found = true;
            }
        }
        if (!found) {
            err = "unknown fault mode: " + mode;
            return false;
        }
        bool tsaOnly = f.kind == FaultKind::BadImprint;
        bool tsaOrOcsp = f.kind == FaultKind::BadNonce || f.kind == FaultKind::BadSig;
        // Endpoint-bound modes: "all" never matches a single endpoint, so all=badimprint is
        // refused just like ocsp=badimprint.
        if ((tsaOnly && endpoint != "tsa") ||
            (tsaOrOcsp && endpoint != "tsa" && endpoint != "ocsp")) {
            err = std::string(name(f.kind)) + " applies to " + (tsaOnly ? "tsa" : "tsa and ocsp") + " only";
            return false;
        }
        bool evidence = f.kind == FaultKind::Stale || f.kind == FaultKind::ForgedSigner;
        bool ocspOnly = f.kind == FaultKind::Delegated || f.kind == FaultKind::NoEku;
        if ((evidence && endpoint != "ocsp" && endpoint != "crl") || (ocspOnly && endpoint != "ocsp")) {
            err = std::string(name(f.kind)) + " applies to " + (ocspOnly ? "ocsp" : "ocsp and crl") + " only";
            return false;
        }
    }
    // Parsing runs without the lock; only the table write holds it.
    std::lock_guard<std::mutex> lock(mu_);
    if (endpoint == "all") {
        // "all" overwrites every endpoint's entry, so all=none clears every fault.
        for (const auto& ep : endpoints()) table_[ep] = f;
    } else {
        table_[endpoint] = f;
    }
    return true;
}

// Returns a copy; an endpoint with no entry gets the default Fault, kind None.
Fault Faults::get(const std::string& endpoint) const
{
    std::lock_guard<std::mutex> lock(mu_);
    auto it = table_.find(endpoint);
    return it == table_.end() ? Fault{} : it->second;
}

}  // namespace cloudsim
