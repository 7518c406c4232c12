// Issued / revoked state of the simulator (see CertStore.h).
#include "CertStore.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace cloudsim {

// Files that are missing simply yield no lines, and lines that do not parse are skipped. A later
// line for the same serial overwrites an earlier one. err is never set and the result is always
// true.
bool CertStore::open(const std::string& dir, std::string& err)
{
    std::lock_guard<std::mutex> lock(mu_);
    dir_ = dir;
    std::ifstream issued(dir + "/issued.txt");
    std::string line;
    while (std::getline(issued, line)) {
        std::istringstream ss(line);
        std::string serial, ca;
        if (ss >> serial >> ca) issued_[serial] = ca;
    }
    std::ifstream revoked(dir + "/revoked.txt");
    while (std::getline(revoked, line)) {
        std::istringstream ss(line);
        RevokedEntry e;
        long long when = 0;
        if (ss >> e.serial >> when) {
            // The CA field is optional; when it is missing, e.ca stays empty.
            ss >> e.ca;
            e.when = static_cast<std::time_t>(when);
            revoked_[e.serial] = e;
        }
    }
    (void)err;
    return true;
}

// Callers already hold mu_. The file is opened in append mode once per line and flushed, so a
// failed write shows in the stream state.
bool CertStore::append(const std::string& file, const std::string& line, std::string& err)
{
    std::ofstream out(dir_ + "/" + file, std::ios::app);
    out << line << "\n";
    out.flush();
    if (!out) {
        err = "cannot write " + dir_ + "/" + file;
        return false;
    }
    return true;
}

void CertStore::addIssued(const std::string& serial, const std::string& ca)
{
    std::lock_guard<std::mutex> lock(mu_);
    // The map is updated even when the append fails, because that error is dropped.
    issued_[serial] = ca;
    std::string err;
    append("issued.txt", serial + " " + ca, err);
}

// For example, "00:1a:Ff" loses its colons, becomes "001AFF" and then "1AFF". An all-zero serial
// keeps one "0". An empty input, or one made only of colons, is refused.
bool CertStore::revoke(const std::string& serialIn, std::string& err)
{
    std::string serial;
    for (char c : serialIn) {
        if (c == ':' ) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            err = "serial must be hexadecimal";
            return false;
        }
        serial += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    while (serial.size() > 1 && serial[0] == '0') serial.erase(0, 1);  // as serialHex() writes it
    if (serial.empty()) {
        err = "empty serial";
        return false;
    }
    std::lock_guard<std::mutex> lock(mu_);
    // A second revocation keeps the first time and writes no new line.
    if (revoked_.count(serial)) return true;
    RevokedEntry e;
    e.serial = serial;
    e.when = std::time(nullptr);
    auto it = issued_.find(serial);
    // The CA stays empty for serials never issued here, and revokedFor() then lists the serial
    // under every CA.
    if (it != issued_.end()) e.ca = it->second;
    // The in-memory revocation stands even if the file write below fails and false is returned.
    revoked_[serial] = e;
    return append("revoked.txt", serial + " " + std::to_string(static_cast<long long>(e.when)) + " " + e.ca, err);
}

CertStatus CertStore::status(const std::string& serial, std::time_t* revokedAt) const
{
    std::lock_guard<std::mutex> lock(mu_);
    auto r = revoked_.find(serial);
    // Revocation is checked first, so a revoked serial that was never issued still reports
    // Revoked. revokedAt may be null.
    if (r != revoked_.end()) {
        if (revokedAt) *revokedAt = r->second.when;
        return CertStatus::Revoked;
    }
    return issued_.count(serial) ? CertStatus::Good : CertStatus::Unknown;
}

bool CertStore::knows(const std::string& serial) const
{
    std::lock_guard<std::mutex> lock(mu_);
    return issued_.count(serial) != 0;
}

std::vector<RevokedEntry> CertStore::revokedFor(const std::string& ca) const
{
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<RevokedEntry> out;
    for (const auto& kv : revoked_)
        if (kv.second.ca.empty() || kv.second.ca == ca) out.push_back(kv.second);
    return out;
}

void CertStore::putSingle(const std::string& deviceId, Issued rec)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Singles keep a history per device, while putPair replaces any earlier pair.
    singles_[deviceId].push_back(std::move(rec));
}

void CertStore::putPair(const std::string& deviceId, Issued rec)
{
    std::lock_guard<std::mutex> lock(mu_);
    pairs_[deviceId] = std::move(rec);
}

bool CertStore::findSingle(const std::string& deviceId, const std::string& orderId, Issued& out) const
{
    std::lock_guard<std::mutex> lock(mu_);
    auto it = singles_.find(deviceId);
    if (it == singles_.end()) return false;
    // The search runs from newest to oldest, so an empty orderId yields the device's latest
    // certificate.
    for (auto r = it->second.rbegin(); r != it->second.rend(); ++r) {
        if (orderId.empty() || r->orderId == orderId) {
            out = *r;
            return true;
        }
    }
    return false;
}

bool CertStore::findPair(const std::string& deviceId, Issued& out) const
{
    std::lock_guard<std::mutex> lock(mu_);
    auto it = pairs_.find(deviceId);
    if (it == pairs_.end()) return false;
    out = it->second;
    return true;
}

}  // namespace cloudsim
