// Mobile signing sessions: opened by generate-signSid, fed a digest, then
// "signed on the phone" after a configurable number of result polls.
//
// Thread use: every HTTP worker; one mutex guards the session map. The
// PKCS#7 signing runs outside the lock.
#pragma once

#include "Ossl.h"

#include <map>
#include <mutex>
#include <string>

namespace cloudsim {

struct MobileSession {
    std::string status = "CREATED";  // CREATED, DIGEST_UPLOADED, SIGNED, FINISHED
    std::string signActionId;
    Bytes digest;
    int polls = 0;
    std::string p7;  // Base64, once signed
    // The generate-signSid and upload-digest bodies as received (JSON
    // objects, re-written compactly), echoed by get/status so a client can
    // see exactly what arrived.
    std::string request;
    std::string upload;
};

class MobileSessions {
public:
    MobileSessions(X509* signer, EVP_PKEY* key, int pendingPolls);

    std::string open(const std::string& request);
    bool get(const std::string& sid, MobileSession& out) const;
    // Stores the digest and returns the new signActionId; false when sid is
    // unknown or finished.
    bool upload(const std::string& sid, const Bytes& digest, const std::string& body, std::string& actionId);
    // p7 = "null" while the phone has not signed yet. False: unknown sid or action.
    bool result(const std::string& sid, const std::string& actionId, std::string& p7);
    bool finish(const std::string& sid);

private:
    std::string sign(const Bytes& digest) const;

    X509* signer_;
    EVP_PKEY* key_;
    int pendingPolls_;
    mutable std::mutex mu_;
    std::map<std::string, MobileSession> sessions_;
};

}  // namespace cloudsim
