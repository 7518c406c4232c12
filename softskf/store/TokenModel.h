// In-memory image of one device's token file. Everything secret in it is
// already encrypted or hashed: PIN verifiers, token-key wraps and sealed
// private keys; public keys and certificates are in clear.
#pragma once

#include "softskf/util/Secure.h"

#include <cstdint>
#include <string>
#include <vector>

namespace softskf {

// One PIN (administrator or user). verifier and kek come from one PBKDF2 run;
// only the verifier is kept, the kek unwraps tokenKeyWrap.
struct PinRecord {
  Bytes salt;
  uint32_t iterations = 0;
  Bytes verifier;
  uint32_t maxRetries = 0;
  uint32_t remaining = 0;
  bool isDefault = true;
  Bytes tokenKeyWrap;  // iv || AES-256-GCM(kek, token key) || tag
};

enum class KeyType { None, Sm2, Rsa };

struct KeyRecord {
  KeyType type = KeyType::None;
  std::string kid;    // random id, changes whenever the key is replaced
  Bytes publicKey;    // SM2: X||Y (64 bytes); RSA: DER SubjectPublicKeyInfo
  Bytes sealedPrivate;  // iv || AES-256-GCM(token key, private key) || tag
  bool present() const { return type != KeyType::None; }
};

struct ContainerRecord {
  std::string name;
  KeyRecord signKey;
  KeyRecord encKey;
  Bytes signCert;  // DER X.509
  Bytes encCert;
};

struct FileRecord {
  std::string name;
  uint32_t readRights = 0;
  uint32_t writeRights = 0;
  Bytes data;  // size fixed at creation
};

struct AppRecord {
  std::string name;
  std::string uid;  // distinguishes a re-created application of the same name
  uint32_t createFileRights = 0;
  PinRecord adminPin;
  PinRecord userPin;
  std::vector<ContainerRecord> containers;
  std::vector<FileRecord> files;

  ContainerRecord* findContainer(const std::string& n);
  FileRecord* findFile(const std::string& n);
};

struct TokenData {
  std::string serial;
  std::string label;
  uint64_t generation = 0;  // bumped on every write
  std::vector<AppRecord> apps;

  AppRecord* findApp(const std::string& n);
  const AppRecord* findApp(const std::string& n) const;
  size_t usedSpace() const;
};

// Limits of the software token; reported in DEVINFO where the structure asks.
// A token file whose records break any of them is refused as corrupt
// (withinLimits), since the checksum only catches accidents, not edits.
constexpr size_t kMaxApps = 8;
constexpr size_t kMaxAppName = 32;
constexpr size_t kMaxContainerName = 64;
constexpr size_t kMaxFileName = 31;  // fits NUL-terminated in FILEATTRIBUTE
constexpr size_t kMaxLabel = 31;
constexpr size_t kMaxSerial = 31;
constexpr size_t kMaxContainers = 64;
constexpr size_t kMaxFiles = 64;
constexpr size_t kMaxFileSize = 4u << 20;
constexpr size_t kTotalSpace = 32u << 20;
constexpr size_t kMinPin = 6;
constexpr size_t kMaxPin = 64;
constexpr uint32_t kMaxPinRetries = 255;
constexpr size_t kMaxCertLen = 64u << 10;
constexpr size_t kMaxId = 64;  // application uid and key id (16 hex characters written)

// Sizes of the sealed and derived values the token writes.
constexpr size_t kAeadOverhead = 12 + 16;       // iv || ... || tag
constexpr size_t kTokenKeyLen = 32;
constexpr size_t kPinSaltLen = 16;
constexpr size_t kPinVerifierLen = 32;
constexpr size_t kPinWrapLen = kAeadOverhead + kTokenKeyLen;
constexpr uint32_t kMinPinIterations = 1000;     // 20 000 are written
constexpr uint32_t kMaxPinIterations = 1000000;  // bounds the time a PIN check holds the store lock
constexpr size_t kSm2PublicLen = 64;
constexpr size_t kSm2SealedLen = kAeadOverhead + 32;
constexpr size_t kMinRsaBits = 1024;
constexpr size_t kMaxRsaBits = 2048;
constexpr size_t kMaxRsaPublicLen = 512;                 // DER SubjectPublicKeyInfo
constexpr size_t kMaxRsaSealedLen = kAeadOverhead + 2048; // DER private key

// SECURE_NEVER_ACCOUNT, SECURE_ANYONE_ACCOUNT, or user and/or administrator.
bool validRights(uint32_t rights);

// Every limit above, names unique within their scope, one record per slot.
bool withinLimits(const TokenData& t);

}  // namespace softskf
