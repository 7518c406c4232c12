/*
 * Finds records by name, totals the space a token uses, and checks a whole TokenData against the
 * limits in TokenModel.h. withinLimits walks from the token to each application, then to its two
 * PINs, its containers with their keys and certificates, and its files. Names must be unique
 * within each scope, and the space check runs last. All checks are read-only, and each stops at
 * the first record that fails.
 */
#include "softskf/store/TokenModel.h"

#include "device/skf/SkfTypes.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <set>

namespace softskf {

// Linear search that returns the first match. The pointer points into the vector, so it becomes
// invalid once that vector reallocates.
ContainerRecord* AppRecord::findContainer(const std::string& n) {
  for (auto& c : containers)
    if (c.name == n) return &c;
  return nullptr;
}

FileRecord* AppRecord::findFile(const std::string& n) {
  for (auto& f : files)
    if (f.name == n) return &f;
  return nullptr;
}

AppRecord* TokenData::findApp(const std::string& n) {
  for (auto& a : apps)
    if (a.name == n) return &a;
  return nullptr;
}

const AppRecord* TokenData::findApp(const std::string& n) const {
  for (auto& a : apps)
    if (a.name == n) return &a;
  return nullptr;
}

// Counts only file contents, certificates and sealed private keys; names, public keys and PIN
// records are free. Example: one 100-byte file plus a container holding one SM2 key (sealed length
// 12+16+32 = 60) gives 160.
size_t TokenData::usedSpace() const {
  size_t used = 0;
  for (auto& a : apps) {
    for (auto& f : a.files) used += f.data.size();
    for (auto& c : a.containers)
      used += c.signCert.size() + c.encCert.size() + c.signKey.sealedPrivate.size() +
              c.encKey.sealedPrivate.size();
  }
  return used;
}

// Accepts either special value exactly, or any value with no bits outside the administrator and
// user masks, zero included.
bool validRights(uint32_t r) {
  return r == SECURE_NEVER_ACCOUNT || r == SECURE_ANYONE_ACCOUNT ||
         (r & ~(SECURE_ADM_ACCOUNT | SECURE_USER_ACCOUNT)) == 0;
}

namespace {

// The maximum is inclusive and measured in bytes, so a 32-byte application name passes.
bool nameOk(const std::string& n, size_t max) { return !n.empty() && n.size() <= max; }

// The wrap must be exactly 28 + 32 = 60 bytes. remaining may be 0, which means locked, but never
// above maxRetries.
bool pinOk(const PinRecord& p) {
  return p.salt.size() == kPinSaltLen && p.verifier.size() == kPinVerifierLen &&
         p.tokenKeyWrap.size() == kPinWrapLen && p.iterations >= kMinPinIterations &&
         p.iterations <= kMaxPinIterations && p.maxRetries >= 1 && p.maxRetries <= kMaxPinRetries &&
         p.remaining <= p.maxRetries;
}

// The whole input is one RSA SubjectPublicKeyInfo of a size the token makes.
bool rsaPublicOk(const Bytes& spki) {
  // The size cap comes before parsing, so no oversized DER ever reaches OpenSSL.
  if (spki.empty() || spki.size() > kMaxRsaPublicLen) return false;
  const uint8_t* p = spki.data();
  EVP_PKEY* k = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  // d2i_PUBKEY advances p past what it parsed, so comparing p with the end rejects trailing bytes
  // after the structure. Only RSA keys of 1024 to 2048 bits pass.
  const bool ok = k && p == spki.data() + spki.size() && EVP_PKEY_is_a(k, "RSA") &&
                  EVP_PKEY_get_bits(k) >= static_cast<int>(kMinRsaBits) &&
                  EVP_PKEY_get_bits(k) <= static_cast<int>(kMaxRsaBits);
  EVP_PKEY_free(k);
  return ok;
}

bool keyOk(const KeyRecord& k) {
  // A slot without a key passes whatever its other fields hold.
  if (!k.present()) return true;
  if (!nameOk(k.kid, kMaxId)) return false;
  // SM2 sizes are fixed: a 64-byte public point and a 60-byte sealed key. RSA sealed data must
  // exceed the 28-byte IV and tag, and be at most 2076 bytes.
  if (k.type == KeyType::Sm2)
    return k.publicKey.size() == kSm2PublicLen && k.sealedPrivate.size() == kSm2SealedLen;
  return rsaPublicOk(k.publicKey) && k.sealedPrivate.size() > kAeadOverhead &&
         k.sealedPrivate.size() <= kMaxRsaSealedLen;
}

bool containerOk(const ContainerRecord& c) {
  return nameOk(c.name, kMaxContainerName) && keyOk(c.signKey) && keyOk(c.encKey) &&
         c.signCert.size() <= kMaxCertLen && c.encCert.size() <= kMaxCertLen;
}

bool fileOk(const FileRecord& f) {
  return nameOk(f.name, kMaxFileName) && validRights(f.readRights) && validRights(f.writeRights) &&
         f.data.size() <= kMaxFileSize;
}

bool appOk(const AppRecord& a) {
  if (!nameOk(a.name, kMaxAppName) || !nameOk(a.uid, kMaxId) || !validRights(a.createFileRights) ||
      !pinOk(a.adminPin) || !pinOk(a.userPin) || a.containers.size() > kMaxContainers ||
      a.files.size() > kMaxFiles)
    return false;
  // One set is reused with a clear in between, so containers and files are separate scopes, and a
  // file may share a container's name.
  std::set<std::string> names;
  for (const auto& c : a.containers)
    if (!containerOk(c) || !names.insert(c.name).second) return false;
  names.clear();
  for (const auto& f : a.files)
    if (!fileOk(f) || !names.insert(f.name).second) return false;
  return true;
}

}  // namespace

// An empty serial fails, while an empty label is allowed. The space total (32 MiB) is checked only
// after every record has passed.
bool withinLimits(const TokenData& t) {
  if (!nameOk(t.serial, kMaxSerial) || t.label.size() > kMaxLabel || t.apps.size() > kMaxApps)
    return false;
  std::set<std::string> names;
  for (const auto& a : t.apps)
    if (!appOk(a) || !names.insert(a.name).second) return false;
  return t.usedSpace() <= kTotalSpace;
}

}  // namespace softskf
