// What the simulator has issued and revoked, and which certificates wait for
// which device. Issued serials and revocations are kept in DIR/issued.txt and
// DIR/revoked.txt so OCSP and CRL answers survive a restart; the waiting
// downloads live in memory only.
//
// Thread use: every HTTP worker thread reads and writes the store; one mutex
// guards all of it (short critical sections, no I/O to the network inside).
#pragma once

#include "Ossl.h"

#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace cloudsim {

enum class CertStatus { Good, Revoked, Unknown };

struct RevokedEntry {
    std::string serial;  // upper-case hex
    std::string ca;      // CRL name of the issuing CA, empty when not known
    std::time_t when = 0;
};

struct Issued {
    std::string orderId;
    Bytes cert;     // DER
    Bytes encCert;  // DER, pairs only
    Bytes envelope; // key envelope, pairs only
};

class CertStore {
public:
    bool open(const std::string& dir, std::string& err);

    void addIssued(const std::string& serial, const std::string& ca);
    // Adds serial to the revoked list (also a serial the store does not know,
    // so tests can revoke anything). False only when the state cannot be saved.
    bool revoke(const std::string& serial, std::string& err);
    CertStatus status(const std::string& serial, std::time_t* revokedAt) const;
    bool knows(const std::string& serial) const;
    std::vector<RevokedEntry> revokedFor(const std::string& ca) const;

    void putSingle(const std::string& deviceId, Issued rec);
    void putPair(const std::string& deviceId, Issued rec);
    // Latest single certificate of the device; with a non-empty orderId the
    // latest of that order.
    bool findSingle(const std::string& deviceId, const std::string& orderId, Issued& out) const;
    bool findPair(const std::string& deviceId, Issued& out) const;

private:
    bool append(const std::string& file, const std::string& line, std::string& err);

    mutable std::mutex mu_;
    std::string dir_;
    std::map<std::string, std::string> issued_;  // serial -> CA CRL name
    std::map<std::string, RevokedEntry> revoked_;
    std::map<std::string, std::vector<Issued>> singles_;
    std::map<std::string, Issued> pairs_;
};

}  // namespace cloudsim
