// Application and PIN entry points. PIN checks, retry counting and the
// token-key wraps live in TokenOps; here the login state of the session is
// set or dropped to match the answer.
#include "device/skf/SkfApi.h"
#include "softskf/lib/Guard.h"
#include "softskf/lib/Sessions.h"
#include "softskf/token/TokenOps.h"

using namespace softskf;

namespace {
// This is the longest PIN accepted. readPin scans at most one byte beyond it, so a string without
// a terminator is read for at most 257 bytes.
constexpr size_t kPinReadMax = 256;

// Returns false on null or on a string longer than kPinReadMax. An empty string passes and yields
// an empty PIN.
bool readPin(const char* p, std::string& out) {
  if (!p) return false;
  size_t n = strnlen(p, kPinReadMax + 1);
  if (n > kPinReadMax) return false;
  out.assign(p, n);
  return true;
}

struct PinText {  // wipes the copy of a PIN when the call ends
  std::string s;
  ~PinText() {
    // OPENSSL_cleanse is used so the wipe is not dropped as a dead store, which can happen with a
    // plain fill of memory about to be freed.
    if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
  }
};

// Builds a session from an application record and registers it under hDev in the handle table. The
// session keeps the name and uid so that later store writes can check they still refer to the same
// application.
ULONG openApp(const std::shared_ptr<DeviceSession>& dev, HANDLE hDev, const AppRecord& rec,
              HAPPLICATION* out) {
  auto app = std::make_shared<AppSession>();
  app->dev = dev;
  app->devHandle = hDev;
  app->name = rec.name;
  app->uid = rec.uid;
  HANDLE h = HandleTable::instance().add(Kind::App, app, hDev);
  // A null handle from the table is reported as SAR_MEMORYERR.
  if (!h) return SAR_MEMORYERR;
  *out = h;
  return SAR_OK;
}
}  // namespace

extern "C" {

SKF_DEVAPI ULONG SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                                       DWORD dwAdminPinRetryCount, LPSTR szUserPin,
                                       DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                       HAPPLICATION* phApplication) {
  return guarded([&]() -> ULONG {
    DevRef d;
    ULONG rc = resolveDevice(hDev, d);
    if (rc != SAR_OK) return rc;
    std::string name;
    // These are declared before the parameter checks, so the PIN copies are wiped on every return
    // path.
    PinText admin, user;
    if (!szAppName || !szAdminPin || !szUserPin || !phApplication) return SAR_INVALIDPARAMERR;
    if (!readName(szAppName, kMaxAppName, name)) return SAR_NAMELENERR;
    if (!readPin(szAdminPin, admin.s) || !readPin(szUserPin, user.s)) return SAR_PIN_LEN_RANGE;
    AppRecord rec;
    rc = makeApp(name, admin.s, dwAdminPinRetryCount, user.s, dwUserPinRetryCount,
                 dwCreateFileRights, rec);
    if (rc != SAR_OK) return rc;
    // The duplicate-name and kMaxApps checks run inside the store update, on the data the update
    // hands over, not on the snapshot.
    rc = d.dev->store().update(d.dev->serial, [&](TokenData& t, bool& write) -> ULONG {
      if (t.findApp(name)) return SAR_APPLICATION_EXISTS;
      if (t.apps.size() >= kMaxApps) return SAR_NO_ROOM;
      t.apps.push_back(rec);
      write = true;
      return SAR_OK;
    });
    if (rc != SAR_OK) return rc;
    // The new application is opened at once, so the caller gets a handle without calling
    // SKF_OpenApplication.
    return openApp(d.dev, hDev, rec, phApplication);
  });
}

SKF_DEVAPI ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
  return guarded([&]() -> ULONG {
    DevRef d;
    ULONG rc = resolveDevice(hDev, d);
    if (rc != SAR_OK) return rc;
    std::vector<std::string> names;
    // Names are taken from the snapshot that resolveDevice took, in stored order.
    for (const auto& a : d.snap->apps) names.push_back(a.name);
    return writeNameList(names, szAppName, pulSize);
  });
}

SKF_DEVAPI ULONG SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName) {
  return guarded([&]() -> ULONG {
    DevRef d;
    ULONG rc = resolveDevice(hDev, d);
    if (rc != SAR_OK) return rc;
    std::string name;
    if (!szAppName) return SAR_INVALIDPARAMERR;
    if (!readName(szAppName, kMaxAppName, name)) return SAR_NAMELENERR;
    return d.dev->store().update(d.dev->serial, [&](TokenData& t, bool& write) -> ULONG {
      for (auto it = t.apps.begin(); it != t.apps.end(); ++it) {
        if (it->name != name) continue;
        // Deleting destroys every key: only an administrator logged in to
        // that application through this connection may do it.
        if (!d.dev->adminLoggedIn(it->uid)) return SAR_USER_NOT_LOGGED_IN;
        t.apps.erase(it);
        write = true;
        return SAR_OK;
      }
      return SAR_APPLICATION_NOT_EXISTS;
    });
  });
}

SKF_DEVAPI ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
  return guarded([&]() -> ULONG {
    DevRef d;
    ULONG rc = resolveDevice(hDev, d);
    if (rc != SAR_OK) return rc;
    std::string name;
    if (!szAppName || !phApplication) return SAR_INVALIDPARAMERR;
    if (!readName(szAppName, kMaxAppName, name)) return SAR_NAMELENERR;
    // The lookup uses the snapshot. No login is needed to open an application.
    const AppRecord* rec = d.snap->findApp(name);
    if (!rec) return SAR_APPLICATION_NOT_EXISTS;
    return openApp(d.dev, hDev, *rec, phApplication);
  });
}

SKF_DEVAPI ULONG SKF_CloseApplication(HAPPLICATION hApplication) {
  return guarded([&]() -> ULONG {
    // close also checks the kind of the handle, so passing a device or container handle gives
    // SAR_INVALIDHANDLEERR.
    return HandleTable::instance().close(hApplication, Kind::App) ? SAR_OK : SAR_INVALIDHANDLEERR;
  });
}

SKF_DEVAPI ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                               ULONG* pulRetryCount) {
  return guarded([&]() -> ULONG {
    AppRef a;
    ULONG rc = resolveApp(hApplication, a);
    if (rc != SAR_OK) return rc;
    if (ulPINType != ADMIN_TYPE && ulPINType != USER_TYPE) return SAR_USER_TYPE_INVALID;
    PinText pin;
    if (!szPIN) return SAR_INVALIDPARAMERR;
    if (!readPin(szPIN, pin.s)) return SAR_PIN_LEN_RANGE;
    bool admin = ulPINType == ADMIN_TYPE;
    uint32_t remaining = 0;
    SecureBytes key;
    rc = verifyPin(a.app->dev->store(), a.app->dev->serial, a.app->name, a.app->uid, admin, pin.s,
                   remaining, key);
    // The remaining count is written on success and on failure. It is 0 when verifyPin did not set
    // it.
    if (pulRetryCount) *pulRetryCount = remaining;
    // On success the session holds the unwrapped token key for later key operations. Any failed
    // check drops the session's login state instead of keeping an earlier login.
    if (rc == SAR_OK)
      a.app->login(admin, std::move(key));
    else
      a.app->logout();
    return rc;
  });
}

SKF_DEVAPI ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin,
                               LPSTR szNewPin, ULONG* pulRetryCount) {
  return guarded([&]() -> ULONG {
    AppRef a;
    ULONG rc = resolveApp(hApplication, a);
    if (rc != SAR_OK) return rc;
    if (ulPINType != ADMIN_TYPE && ulPINType != USER_TYPE) return SAR_USER_TYPE_INVALID;
    PinText oldPin, newPin;
    if (!szOldPin || !szNewPin) return SAR_INVALIDPARAMERR;
    if (!readPin(szOldPin, oldPin.s) || !readPin(szNewPin, newPin.s)) return SAR_PIN_LEN_RANGE;
    uint32_t remaining = 0;
    rc = changePin(a.app->dev->store(), a.app->dev->serial, a.app->name, a.app->uid,
                   ulPINType == ADMIN_TYPE, oldPin.s, newPin.s, remaining);
    // When changePin returns SAR_PIN_LEN_RANGE the caller's count is left as it was, just as with
    // the early readPin failure. Every other result reports remaining.
    if (pulRetryCount && rc != SAR_PIN_LEN_RANGE) *pulRetryCount = remaining;
    return rc;
  });
}

SKF_DEVAPI ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType,
                                ULONG* pulMaxRetryCount, ULONG* pulRemainRetryCount,
                                BOOL* pbDefaultPin) {
  return guarded([&]() -> ULONG {
    AppRef a;
    ULONG rc = resolveApp(hApplication, a);
    if (rc != SAR_OK) return rc;
    if (ulPINType != ADMIN_TYPE && ulPINType != USER_TYPE) return SAR_USER_TYPE_INVALID;
    if (!pulMaxRetryCount || !pulRemainRetryCount || !pbDefaultPin) return SAR_INVALIDPARAMERR;
    // Read from the record resolved with the handle, so this needs neither a store write nor a
    // login.
    const PinRecord& p = ulPINType == ADMIN_TYPE ? a.rec->adminPin : a.rec->userPin;
    *pulMaxRetryCount = p.maxRetries;
    *pulRemainRetryCount = p.remaining;
    *pbDefaultPin = p.isDefault ? TRUE : FALSE;
    return SAR_OK;
  });
}

SKF_DEVAPI ULONG SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                                ULONG* pulRetryCount) {
  return guarded([&]() -> ULONG {
    AppRef a;
    ULONG rc = resolveApp(hApplication, a);
    if (rc != SAR_OK) return rc;
    PinText admin, user;
    if (!szAdminPIN || !szNewUserPIN) return SAR_INVALIDPARAMERR;
    if (!readPin(szAdminPIN, admin.s) || !readPin(szNewUserPIN, user.s)) return SAR_PIN_LEN_RANGE;
    uint32_t remaining = 0;
    rc = unblockPin(a.app->dev->store(), a.app->dev->serial, a.app->name, a.app->uid, admin.s,
                    user.s, remaining);
    // Follows the same rule as SKF_ChangePIN: a length error leaves the count untouched.
    if (pulRetryCount && rc != SAR_PIN_LEN_RANGE) *pulRetryCount = remaining;
    return rc;
  });
}

SKF_DEVAPI ULONG SKF_ClearSecureState(HAPPLICATION hApplication) {
  return guarded([&]() -> ULONG {
    // Only a valid application handle is needed. Logging out succeeds even when the session was
    // not logged in.
    auto app = HandleTable::instance().getAs<AppSession>(hApplication, Kind::App);
    if (!app) return SAR_INVALIDHANDLEERR;
    app->logout();
    return SAR_OK;
  });
}

}  // extern "C"
