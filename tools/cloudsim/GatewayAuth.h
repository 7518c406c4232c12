// Checks of the signed gateway headers: a known application key, a
// signature that is HMAC-SHA256(secret, nonce) in lower-case hex, and a
// nonce never seen before (remembered for the last kMaxNonces requests).
//
// Thread use: every HTTP worker calls check(); one mutex guards the nonces.
#pragma once

#include "Options.h"

#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace cloudsim {

class GatewayAuth {
public:
    GatewayAuth(std::vector<Credential> gateway, std::vector<Credential> mobile);
    // table: the gateway or the mobile credentials. err names the refusal.
    bool check(bool mobile, const std::string& key, const std::string& nonce, const std::string& sign,
               std::string& err);

private:
    static const size_t kMaxNonces = 100000;
    std::vector<Credential> gateway_;
    std::vector<Credential> mobile_;
    std::mutex mu_;
    std::set<std::string> seen_;
    std::deque<std::string> order_;
};

}  // namespace cloudsim
