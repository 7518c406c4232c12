// Token operations shared by the SKF library and the admin CLI: creating an
// application, PIN checks with persisted retry counters, and putting keys in
// and out of their sealed form. Everything that changes the store goes through
// Store::update, so the retry counter is on disk before any answer is given.
#pragma once

#include "softskf/store/Store.h"
#include "softskf/util/Ossl.h"
#include "softskf/util/Secure.h"

#include <string>

namespace softskf {

struct PinPolicy {
  static bool validNewPin(const std::string& pin) {
    return pin.size() >= kMinPin && pin.size() <= kMaxPin;
  }
};

// A new application with a fresh token key wrapped under both PINs.
uint32_t makeApp(const std::string& name, const std::string& adminPin, uint32_t adminRetries,
                 const std::string& userPin, uint32_t userRetries, uint32_t createRights,
                 AppRecord& out);

// Verifies a PIN of the application `appName` whose uid is `uid` (empty uid:
// any). The remaining count is persisted before return. On success
// tokenKey holds the application's token key.
uint32_t verifyPin(const Store& store, const std::string& serial, const std::string& appName,
                   const std::string& uid, bool admin, const std::string& pin, uint32_t& remaining,
                   SecureBytes& tokenKey);

uint32_t changePin(const Store& store, const std::string& serial, const std::string& appName,
                   const std::string& uid, bool admin, const std::string& oldPin,
                   const std::string& newPin, uint32_t& remaining);

// Checks the admin PIN, then sets a new user PIN and re-wraps the token key
// under it (the keys stay usable) and resets the user retry counter.
uint32_t unblockPin(const Store& store, const std::string& serial, const std::string& appName,
                    const std::string& uid, const std::string& adminPin,
                    const std::string& newUserPin, uint32_t& remaining);

// Seals a private key into the container's sign or enc slot under a new kid.
uint32_t storeKey(ContainerRecord& c, const AppRecord& app, bool sign, KeyType t, EVP_PKEY* k,
                  const SecureBytes& tokenKey);
// Opens a sealed key; nullptr when missing or when the seal does not open.
PkeyPtr openKey(const ContainerRecord& c, const AppRecord& app, bool sign,
                const SecureBytes& tokenKey);

}  // namespace softskf
