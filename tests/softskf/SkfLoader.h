// Loads the software token the way the adapter does: dlopen + dlsym of every
// SKF name, nothing linked. Also small helpers shared by the softskf tests
// (temporary store folders, running the admin CLI, OpenSSL-side checks).
#pragma once

#include "device/skf/SkfApi.h"

#include <openssl/evp.h>

#include <dlfcn.h>

#include <memory>
#include <string>
#include <vector>

namespace skftest {

struct DlClose {
  void operator()(void* h) const {
    if (h) dlclose(h);
  }
};

// One load of the library with its function table.
class Skf {
 public:
  Skf();
  bool ok() const { return lib_ != nullptr && missing_.empty(); }
  const std::vector<std::string>& missing() const { return missing_; }
  void* symbol(const char* name) const { return dlsym(lib_.get(), name); }

#define SKFTEST_MEMBER(Name, Params) PFN_SKF_##Name Name = nullptr;
  ZIR_SKF_FUNCTIONS(SKFTEST_MEMBER)
#undef SKFTEST_MEMBER

 private:
  std::unique_ptr<void, DlClose> lib_;
  std::vector<std::string> missing_;
};

// A fresh store folder, set as ZIR_SOFTSKF_DIR for the test's lifetime.
class TempStore {
 public:
  TempStore();
  ~TempStore();
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

struct CliResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};
// Runs the softskf CLI with the given argument string (already quoted).
CliResult runCli(const std::string& args);
// Runs any shell command, returning its exit code.
int runShell(const std::string& cmd);

// OpenSSL-side helpers, written independently of the token's code.
using Pkey = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
Pkey sm2PubFromBlob(const ECCPUBLICKEYBLOB& b);
Pkey rsaPubFromBlob(const RSAPUBLICKEYBLOB& b);
// SM2 signature check over a message with the default id, as a peer does it.
bool sm2VerifyMessage(EVP_PKEY* pub, const std::vector<uint8_t>& msg, const ECCSIGNATUREBLOB& sig);
// OpenSSL SM2 encryption converted to an ECCCIPHERBLOB (with its tail).
std::vector<uint8_t> sm2EncryptToBlob(EVP_PKEY* pub, const std::vector<uint8_t>& pt);
std::vector<uint8_t> sha256DigestInfo(const std::vector<uint8_t>& msg);

std::string libraryPath();

}  // namespace skftest
