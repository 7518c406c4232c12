// Objects behind SKF handles and the lookups every entry point starts with.
//
// An application session holds the login state of one opened application:
// after a successful VerifyPIN it keeps the unwrapped token key and, lazily,
// the opened private keys (by kid), so signing does not redo PBKDF2 or
// AES-GCM each time. ClearSecureState, a failed VerifyPIN, closing the
// application or disconnecting the device drops and wipes all of it.
//
// Threads: API threads of the host may use one session at once (two threads
// signing with one container is supported); AppSession::m guards its login
// state and key cache, HashSession::m its digest state.
#pragma once

#include "device/skf/SkfTypes.h"
#include "softskf/lib/Handles.h"
#include "softskf/store/Store.h"
#include "softskf/util/Ossl.h"
#include "softskf/util/Secure.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace softskf {

struct DeviceSession {
  std::string root;
  std::string serial;
  Store store() const { return Store(root); }

  // Applications (by uid) with an administrator logged in through this
  // connection: deleting an application requires one.
  std::mutex m;
  std::map<std::string, int> adminLogins;
  void adminDelta(const std::string& uid, int d) {
    std::lock_guard<std::mutex> g(m);
    if ((adminLogins[uid] += d) <= 0) adminLogins.erase(uid);
  }
  bool adminLoggedIn(const std::string& uid) {
    std::lock_guard<std::mutex> g(m);
    return adminLogins.count(uid) != 0;
  }
};

// An opened private key with a few signing contexts kept ready: making an
// EVP_PKEY_CTX costs about a tenth of an SM2 signature. A context serves one
// thread at a time, so threads take one from the pool and give it back.
struct OpenKey {
  SharedPkey pkey;
  std::mutex m;  // guards idle (signing threads)
  std::vector<PkeyCtxPtr> idle;

  PkeyCtxPtr take(PkeyCtxPtr (*make)(EVP_PKEY*)) {
    {
      std::lock_guard<std::mutex> g(m);
      if (!idle.empty()) {
        PkeyCtxPtr c = std::move(idle.back());
        idle.pop_back();
        return c;
      }
    }
    return make(pkey.get());
  }
  void giveBack(PkeyCtxPtr c) {
    std::lock_guard<std::mutex> g(m);
    if (idle.size() < 8) idle.push_back(std::move(c));
  }
};

struct AppSession {
  std::shared_ptr<DeviceSession> dev;
  HANDLE devHandle = nullptr;
  std::string name;
  std::string uid;

  std::mutex m;
  bool user = false;
  bool admin = false;
  SecureBytes tokenKey;
  std::map<std::string, std::shared_ptr<OpenKey>> keys;  // by kid

  ~AppSession() { logout(); }

  void login(bool asAdmin, SecureBytes key) {
    std::lock_guard<std::mutex> g(m);
    if (admin != asAdmin) dev->adminDelta(uid, asAdmin ? 1 : -1);
    admin = asAdmin;
    user = !asAdmin;
    tokenKey = std::move(key);
    keys.clear();
  }
  void logout() {
    std::map<std::string, std::shared_ptr<OpenKey>> drop;
    {
      std::lock_guard<std::mutex> g(m);
      if (admin) dev->adminDelta(uid, -1);
      user = admin = false;
      tokenKey.wipe();
      drop.swap(keys);
    }
  }
};

struct ContainerSession {
  std::shared_ptr<AppSession> app;
  std::string name;
};

struct HashSession {
  std::mutex m;
  MdCtxPtr ctx;
  size_t mdLen = 0;
  bool finished = false;
};

// The device of a handle, checked against the store: present and plugged.
struct DevRef {
  std::shared_ptr<DeviceSession> dev;
  TokenSnapshot snap;
};
struct AppRef {
  std::shared_ptr<AppSession> app;
  TokenSnapshot snap;
  const AppRecord* rec = nullptr;
};
struct CntRef {
  std::shared_ptr<ContainerSession> cnt;
  TokenSnapshot snap;
  const AppRecord* app = nullptr;
  const ContainerRecord* rec = nullptr;
};

ULONG resolveDevice(HANDLE h, DevRef& out);
ULONG resolveApp(HANDLE h, AppRef& out);
ULONG resolveContainer(HANDLE h, CntRef& out);

// The opened private key of a container slot for a logged-in user.
// SAR_USER_NOT_LOGGED_IN, SAR_KEYNOTFOUNDERR or SAR_OK.
ULONG userKey(const CntRef& c, bool sign, std::shared_ptr<OpenKey>& out);
ULONG userKey(const CntRef& c, bool sign, SharedPkey& out);

// Bounded reading of C strings from the host: false when null, empty or
// longer than max (no read beyond max + 1 bytes).
bool readName(const char* p, size_t max, std::string& out);

// Writes a NUL-separated list ending with an empty name, following the
// null-buffer / short-buffer conventions.
ULONG writeNameList(const std::vector<std::string>& names, LPSTR buf, ULONG* size);

// Output buffer convention: null buffer -> report length, SAR_OK; short
// buffer -> report length, SAR_BUFFER_TOO_SMALL; else copy.
ULONG writeBytes(const uint8_t* p, size_t n, BYTE* buf, ULONG* len);

}  // namespace softskf
