/*
 * Carries out the admin CLI's provisioning steps directly against a Store: creating a device with
 * one application, generating or importing keys into a container's signing or encryption slot,
 * storing certificates and application files, and building a whole test token. Key and certificate
 * operations first resolve the application and verify the user PIN through unlock, which yields
 * the token key that storeKey seals private keys with. Each writer changes the TokenData inside
 * Store::update and sets the write flag only when its change succeeded. makeTestToken chains
 * initDevice, generateKey, issueCert, importCert and writePem once per requested slot.
 */
#include "softskf/cli/Provision.h"

#include "device/skf/SkfTypes.h"
#include "softskf/crypto/Keys.h"
#include "softskf/crypto/PinVault.h"
#include "softskf/token/TokenOps.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <map>

namespace softskf::cli {
namespace {

using BioPtr = std::unique_ptr<BIO, OsslDeleter<BIO, BIO_free_all>>;

// Returns an empty string when the device loads, has at least one application and the named one
// exists. When app is empty it is filled in with the first application's name, so callers get the
// resolved name back through the reference.
std::string resolveApp(const Store& st, const std::string& serial, std::string& app) {
  TokenSnapshot snap;
  uint32_t rc = st.load(serial, snap);
  if (rc != SAR_OK) return "device '" + serial + "' not found: " + sarText(rc);
  if (snap->apps.empty()) return "device '" + serial + "' has no application";
  if (app.empty()) app = snap->apps.front().name;
  if (!snap->findApp(app)) return "application '" + app + "' not found on '" + serial + "'";
  return "";
}

// Resolves the application from t and verifies t.pin, filling app and the unwrapped token key. A
// wrong PIN reports the remaining tries that verifyPin returned, for example "wrong user PIN (5
// tries left)".
std::string unlock(const Store& st, const Target& t, std::string& app, SecureBytes& key) {
  app = t.app;
  std::string err = resolveApp(st, t.serial, app);
  if (!err.empty()) return err;
  uint32_t remaining = 0;
  uint32_t rc = verifyPin(st, t.serial, app, "", false, t.pin, remaining, key);
  if (rc == SAR_PIN_INCORRECT)
    return "wrong user PIN (" + std::to_string(remaining) + " tries left)";
  if (rc != SAR_OK) return "cannot unlock the application: " + sarText(rc);
  return "";
}

// EC keys whose group parameter reads "SM2" are treated as SM2 as well as keys already typed SM2.
// Any other algorithm maps to None, which importKey rejects.
KeyType typeOf(EVP_PKEY* k) {
  if (EVP_PKEY_is_a(k, "SM2")) return KeyType::Sm2;
  if (EVP_PKEY_is_a(k, "RSA")) return KeyType::Rsa;
  if (EVP_PKEY_is_a(k, "EC")) {
    char group[64] = {0};
    size_t len = 0;
    if (EVP_PKEY_get_utf8_string_param(k, "group", group, sizeof group, &len) == 1 &&
        std::string(group) == "SM2")
      return KeyType::Sm2;
  }
  return KeyType::None;
}

// Normalises an EC key on the SM2 curve to an EVP_PKEY of type SM2.
PkeyPtr asTokenKey(EVP_PKEY* k, KeyType t) {
  // An SM2 key is rebuilt from its own scalar and public point through keyFromStorage, so even an
  // EC-typed key on the SM2 curve comes back as an SM2-typed EVP_PKEY.
  if (t == KeyType::Sm2) {
    Bytes xy;
    SecureBytes d;
    if (!sm2PublicOf(k, xy) || !privateEncoding(KeyType::Sm2, k, d)) return nullptr;
    return keyFromStorage(KeyType::Sm2, d, xy);
  }
  // The caller keeps its own reference to k, so the count is raised before a second owning PkeyPtr
  // wraps it.
  EVP_PKEY_up_ref(k);
  return PkeyPtr(k);
}

std::string storeInSlot(const Store& st, const Target& t, const std::string& app,
                        const SecureBytes& key, KeyType type, EVP_PKEY* k) {
  // The container is created when missing, up to kMaxContainers. Writing the signing slot drops
  // the old signing certificate and, when the encryption key has another type, the encryption key
  // and certificate too; writing the encryption slot instead fails with SAR_KEYINFOTYPEERR when a
  // signing key of another type is present. This keeps both keys of a container the same type.
  uint32_t rc = st.update(t.serial, [&](TokenData& td, bool& write) -> uint32_t {
    AppRecord* a = td.findApp(app);
    if (!a) return SAR_APPLICATION_NOT_EXISTS;
    ContainerRecord* c = a->findContainer(t.container);
    if (!c) {
      if (a->containers.size() >= kMaxContainers) return SAR_REACH_MAX_CONTAINER_COUNT;
      a->containers.push_back(ContainerRecord{});
      c = &a->containers.back();
      c->name = t.container;
    }
    if (!t.enc) {
      c->signCert.clear();
      if (c->encKey.present() && c->encKey.type != type) {
        c->encKey = KeyRecord{};
        c->encCert.clear();
      }
    } else {
      if (c->signKey.present() && c->signKey.type != type) return SAR_KEYINFOTYPEERR;
      c->encCert.clear();
    }
    // The second argument selects the signing slot; write is set only when storeKey succeeds, so a
    // failed store leaves the write flag false.
    uint32_t stored = storeKey(*c, *a, !t.enc, type, k, key);
    write = stored == SAR_OK;
    return stored;
  });
  return rc == SAR_OK ? "" : "cannot store the key: " + sarText(rc);
}

// Only unencrypted PEM is read, since no password callback is passed; an unopenable file or
// unparsable content gives a null pointer.
PkeyPtr readKeyFile(const std::string& path) {
  BioPtr b(BIO_new_file(path.c_str(), "r"));
  return PkeyPtr(b ? PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr) : nullptr);
}

X509Ptr readCertFile(const std::string& path) {
  BioPtr b(BIO_new_file(path.c_str(), "r"));
  return X509Ptr(b ? PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The issuer certificate in the context lets authority-key-identifier read the issuer's subject
// key identifier; with no database, only literal values in the extension string work.
bool addExt(X509* x, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!e) return false;
  bool ok = X509_add_ext(x, e, -1) == 1;
  X509_EXTENSION_free(e);
  return ok;
}

// Signs with SM3 and the default SM2 id for SM2 keys, SHA-256 otherwise.
bool signCert(X509* x, EVP_PKEY* signer) {
  // For SM2 the key is first normalised to the SM2 type and a PKEY context carrying the 16-byte id
  // is attached to the digest context, so X509_sign_ctx uses SM3 with that id.
  MdCtxPtr mctx(EVP_MD_CTX_new());
  if (!mctx) return false;
  if (typeOf(signer) == KeyType::Sm2) {
    PkeyPtr k = asTokenKey(signer, KeyType::Sm2);
    if (!k) return false;
    PkeyCtxPtr pctx(EVP_PKEY_CTX_new_from_pkey(nullptr, k.get(), nullptr));
    static const char id[] = "1234567812345678";
    if (!pctx || EVP_PKEY_CTX_set1_id(pctx.get(), id, 16) != 1) return false;
    EVP_MD_CTX_set_pkey_ctx(mctx.get(), pctx.get());
    bool ok = EVP_DigestSignInit(mctx.get(), nullptr, EVP_sm3(), nullptr, k.get()) == 1 &&
              X509_sign_ctx(x, mctx.get()) > 0;
    // The PKEY context belongs to pctx, so it is detached before mctx is freed to avoid freeing it
    // twice.
    EVP_MD_CTX_set_pkey_ctx(mctx.get(), nullptr);
    return ok;
  }
  return EVP_DigestSignInit(mctx.get(), nullptr, EVP_sha256(), nullptr, signer) == 1 &&
         X509_sign_ctx(x, mctx.get()) > 0;
}

std::string issueCert(EVP_PKEY* subjectPub, const std::string& cn, bool enc, EVP_PKEY* caKey,
                      X509* caCert, int days, Bytes& der) {
  X509Ptr x(X509_new());
  if (!x) return "out of memory";
  // Sixteen random bytes with the top bit cleared give a positive serial that DER encodes in at
  // most 16 content bytes, without the leading zero a set top bit would add.
  uint8_t serial[16];
  randomBytes(serial, sizeof serial);
  serial[0] &= 0x7f;
  BnPtr sn(BN_bin2bn(serial, sizeof serial, nullptr));
  ASN1_INTEGER* asn = sn ? BN_to_ASN1_INTEGER(sn.get(), nullptr) : nullptr;
  X509_NAME* name = X509_get_subject_name(x.get());
  // Version value 2 means X.509 v3. notBefore is set one hour (3600 s) in the past and notAfter
  // days from now. With no CA certificate the issuer name is the subject name, making the
  // certificate self-issued.
  bool ok = asn && X509_set_version(x.get(), 2) == 1 && X509_set_serialNumber(x.get(), asn) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600) &&
            X509_time_adj_ex(X509_getm_notAfter(x.get()), days, 0, nullptr) &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                                       0) == 1 &&
            X509_set_pubkey(x.get(), subjectPub) == 1 &&
            X509_set_issuer_name(x.get(), caCert ? X509_get_subject_name(caCert) : name) == 1;
  ASN1_INTEGER_free(asn);
  X509* issuer = caCert ? caCert : x.get();
  // The subject key identifier is added before the authority key identifier: for a self-signed
  // certificate the issuer is x itself, and "keyid:always" fails unless x already carries a
  // subject key identifier. The key usage follows the slot, encipherment and key agreement for
  // encryption, signature and non-repudiation for signing.
  ok = ok && addExt(x.get(), issuer, NID_basic_constraints, "critical,CA:FALSE") &&
       addExt(x.get(), issuer, NID_key_usage,
              enc ? "critical,keyEncipherment,dataEncipherment,keyAgreement"
                  : "critical,digitalSignature,nonRepudiation") &&
       addExt(x.get(), issuer, NID_subject_key_identifier, "hash") &&
       addExt(x.get(), issuer, NID_authority_key_identifier, "keyid:always");
  if (!ok || !signCert(x.get(), caKey)) return "cannot build the certificate";
  // The first call only measures the DER length; the second writes into der, whose size that
  // length fixed.
  int len = i2d_X509(x.get(), nullptr);
  if (len <= 0) return "cannot encode the certificate";
  der.assign(static_cast<size_t>(len), 0);
  uint8_t* p = der.data();
  i2d_X509(x.get(), &p);
  return "";
}

std::string writePem(const std::string& path, const Bytes& der) {
  // An empty path means no PEM copy was requested and counts as success.
  if (path.empty()) return "";
  const uint8_t* p = der.data();
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  BioPtr b(BIO_new_file(path.c_str(), "w"));
  if (!x || !b || PEM_write_bio_X509(b.get(), x.get()) != 1) return "cannot write " + path;
  return "";
}

}  // namespace

std::string sarText(uint32_t code) {
  // Known codes render as their text followed by the hex code; unknown ones as "error" plus the
  // code, so 0x1234 gives "error 0x00001234". Eight hex digits plus "0x" and the terminator fit in
  // the 16-byte buffer.
  static const std::map<uint32_t, const char*> names = {
      {SAR_OK, "ok"},
      {SAR_FAIL, "failed"},
      {SAR_INVALIDPARAMERR, "invalid parameter"},
      {SAR_NAMELENERR, "name empty or too long"},
      {SAR_FILEERR, "store file unreadable or corrupt"},
      {SAR_WRITEFILEERR, "cannot write the store"},
      {SAR_DEVICE_REMOVED, "no such device"},
      {SAR_PIN_INCORRECT, "wrong PIN"},
      {SAR_PIN_LOCKED, "PIN locked"},
      {SAR_PIN_LEN_RANGE, "PIN length must be 6 to 64 characters"},
      {SAR_APPLICATION_EXISTS, "application exists"},
      {SAR_APPLICATION_NOT_EXISTS, "application not found"},
      {SAR_FILE_ALREADY_EXIST, "already exists"},
      {SAR_NO_ROOM, "no room left"},
      {SAR_KEYINFOTYPEERR, "key type does not match the container"},
      {SAR_REACH_MAX_CONTAINER_COUNT, "too many containers"},
      {SAR_USER_NOT_LOGGED_IN, "not logged in"},
  };
  auto it = names.find(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  return it == names.end() ? std::string("error ") + hex : std::string(it->second) + " (" + hex + ")";
}

std::string initDevice(const Store& st, const InitOptions& o) {
  if (!Store::validSerial(o.serial))
    return "invalid serial '" + o.serial + "' (1-31 of A-Z a-z 0-9 . _ -, not starting with '.')";
  if (o.label.size() > kMaxLabel) return "label longer than 31 bytes";
  // A label left empty defaults to the serial. Admin and user PINs get the same retry count. The
  // create call can still report that the device exists, which is mapped to the same message as
  // this early check.
  if (st.exists(o.serial)) return "device '" + o.serial + "' already exists";
  TokenData t;
  t.serial = o.serial;
  t.label = o.label.empty() ? o.serial : o.label;
  AppRecord app;
  uint32_t rc = makeApp(o.app, o.adminPin, o.retries, o.userPin, o.retries,
                        SECURE_ANYONE_ACCOUNT, app);
  if (rc != SAR_OK) return "cannot create the application: " + sarText(rc);
  t.apps.push_back(std::move(app));
  rc = st.create(t);
  if (rc == SAR_FILE_ALREADY_EXIST) return "device '" + o.serial + "' already exists";
  if (rc != SAR_OK) return "cannot create the device: " + sarText(rc);
  return "";
}

std::string generateKey(const Store& st, const Target& t, const std::string& type, PkeyPtr& pubOut) {
  if (t.container.empty() || t.container.size() > kMaxContainerName)
    return "container name must be 1 to 64 bytes";
  // Any type other than "sm2" yields RSA, and any other than "rsa1024" yields 2048 bits, so "rsa"
  // means RSA-2048. Unknown names are rejected on the next line before either value is used.
  KeyType kt = type == "sm2" ? KeyType::Sm2 : KeyType::Rsa;
  unsigned bits = type == "rsa1024" ? 1024 : 2048;
  if (type != "sm2" && type != "rsa1024" && type != "rsa2048" && type != "rsa")
    return "key type must be sm2, rsa1024 or rsa2048";
  std::string app;
  SecureBytes key;
  // The PIN is verified before generation, so a wrong PIN costs no key generation, and pubOut is
  // filled only after the key is stored.
  std::string err = unlock(st, t, app, key);
  if (!err.empty()) return err;
  PkeyPtr k = kt == KeyType::Sm2 ? sm2Generate() : rsaGenerate(bits);
  if (!k) return "key generation failed";
  err = storeInSlot(st, t, app, key, kt, k.get());
  if (!err.empty()) return err;
  pubOut = std::move(k);
  return "";
}

std::string importKey(const Store& st, const Target& t, EVP_PKEY* k) {
  // Type, RSA size and convertibility are checked before unlock, so a rejected key does not spend
  // a PIN attempt. For example a 4096-bit RSA key fails here with the retry counter untouched.
  KeyType kt = typeOf(k);
  if (kt == KeyType::None) return "only SM2 and RSA keys can be imported";
  if (kt == KeyType::Rsa && (EVP_PKEY_get_bits(k) > 2048 || EVP_PKEY_get_bits(k) < 1024))
    return "RSA keys must have 1024 to 2048 bits";
  PkeyPtr tk = asTokenKey(k, kt);
  if (!tk) return "cannot read the key";
  std::string app;
  SecureBytes key;
  std::string err = unlock(st, t, app, key);
  if (!err.empty()) return err;
  return storeInSlot(st, t, app, key, kt, tk.get());
}

std::string importCert(const Store& st, const Target& t, const Bytes& der) {
  const uint8_t* p = der.data();
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // The decoder must consume the whole buffer; DER followed by trailing bytes is rejected.
  if (!x || p != der.data() + der.size()) return "not a DER or PEM X.509 certificate";
  std::string app;
  SecureBytes key;
  std::string err = unlock(st, t, app, key);
  if (!err.empty()) return err;
  // The container must already hold a slot, since no container is created here; its absence
  // surfaces as SAR_INVALIDPARAMERR, which is turned into the container-not-found message below.
  uint32_t rc = st.update(t.serial, [&](TokenData& td, bool& write) -> uint32_t {
    AppRecord* a = td.findApp(app);
    ContainerRecord* c = a ? a->findContainer(t.container) : nullptr;
    if (!c) return SAR_INVALIDPARAMERR;
    (t.enc ? c->encCert : c->signCert) = der;
    write = true;
    return SAR_OK;
  });
  if (rc == SAR_INVALIDPARAMERR) return "container '" + t.container + "' not found";
  return rc == SAR_OK ? "" : "cannot store the certificate: " + sarText(rc);
}

std::string writeFile(const Store& st, const std::string& serial, const std::string& appIn,
                      const std::string& name, const Bytes& data, uint32_t readRights,
                      uint32_t writeRights) {
  // Unlike the key operations, no PIN is verified; only the application has to exist. An existing
  // file of the same name is overwritten, rights included.
  if (name.empty() || name.size() > kMaxFileName) return "file name must be 1 to 31 bytes";
  if (data.size() > kMaxFileSize) return "file larger than 4 MiB";
  if (!validRights(readRights) || !validRights(writeRights)) return "invalid access rights";
  std::string app = appIn;
  std::string err = resolveApp(st, serial, app);
  if (!err.empty()) return err;
  uint32_t rc = st.update(serial, [&](TokenData& td, bool& write) -> uint32_t {
    AppRecord* a = td.findApp(app);
    if (!a) return SAR_APPLICATION_NOT_EXISTS;
    FileRecord* f = a->findFile(name);
    if (!f) {
      if (a->files.size() >= kMaxFiles) return SAR_NO_ROOM;
      a->files.push_back(FileRecord{});
      f = &a->files.back();
      f->name = name;
    }
    f->readRights = readRights;
    f->writeRights = writeRights;
    f->data = data;
    // The space check runs after the record was changed, so it counts the new data; on overflow
    // write stays false and the update returns SAR_NO_ROOM.
    if (td.usedSpace() > kTotalSpace) return SAR_NO_ROOM;
    write = true;
    return SAR_OK;
  });
  return rc == SAR_OK ? "" : "cannot write the file: " + sarText(rc);
}

std::string makeTestToken(const Store& st, const TestTokenOptions& o) {
  if (o.type != "sm2" && o.type != "rsa" && o.type != "rsa1024" && o.type != "rsa2048")
    return "--type must be sm2, rsa, rsa1024 or rsa2048";
  // The CA key and certificate must be given together and must match; they are read before
  // initDevice, so a bad CA file leaves no half-built device behind.
  if (o.caKeyFile.empty() != o.caCertFile.empty())
    return "--ca-key and --ca-cert go together";
  PkeyPtr caKey;
  X509Ptr caCert;
  if (!o.caKeyFile.empty()) {
    caKey = readKeyFile(o.caKeyFile);
    if (!caKey) return "cannot read the CA key " + o.caKeyFile + " (PEM, unencrypted)";
    caCert = readCertFile(o.caCertFile);
    if (!caCert) return "cannot read the CA certificate " + o.caCertFile + " (PEM)";
    if (X509_check_private_key(caCert.get(), caKey.get()) != 1)
      return "the CA key does not match the CA certificate";
  }
  std::string err = initDevice(st, o.init);
  if (!err.empty()) return err;
  Target t;
  t.serial = o.init.serial;
  t.app = o.init.app;
  t.pin = o.init.userPin;
  // Defaults: container CntSM2256 for SM2 and CntRSA otherwise, "rsa" widened to "rsa2048", and a
  // common name built from the serial.
  t.container = !o.container.empty() ? o.container : (o.type == "sm2" ? "CntSM2256" : "CntRSA");
  std::string keyType = o.type == "rsa" ? "rsa2048" : o.type;
  std::string cn = o.cn.empty() ? "softskf test " + o.init.serial : o.cn;
  // Runs once for the signing slot and, when withEnc is set, a second time for the encryption
  // slot. Without a CA each certificate is self-signed by the slot's own new key. The first error
  // returns at once, leaving the device with whatever was stored so far.
  for (int enc = 0; enc <= (o.withEnc ? 1 : 0); ++enc) {
    t.enc = enc == 1;
    PkeyPtr k;
    err = generateKey(st, t, keyType, k);
    if (!err.empty()) return err;
    Bytes der;
    err = issueCert(k.get(), cn, t.enc, caKey ? caKey.get() : k.get(), caCert.get(), o.days, der);
    if (!err.empty()) return err;
    err = importCert(st, t, der);
    if (!err.empty()) return err;
    err = writePem(t.enc ? o.encCertOut : o.certOut, der);
    if (!err.empty()) return err;
  }
  return "";
}

}  // namespace softskf::cli
