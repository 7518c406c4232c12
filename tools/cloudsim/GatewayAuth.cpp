// Signed-header checks of the gateway (see GatewayAuth.h).
#include "GatewayAuth.h"

#include "Ossl.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>

namespace cloudsim {

GatewayAuth::GatewayAuth(std::vector<Credential> gateway, std::vector<Credential> mobile)
    : gateway_(std::move(gateway)), mobile_(std::move(mobile))
{
}

bool GatewayAuth::check(bool mobile, const std::string& key, const std::string& nonce,
                        const std::string& sign, std::string& err)
{
    if (key.empty() || nonce.empty() || sign.empty()) {
        err = "missing x-zir-app-key, x-zir-app-nonce or x-zir-app-sign";
        return false;
    }
    // Caps the size of each remembered entry, which together with kMaxNonces bounds the memory of
    // seen_.
    if (nonce.size() > 256) {
        err = "nonce too long";
        return false;
    }
    const Credential* cred = nullptr;
    // mobile picks the table; when a key appears twice, the last match wins.
    for (const auto& c : mobile ? mobile_ : gateway_)
        if (c.key == key) cred = &c;
    if (cred == nullptr) {
        err = "unknown application key";
        return false;
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    if (!HMAC(EVP_sha256(), cred->secret.data(), static_cast<int>(cred->secret.size()),
              reinterpret_cast<const unsigned char*>(nonce.data()), nonce.size(), mac, &macLen)) {
        err = "HMAC unavailable";
        return false;
    }
    std::string want = hexLower(mac, macLen);
    // Length is compared first because CRYPTO_memcmp needs equal lengths; it then compares in
    // constant time. A signature in upper-case hex is refused.
    if (want.size() != sign.size() || CRYPTO_memcmp(want.data(), sign.data(), want.size()) != 0) {
        err = "wrong signature";
        return false;
    }
    // Only a correctly signed nonce is remembered, so nobody can burn
    // another client's nonces with forged requests.
    std::lock_guard<std::mutex> lock(mu_);
    // The key is part of the entry, so one nonce used under two application keys counts as two
    // entries.
    const std::string seenKey = key + "\n" + nonce;
    if (!seen_.insert(seenKey).second) {
        err = "nonce reused";
        return false;
    }
    order_.push_back(seenKey);
    // The oldest nonce is forgotten first; after kMaxNonces newer ones arrive, it would be
    // accepted again.
    if (order_.size() > kMaxNonces) {
        seen_.erase(order_.front());
        order_.pop_front();
    }
    return true;
}

}  // namespace cloudsim
