/*
 * Turns host handle numbers into session objects checked against the device's current token state.
 * It also hands logged-in users their cached opened private keys and applies the host's string and
 * output-buffer conventions. Each resolve function looks the handle up by kind, loads the token
 * snapshot (served from the store's parse cache), then checks the plug marker and, for deeper
 * handles, that the application and container still exist. The Ref it fills holds that snapshot,
 * so its record pointers stay valid while the Ref lives.
 */
#include "softskf/lib/Sessions.h"

#include "softskf/token/TokenOps.h"

#include <cstring>

namespace softskf {

ULONG resolveDevice(HANDLE h, DevRef& out) {
  out.dev = HandleTable::instance().getAs<DeviceSession>(h, Kind::Device);
  if (!out.dev) return SAR_INVALIDHANDLEERR;
  Store st = out.dev->store();
  ULONG rc = st.load(out.dev->serial, out.snap);
  if (rc != SAR_OK) return rc;
  // load runs first, so a deleted token.dat yields load's SAR_DEVICE_REMOVED or SAR_FILEERR; the
  // marker check then costs a single stat.
  return st.markedUnplugged(out.dev->serial) ? SAR_DEVICE_REMOVED : SAR_OK;
}

ULONG resolveApp(HANDLE h, AppRef& out) {
  out.app = HandleTable::instance().getAs<AppSession>(h, Kind::App);
  if (!out.app) return SAR_INVALIDHANDLEERR;
  Store st = out.app->dev->store();
  ULONG rc = st.load(out.app->dev->serial, out.snap);
  if (rc != SAR_OK) return rc;
  if (st.markedUnplugged(out.app->dev->serial)) return SAR_DEVICE_REMOVED;
  out.rec = out.snap->findApp(out.app->name);
  // A same-named application whose uid differs from the uid stored when the handle was opened
  // counts as gone, so the handle does not move over to an application with another uid.
  if (!out.rec || out.rec->uid != out.app->uid) return SAR_APPLICATION_NOT_EXISTS;
  return SAR_OK;
}

ULONG resolveContainer(HANDLE h, CntRef& out) {
  out.cnt = HandleTable::instance().getAs<ContainerSession>(h, Kind::Container);
  if (!out.cnt) return SAR_INVALIDHANDLEERR;
  const auto& app = out.cnt->app;
  Store st = app->dev->store();
  ULONG rc = st.load(app->dev->serial, out.snap);
  if (rc != SAR_OK) return rc;
  if (st.markedUnplugged(app->dev->serial)) return SAR_DEVICE_REMOVED;
  out.app = out.snap->findApp(app->name);
  if (!out.app || out.app->uid != app->uid) return SAR_APPLICATION_NOT_EXISTS;
  // Containers are matched by name only, with a linear scan of the application's list.
  for (const auto& c : out.app->containers)
    if (c.name == out.cnt->name) {
      out.rec = &c;
      return SAR_OK;
    }
  return SAR_INVALIDHANDLEERR;  // the container was deleted under the handle
}

ULONG userKey(const CntRef& c, bool sign, SharedPkey& out) {
  std::shared_ptr<OpenKey> k;
  ULONG rc = userKey(c, sign, k);
  if (rc == SAR_OK) out = k->pkey;
  return rc;
}

// Login is checked before key presence. The session mutex is held across openKey, so concurrent
// first uses of one kid open the key once and later callers get the same cached OpenKey.
ULONG userKey(const CntRef& c, bool sign, std::shared_ptr<OpenKey>& out) {
  AppSession& s = *c.cnt->app;
  const KeyRecord& rec = sign ? c.rec->signKey : c.rec->encKey;
  std::lock_guard<std::mutex> g(s.m);
  if (!s.user) return SAR_USER_NOT_LOGGED_IN;
  if (!rec.present()) return SAR_KEYNOTFOUNDERR;
  auto it = s.keys.find(rec.kid);
  if (it != s.keys.end()) {
    out = it->second;
    return SAR_OK;
  }
  PkeyPtr k = openKey(*c.rec, *c.app, sign, s.tokenKey);
  if (!k) return SAR_KEYNOTFOUNDERR;
  out = std::make_shared<OpenKey>();
  out->pkey = sharePkey(std::move(k));
  s.keys[rec.kid] = out;
  return SAR_OK;
}

bool readName(const char* p, size_t max, std::string& out) {
  if (!p) return false;
  // Scanning max + 1 bytes tells a name of exactly max bytes (n == max, accepted) from a longer
  // one (n == max + 1, rejected).
  size_t n = strnlen(p, max + 1);
  if (n == 0 || n > max) return false;
  out.assign(p, n);
  return true;
}

ULONG writeNameList(const std::vector<std::string>& names, LPSTR buf, ULONG* size) {
  if (!size) return SAR_INVALIDPARAMERR;
  std::string list;
  for (const auto& n : names) {
    list += n;
    list.push_back('\0');
  }
  list.push_back('\0');
  // Example: {"a","bc"} gives a\0bc\0\0, six bytes; an empty list gives two NULs.
  if (names.empty()) list.push_back('\0');  // "\0\0": empty for every parser
  return writeBytes(reinterpret_cast<const uint8_t*>(list.data()), list.size(),
                    reinterpret_cast<BYTE*>(buf), size);
}

ULONG writeBytes(const uint8_t* p, size_t n, BYTE* buf, ULONG* len) {
  if (!len) return SAR_INVALIDPARAMERR;
  if (!buf) {
    *len = static_cast<ULONG>(n);
    return SAR_OK;
  }
  if (*len < n) {
    *len = static_cast<ULONG>(n);
    return SAR_BUFFER_TOO_SMALL;
  }
  if (n) std::memcpy(buf, p, n);
  *len = static_cast<ULONG>(n);
  return SAR_OK;
}

}  // namespace softskf
