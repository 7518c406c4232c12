/*
 * Creates applications, verifies, changes and unblocks PINs, and seals or opens private keys under
 * an application's token key. Each PIN operation does its work inside a Store::update callback
 * that sets write when the file must change. changePin and unblockPin use two separate updates:
 * verifyPin first recovers the token key, then a second update looks the application up again and
 * re-wraps that key. Sealed keys carry associated data built from the application uid, container
 * name, slot and kid, so a sealed blob opens only in the place it was sealed for.
 */
#include "softskf/token/TokenOps.h"

#include "device/skf/SkfTypes.h"
#include "softskf/crypto/Keys.h"
#include "softskf/crypto/PinVault.h"

namespace softskf {
namespace {

// With an empty uid, the name alone decides. A non-empty uid must also match, so a caller holding
// the uid of an application that was deleted and re-created under the same name gets nullptr.
AppRecord* findApp(TokenData& t, const std::string& name, const std::string& uid) {
  AppRecord* a = t.findApp(name);
  if (!a || (!uid.empty() && a->uid != uid)) return nullptr;
  return a;
}

}  // namespace

uint32_t makeApp(const std::string& name, const std::string& adminPin, uint32_t adminRetries,
                 const std::string& userPin, uint32_t userRetries, uint32_t createRights,
                 AppRecord& out) {
  // The order of checks decides the error code. A 33-character name yields SAR_NAMELENERR even
  // when both PINs are also too short.
  if (name.empty() || name.size() > kMaxAppName) return SAR_NAMELENERR;
  if (!PinPolicy::validNewPin(adminPin) || !PinPolicy::validNewPin(userPin))
    return SAR_PIN_LEN_RANGE;
  if (adminRetries == 0 || adminRetries > kMaxPinRetries || userRetries == 0 ||
      userRetries > kMaxPinRetries || !validRights(createRights))
    return SAR_INVALIDPARAMERR;
  AppRecord a;
  a.name = name;
  // The uid is drawn before setPin because pinAad takes it, which binds both PIN wraps to this
  // application instance.
  a.uid = randomId();
  a.createFileRights = createRights;
  // One token key is wrapped under both PINs, so either PIN recovers it. A key of the wrong length
  // counts as a failure.
  SecureBytes key = randomSecret(kTokenKeyLen);
  if (key.size() != kTokenKeyLen || !setPin(a.adminPin, adminPin, key, pinAad(a.uid, true)) ||
      !setPin(a.userPin, userPin, key, pinAad(a.uid, false)))
    return SAR_FAIL;
  // Both counters start full. On any earlier return, out is left as it was.
  a.adminPin.maxRetries = a.adminPin.remaining = adminRetries;
  a.userPin.maxRetries = a.userPin.remaining = userRetries;
  out = std::move(a);
  return SAR_OK;
}

uint32_t verifyPin(const Store& store, const std::string& serial, const std::string& appName,
                   const std::string& uid, bool admin, const std::string& pin, uint32_t& remaining,
                   SecureBytes& tokenKey) {
  // Cleared first, so a failure never leaves a key from an earlier call in the caller's buffer.
  tokenKey.wipe();
  uint32_t outcome = SAR_OK;
  // The callback's return value belongs to update, so a wrong PIN is reported through outcome
  // instead.
  uint32_t rc = store.update(serial, [&](TokenData& t, bool& write) -> uint32_t {
    AppRecord* a = findApp(t, appName, uid);
    if (!a) return SAR_APPLICATION_NOT_EXISTS;
    PinRecord& rec = admin ? a->adminPin : a->userPin;
    // A locked PIN is not checked at all, and nothing is written.
    if (rec.remaining == 0) {
      remaining = 0;
      return SAR_PIN_LOCKED;
    }
    // Checked under the store lock, so parallel guesses cannot outrun the counter.
    if (checkPin(rec, pin, pinAad(a->uid, admin), tokenKey)) {
      // The file is rewritten only when a success actually restores the counter. Example:
      // maxRetries 5 and remaining 3 becomes 5 with a write; remaining 5 stays 5 with no write.
      if (rec.remaining != rec.maxRetries) {
        rec.remaining = rec.maxRetries;
        write = true;
      }
      remaining = rec.remaining;
      return SAR_OK;
    }
    tokenKey.wipe();
    // remaining is at least 1 here, so this cannot wrap around. Example: 1 becomes 0, and the next
    // call returns SAR_PIN_LOCKED.
    rec.remaining--;
    remaining = rec.remaining;
    write = true;
    outcome = SAR_PIN_INCORRECT;
    return SAR_OK;  // the decrement must reach the disk before the answer
  });
  // Also covers a failed update after a correct PIN, where tokenKey already held the key.
  if (rc != SAR_OK || outcome != SAR_OK) tokenKey.wipe();
  return rc != SAR_OK ? rc : outcome;
}

uint32_t changePin(const Store& store, const std::string& serial, const std::string& appName,
                   const std::string& uid, bool admin, const std::string& oldPin,
                   const std::string& newPin, uint32_t& remaining) {
  // The new PIN's length is checked before verification, so a bad new PIN costs no retry.
  if (!PinPolicy::validNewPin(newPin)) return SAR_PIN_LEN_RANGE;
  SecureBytes key;
  // A successful verification has already reset the counter to maxRetries, and key now holds the
  // token key used for re-wrapping.
  uint32_t rc = verifyPin(store, serial, appName, uid, admin, oldPin, remaining, key);
  if (rc != SAR_OK) return rc;
  return store.update(serial, [&](TokenData& t, bool& write) -> uint32_t {
    AppRecord* a = findApp(t, appName, uid);
    if (!a) return SAR_APPLICATION_NOT_EXISTS;
    PinRecord& rec = admin ? a->adminPin : a->userPin;
    // The same token key is wrapped under the new PIN, so keys sealed earlier still open.
    if (!setPin(rec, newPin, key, pinAad(a->uid, admin))) return SAR_FAIL;
    rec.isDefault = false;
    write = true;
    return SAR_OK;
  });
}

uint32_t unblockPin(const Store& store, const std::string& serial, const std::string& appName,
                    const std::string& uid, const std::string& adminPin,
                    const std::string& newUserPin, uint32_t& remaining) {
  if (!PinPolicy::validNewPin(newUserPin)) return SAR_PIN_LEN_RANGE;
  SecureBytes key;
  // The administrator PIN is verified here, so remaining reports the administrator's counter, not
  // the user's.
  uint32_t rc = verifyPin(store, serial, appName, uid, true, adminPin, remaining, key);
  if (rc != SAR_OK) return rc;
  return store.update(serial, [&](TokenData& t, bool& write) -> uint32_t {
    AppRecord* a = findApp(t, appName, uid);
    if (!a) return SAR_APPLICATION_NOT_EXISTS;
    if (!setPin(a->userPin, newUserPin, key, pinAad(a->uid, false))) return SAR_FAIL;
    // The user counter is reset explicitly, which lifts a lock caused by remaining reaching 0.
    a->userPin.remaining = a->userPin.maxRetries;
    a->userPin.isDefault = false;
    write = true;
    return SAR_OK;
  });
}

// The record is built in full before it is assigned, so on any failure the slot keeps its old key.
// The new kid enters the associated data, which means the new blob opens only under that kid.
uint32_t storeKey(ContainerRecord& c, const AppRecord& app, bool sign, KeyType t, EVP_PKEY* k,
                  const SecureBytes& tokenKey) {
  KeyRecord rec;
  rec.type = t;
  rec.kid = randomId();
  SecureBytes priv;
  if (!publicEncoding(t, k, rec.publicKey) || !privateEncoding(t, k, priv)) return SAR_FAIL;
  if (!aeadSeal(tokenKey, keyAad(app.uid, c.name, sign, rec.kid), priv.data(), priv.size(),
                rec.sealedPrivate))
    return SAR_FAIL;
  (sign ? c.signKey : c.encKey) = std::move(rec);
  return SAR_OK;
}

// Returns nullptr for an empty slot or when aeadOpen fails, for example when the uid, container
// name, slot or kid differs from sealing time. priv is wiped when it leaves scope.
PkeyPtr openKey(const ContainerRecord& c, const AppRecord& app, bool sign,
                const SecureBytes& tokenKey) {
  const KeyRecord& rec = sign ? c.signKey : c.encKey;
  if (!rec.present()) return nullptr;
  SecureBytes priv;
  if (!aeadOpen(tokenKey, keyAad(app.uid, c.name, sign, rec.kid), rec.sealedPrivate, priv))
    return nullptr;
  return keyFromStorage(rec.type, priv, rec.publicKey);
}

}  // namespace softskf
