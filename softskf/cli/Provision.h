// Provisioning operations of the admin CLI, straight on the store. Key
// operations unlock the application with its user PIN (counted against the
// retry limit like any other attempt), because private keys can only be
// sealed or opened with the token key that the PIN unwraps.
#pragma once

#include "softskf/store/Store.h"
#include "softskf/util/Ossl.h"

#include <string>

namespace softskf::cli {

// Defaults of `softskf init` (documented in --help and the README).
inline const char* const kDefaultApp = "UtksoJdrYqwWxehC4";
inline const char* const kDefaultAdminPin = "47104710";
inline const char* const kDefaultUserPin = "36925814";
constexpr uint32_t kDefaultRetries = 6;

std::string sarText(uint32_t code);

struct InitOptions {
  std::string serial, label, app, adminPin, userPin;
  uint32_t retries = kDefaultRetries;
};

struct Target {
  std::string serial, app, container, pin;
  bool enc = false;  // encryption slot instead of signing slot
};

// Each returns an empty string on success, else a message for the user.
std::string initDevice(const Store& st, const InitOptions& o);
// type: sm2, rsa1024 or rsa2048. Creates the container when missing.
std::string generateKey(const Store& st, const Target& t, const std::string& type, PkeyPtr& pubOut);
std::string importKey(const Store& st, const Target& t, EVP_PKEY* key);
std::string importCert(const Store& st, const Target& t, const Bytes& der);
std::string writeFile(const Store& st, const std::string& serial, const std::string& app,
                      const std::string& name, const Bytes& data, uint32_t readRights,
                      uint32_t writeRights);

struct TestTokenOptions {
  InitOptions init;
  std::string type = "sm2";  // sm2 | rsa (2048 bits) | rsa1024
  std::string container;     // default CntSM2256 / CntRSA
  std::string cn;
  std::string caKeyFile, caCertFile;
  bool withEnc = false;
  int days = 365;
  std::string certOut, encCertOut;
};
std::string makeTestToken(const Store& st, const TestTokenOptions& o);

}  // namespace softskf::cli
