// Container entry points: containers, certificates, key generation and
// import, public-key export. Changes go through Store::update with the
// application's uid, so an application re-created under the same name is
// never written through an old handle.
#include "device/skf/SkfApi.h"
#include "softskf/crypto/Keys.h"
#include "softskf/lib/Guard.h"
#include "softskf/lib/Sessions.h"
#include "softskf/token/TokenOps.h"

#include <openssl/x509.h>

#include <cstring>

using namespace softskf;

namespace {

// Tests the user flag under the session mutex. When keyCopy is given, the token key is copied
// under the same lock, so the flag and the key come from one login state.
bool loggedIn(AppSession& s, SecureBytes* keyCopy = nullptr) {
  std::lock_guard<std::mutex> g(s.m);
  if (!s.user) return false;
  if (keyCopy) *keyCopy = s.tokenKey;
  return true;
}

// Runs fn on the container's record inside a store write.
ULONG updateContainer(const ContainerSession& c,
                      const std::function<ULONG(AppRecord&, ContainerRecord&)>& fn) {
  const AppSession& app = *c.app;
  return app.dev->store().update(app.dev->serial, [&](TokenData& t, bool& write) -> ULONG {
    AppRecord* a = t.findApp(app.name);
    // The uid check rejects an application that was deleted and re-created under the same name
    // after this handle was opened.
    if (!a || a->uid != app.uid) return SAR_APPLICATION_NOT_EXISTS;
    ContainerRecord* rec = a->findContainer(c.name);
    // The container was deleted after this handle was opened.
    if (!rec) return SAR_INVALIDHANDLEERR;
    ULONG rc = fn(*a, *rec);
    // A write is requested only when fn returns SAR_OK, so a failing fn does not ask for its
    // partial changes to be stored.
    write = rc == SAR_OK;
    return rc;
  });
}

// The container session holds the application session, and its handle is registered under hApp.
ULONG openContainer(const AppRef& a, HANDLE hApp, const std::string& name, HCONTAINER* out) {
  auto c = std::make_shared<ContainerSession>();
  c->app = a.app;
  c->name = name;
  HANDLE h = HandleTable::instance().add(Kind::Container, c, hApp);
  if (!h) return SAR_MEMORYERR;
  *out = h;
  return SAR_OK;
}

// Accepts only a buffer that is exactly one DER certificate. d2i_X509 advances q past what it
// parsed, so any trailing bytes fail the end check.
bool validCert(const BYTE* p, ULONG n) {
  const unsigned char* q = p;
  X509Ptr x(d2i_X509(nullptr, &q, static_cast<long>(n)));
  return x && q == p + n;
}

// Each coordinate is right-aligned in its 64-byte field, with the first 32 bytes zero. xy must
// hold 64 bytes, X then Y.
void sm2Blob(const Bytes& xy, ECCPUBLICKEYBLOB& b) {
  std::memset(&b, 0, sizeof b);
  b.BitLen = 256;
  std::memcpy(b.XCoordinate + 32, xy.data(), 32);
  std::memcpy(b.YCoordinate + 32, xy.data() + 32, 32);
}

// A new signing key replaces what no longer matches it.
void resetForNewSignKey(ContainerRecord& c, KeyType t) {
  // The old signing certificate always goes. The encryption key and certificate are kept only when
  // both stored keys already have type t. For example, an SM2 container getting a new SM2 key
  // keeps its encryption pair, while an RSA one getting SM2 loses it.
  c.signCert.clear();
  if (c.signKey.type != t || c.encKey.type != t) {
    c.encKey = KeyRecord{};
    c.encCert.clear();
  }
}
}  // namespace

extern "C" {

SKF_DEVAPI ULONG SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                     HCONTAINER* phContainer) {
  return guarded([&]() -> ULONG {
    AppRef a;
    ULONG rc = resolveApp(hApplication, a);
    if (rc != SAR_OK) return rc;
    std::string name;
    if (!szContainerName || !phContainer) return SAR_INVALIDPARAMERR;
    if (!readName(szContainerName, kMaxContainerName, name)) return SAR_NAMELENERR;
    // Login is tested before the store write. Only the user flag of this session counts.
    if (!loggedIn(*a.app)) return SAR_USER_NOT_LOGGED_IN;
    rc = a.app->dev->store().update(a.app->dev->serial, [&](TokenData& t, bool& write) -> ULONG {
      AppRecord* rec = t.findApp(a.app->name);
      if (!rec || rec->uid != a.app->uid) return SAR_APPLICATION_NOT_EXISTS;
      // A duplicate container name gives the generic SAR_FAIL.
      if (rec->findContainer(name)) return SAR_FAIL;
      if (rec->containers.size() >= kMaxContainers) return SAR_REACH_MAX_CONTAINER_COUNT;
      rec->containers.push_back(ContainerRecord{});
      rec->containers.back().name = name;
      write = true;
      return SAR_OK;
    });
    if (rc != SAR_OK) return rc;
    return openContainer(a, hApplication, name, phContainer);
  });
}

SKF_DEVAPI ULONG SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
  return guarded([&]() -> ULONG {
    AppRef a;
    ULONG rc = resolveApp(hApplication, a);
    if (rc != SAR_OK) return rc;
    std::string name;
    if (!szContainerName) return SAR_INVALIDPARAMERR;
    if (!readName(szContainerName, kMaxContainerName, name)) return SAR_NAMELENERR;
    if (!loggedIn(*a.app)) return SAR_USER_NOT_LOGGED_IN;
    return a.app->dev->store().update(a.app->dev->serial, [&](TokenData& t, bool& write) -> ULONG {
      AppRecord* rec = t.findApp(a.app->name);
      if (!rec || rec->uid != a.app->uid) return SAR_APPLICATION_NOT_EXISTS;
      for (auto it = rec->containers.begin(); it != rec->containers.end(); ++it)
        if (it->name == name) {
          rec->containers.erase(it);
          write = true;
          return SAR_OK;
        }
      return SAR_FAIL;
    });
  });
}

SKF_DEVAPI ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                   HCONTAINER* phContainer) {
  return guarded([&]() -> ULONG {
    AppRef a;
    ULONG rc = resolveApp(hApplication, a);
    if (rc != SAR_OK) return rc;
    std::string name;
    if (!szContainerName || !phContainer) return SAR_INVALIDPARAMERR;
    if (!readName(szContainerName, kMaxContainerName, name)) return SAR_NAMELENERR;
    // The search uses the record resolved with the handle. Opening a container needs no login.
    for (const auto& c : a.rec->containers)
      if (c.name == name) return openContainer(a, hApplication, name, phContainer);
    return SAR_FAIL;
  });
}

SKF_DEVAPI ULONG SKF_CloseContainer(HCONTAINER hContainer) {
  return guarded([&]() -> ULONG {
    return HandleTable::instance().close(hContainer, Kind::Container) ? SAR_OK
                                                                       : SAR_INVALIDHANDLEERR;
  });
}

SKF_DEVAPI ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                   ULONG* pulSize) {
  return guarded([&]() -> ULONG {
    AppRef a;
    ULONG rc = resolveApp(hApplication, a);
    if (rc != SAR_OK) return rc;
    std::vector<std::string> names;
    for (const auto& c : a.rec->containers) names.push_back(c.name);
    return writeNameList(names, szContainerName, pulSize);
  });
}

SKF_DEVAPI ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) {
  return guarded([&]() -> ULONG {
    CntRef c;
    ULONG rc = resolveContainer(hContainer, c);
    if (rc != SAR_OK) return rc;
    if (!pulContainerType) return SAR_INVALIDPARAMERR;
    // The signing key decides the type when it is present, otherwise the encryption key does. Any
    // other key type maps to CONTAINER_TYPE_EMPTY.
    KeyType t = c.rec->signKey.present() ? c.rec->signKey.type : c.rec->encKey.type;
    *pulContainerType = t == KeyType::Sm2   ? CONTAINER_TYPE_ECC
                        : t == KeyType::Rsa ? CONTAINER_TYPE_RSA
                                            : CONTAINER_TYPE_EMPTY;
    return SAR_OK;
  });
}

SKF_DEVAPI ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                       ULONG ulCertLen) {
  return guarded([&]() -> ULONG {
    CntRef c;
    ULONG rc = resolveContainer(hContainer, c);
    if (rc != SAR_OK) return rc;
    if (!pbCert || ulCertLen == 0) return SAR_INVALIDPARAMERR;
    if (ulCertLen > kMaxCertLen) return SAR_INDATALENERR;
    // The certificate is parsed before the login check, so malformed input gives SAR_INDATAERR
    // even when the caller is not logged in.
    if (!validCert(pbCert, ulCertLen)) return SAR_INDATAERR;
    if (!loggedIn(*c.cnt->app)) return SAR_USER_NOT_LOGGED_IN;
    Bytes der(pbCert, pbCert + ulCertLen);
    return updateContainer(*c.cnt, [&](AppRecord&, ContainerRecord& rec) -> ULONG {
      (bSignFlag ? rec.signCert : rec.encCert) = der;
      return SAR_OK;
    });
  });
}

SKF_DEVAPI ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                       ULONG* pulCertLen) {
  return guarded([&]() -> ULONG {
    CntRef c;
    ULONG rc = resolveContainer(hContainer, c);
    if (rc != SAR_OK) return rc;
    if (!pulCertLen) return SAR_INVALIDPARAMERR;
    const Bytes& der = bSignFlag ? c.rec->signCert : c.rec->encCert;
    // *pulCertLen is left alone here: callers scan containers with one
    // length variable and expect it intact after a miss.
    if (der.empty()) return SAR_CERTNOTFOUNDERR;
    return writeBytes(der.data(), der.size(), pbCert, pulCertLen);
  });
}

SKF_DEVAPI ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob) {
  return guarded([&]() -> ULONG {
    CntRef c;
    ULONG rc = resolveContainer(hContainer, c);
    if (rc != SAR_OK) return rc;
    if (!pBlob) return SAR_INVALIDPARAMERR;
    if (ulAlgId != SGD_SM2_1) return SAR_NOTSUPPORTYETERR;
    SecureBytes key;
    // The token key is copied here, under the session lock. It seals the new private key inside
    // the store write below.
    if (!loggedIn(*c.cnt->app, &key)) return SAR_USER_NOT_LOGGED_IN;
    PkeyPtr k = sm2Generate();
    Bytes xy;
    if (!k || !sm2PublicOf(k.get(), xy)) return SAR_FAIL;
    rc = updateContainer(*c.cnt, [&](AppRecord& app, ContainerRecord& rec) -> ULONG {
      // Inside the update, the reset and the store of the new key go into one write of the record.
      resetForNewSignKey(rec, KeyType::Sm2);
      return storeKey(rec, app, true, KeyType::Sm2, k.get(), key);
    });
    if (rc != SAR_OK) return rc;
    // The blob is filled only after the store has accepted the key, so pBlob is untouched on
    // failure.
    sm2Blob(xy, *pBlob);
    return SAR_OK;
  });
}

SKF_DEVAPI ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob) {
  return guarded([&]() -> ULONG {
    CntRef c;
    ULONG rc = resolveContainer(hContainer, c);
    if (rc != SAR_OK) return rc;
    if (!pBlob) return SAR_INVALIDPARAMERR;
    // Only 1024-bit and 2048-bit moduli are accepted.
    if (ulBitsLen != 1024 && ulBitsLen != 2048) return SAR_MODULUSLENERR;
    SecureBytes key;
    if (!loggedIn(*c.cnt->app, &key)) return SAR_USER_NOT_LOGGED_IN;
    PkeyPtr k = rsaGenerate(ulBitsLen);
    RSAPUBLICKEYBLOB blob;
    if (!k || !rsaPublicBlob(k.get(), blob)) return SAR_GENRSAKEYERR;
    rc = updateContainer(*c.cnt, [&](AppRecord& app, ContainerRecord& rec) -> ULONG {
      resetForNewSignKey(rec, KeyType::Rsa);
      return storeKey(rec, app, true, KeyType::Rsa, k.get(), key);
    });
    if (rc != SAR_OK) return rc;
    *pBlob = blob;
    return SAR_OK;
  });
}

SKF_DEVAPI ULONG SKF_ImportECCKeyPair(HCONTAINER hContainer, ENVELOPEDKEYBLOB* pEnvelopedKeyBlob) {
  return guarded([&]() -> ULONG {
    CntRef c;
    ULONG rc = resolveContainer(hContainer, c);
    if (rc != SAR_OK) return rc;
    const ENVELOPEDKEYBLOB* env = pEnvelopedKeyBlob;
    if (!env) return SAR_INVALIDPARAMERR;
    if (env->ulSymmAlgID != SGD_SM4_ECB) return SAR_NOTSUPPORTYETERR;
    if (env->ulBits != 256 || env->PubKey.BitLen != 256) return SAR_INDATAERR;
    // The session key is an SM4 key: its ciphertext is 16 bytes. Nothing else
    // is accepted, so the variable tail is never read beyond those bytes.
    if (env->ECCCipherBlob.CipherLen != 16) return SAR_INDATALENERR;
    SharedPkey signKey;
    // The envelope is opened with the container's existing signing key. The imported pair goes
    // into the encryption slot.
    rc = userKey(c, true, signKey);
    if (rc != SAR_OK) return rc;
    if (c.rec->signKey.type != KeyType::Sm2) return SAR_KEYINFOTYPEERR;
    SecureBytes session, priv;
    const ECCCIPHERBLOB& cb = env->ECCCipherBlob;
    // C1 coordinates are read from the right halves of the 64-byte fields, the same layout sm2Blob
    // writes.
    if (!sm2Decrypt(signKey.get(), cb.XCoordinate + 32, cb.YCoordinate + 32, cb.HASH, cb.Cipher,
                    16, session) ||
        session.size() != 16)
      return SAR_INDATAERR;
    // The private key is d right-aligned in 64 bytes, encrypted as a whole;
    // some issuers encrypt only the 32 value bytes and leave the first 32 zero.
    static const uint8_t zeros[32] = {0};
    // An all-zero first half selects the short form: only the last 32 bytes are decrypted, and d
    // is the whole plaintext. Otherwise all 64 bytes are decrypted and d is the second half.
    bool shortForm = std::memcmp(env->cbEncryptedPriKey, zeros, 32) == 0;
    const uint8_t* ct = shortForm ? env->cbEncryptedPriKey + 32 : env->cbEncryptedPriKey;
    if (!sm4EcbDecrypt(session.data(), ct, shortForm ? 32 : 64, priv)) return SAR_INDATAERR;
    const uint8_t* d = priv.data() + (shortForm ? 0 : 32);
    // In the long form the decrypted first half must be zero, because d must fit in 32 bytes.
    if (!shortForm && std::memcmp(priv.data(), zeros, 32) != 0) return SAR_INDATAERR;
    Bytes xy, claimed(64);
    std::memcpy(claimed.data(), env->PubKey.XCoordinate + 32, 32);
    std::memcpy(claimed.data() + 32, env->PubKey.YCoordinate + 32, 32);
    // The public key computed from d must equal the one in the envelope. A wrong session key or
    // damaged ciphertext fails here.
    if (!sm2PublicFromScalar(d, xy) || xy != claimed) return SAR_INDATAERR;
    SecureBytes key;
    // The token key copy is taken just before sealing. This needs the same user login the earlier
    // steps relied on.
    if (!loggedIn(*c.cnt->app, &key)) return SAR_USER_NOT_LOGGED_IN;
    PkeyPtr k = keyFromStorage(KeyType::Sm2, SecureBytes(d, 32), xy);
    if (!k) return SAR_INDATAERR;
    return updateContainer(*c.cnt, [&](AppRecord& app, ContainerRecord& rec) -> ULONG {
      // false selects the encryption slot. The signing key and both certificates stay as they
      // were.
      return storeKey(rec, app, false, KeyType::Sm2, k.get(), key);
    });
  });
}

SKF_DEVAPI ULONG SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey,
                                      ULONG ulWrappedKeyLen, BYTE* pbEncryptedData,
                                      ULONG ulEncryptedDataLen) {
  return guarded([&]() -> ULONG {
    CntRef c;
    ULONG rc = resolveContainer(hContainer, c);
    if (rc != SAR_OK) return rc;
    if (!pbWrappedKey || !pbEncryptedData || ulWrappedKeyLen == 0) return SAR_INVALIDPARAMERR;
    if (ulSymAlgId != SGD_SM4_ECB) return SAR_NOTSUPPORTYETERR;
    const size_t blobLen = sizeof(RSAPRIVATEKEYBLOB);
    // The encrypted data must be a multiple of 16 bytes and lie between sizeof(RSAPRIVATEKEYBLOB)
    // and 32 bytes more, which leaves room for block padding after the blob.
    if (ulEncryptedDataLen < blobLen || ulEncryptedDataLen % 16 || ulEncryptedDataLen > blobLen + 32)
      return SAR_INDATALENERR;
    SharedPkey signKey;
    rc = userKey(c, true, signKey);
    if (rc != SAR_OK) return rc;
    if (c.rec->signKey.type != KeyType::Rsa) return SAR_KEYINFOTYPEERR;
    // The wrapped session key must be exactly one modulus long, for example 256 bytes for a
    // 2048-bit signing key.
    if (ulWrappedKeyLen != rsaModulusBytes(signKey.get())) return SAR_INDATALENERR;
    SecureBytes session, plain;
    if (!rsaDecrypt(signKey.get(), pbWrappedKey, ulWrappedKeyLen, session) || session.size() != 16)
      return SAR_RSADECERR;
    if (!sm4EcbDecrypt(session.data(), pbEncryptedData, ulEncryptedDataLen, plain))
      return SAR_INDATAERR;
    // Only the first sizeof(RSAPRIVATEKEYBLOB) plaintext bytes are used, and any bytes after them
    // are ignored.
    SecureBytes blobBytes(plain.data(), blobLen);
    RSAPRIVATEKEYBLOB blob;
    std::memcpy(&blob, blobBytes.data(), blobLen);
    PkeyPtr k = rsaFromPrivateBlob(blob);
    // The stack copy holds the private key in clear. It is cleansed once the EVP key is built,
    // before any return.
    OPENSSL_cleanse(&blob, sizeof blob);
    if (!k) return SAR_INDATAERR;
    SecureBytes key;
    if (!loggedIn(*c.cnt->app, &key)) return SAR_USER_NOT_LOGGED_IN;
    return updateContainer(*c.cnt, [&](AppRecord& app, ContainerRecord& rec) -> ULONG {
      return storeKey(rec, app, false, KeyType::Rsa, k.get(), key);
    });
  });
}

SKF_DEVAPI ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                     ULONG* pulBlobLen) {
  return guarded([&]() -> ULONG {
    CntRef c;
    ULONG rc = resolveContainer(hContainer, c);
    if (rc != SAR_OK) return rc;
    if (!pulBlobLen) return SAR_INVALIDPARAMERR;
    // bSignFlag picks the slot. An empty slot is neither SM2 nor RSA and ends in
    // SAR_KEYNOTFOUNDERR.
    const KeyRecord& k = bSignFlag ? c.rec->signKey : c.rec->encKey;
    if (k.type == KeyType::Sm2) {
      ECCPUBLICKEYBLOB b;
      sm2Blob(k.publicKey, b);
      return writeBytes(reinterpret_cast<const uint8_t*>(&b), sizeof b, pbBlob, pulBlobLen);
    }
    if (k.type == KeyType::Rsa) {
      // RSA public keys are stored as SubjectPublicKeyInfo DER and converted back to the blob
      // format on each export.
      PkeyPtr pub = rsaFromPublic(k.publicKey);
      RSAPUBLICKEYBLOB b;
      if (!pub || !rsaPublicBlob(pub.get(), b)) return SAR_FAIL;
      return writeBytes(reinterpret_cast<const uint8_t*>(&b), sizeof b, pbBlob, pulBlobLen);
    }
    return SAR_KEYNOTFOUNDERR;
  });
}

}  // extern "C"
