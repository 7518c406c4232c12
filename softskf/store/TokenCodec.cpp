// Token file format (version 1):
//   softskf-token 1
//   serial <hex> / label <hex> / generation <n>
//   app <name> <uid> <createRights>
//     pin admin|user <salt> <iterations> <verifier> <max> <remaining> <default> <wrap>
//     container <name>
//       key sign|enc sm2|rsa <kid> <public> <sealed private>
//       cert sign|enc <der>
//     file <name> <readRights> <writeRights> <data>
//   checksum <sha256 of all preceding bytes>
// Empty byte strings are written as "-".
#include "softskf/store/TokenCodec.h"

#include <openssl/evp.h>

#include <set>
#include <sstream>
#include <vector>

namespace softskf {
namespace {

// Fields are split on whitespace, so an empty value needs a visible placeholder, "-", that pb and
// ps turn back into empty.
std::string hx(const Bytes& b) { return b.empty() ? "-" : toHex(b); }
std::string hs(const std::string& s) {
  return s.empty() ? "-" : toHex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The checksum is the hex text of the full 32-byte SHA-256 digest.
std::string sha256Hex(const std::string& s) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
  return toHex(md, n);
}

// Writes nine fields in the order decodePin reads them: f[2] salt, f[3] iterations, f[4] verifier,
// f[5] max, f[6] remaining, f[7] default flag, f[8] wrap.
void encodePin(std::ostringstream& o, const char* kind, const PinRecord& p) {
  o << "pin " << kind << ' ' << hx(p.salt) << ' ' << p.iterations << ' ' << hx(p.verifier) << ' '
    << p.maxRetries << ' ' << p.remaining << ' ' << (p.isDefault ? 1 : 0) << ' '
    << hx(p.tokenKeyWrap) << '\n';
}

// An absent key writes no line at all, so a decoded container without that line has no key for
// that usage.
void encodeKey(std::ostringstream& o, const char* usage, const KeyRecord& k) {
  if (!k.present()) return;
  o << "key " << usage << ' ' << (k.type == KeyType::Sm2 ? "sm2" : "rsa") << ' ' << hs(k.kid) << ' '
    << hx(k.publicKey) << ' ' << hx(k.sealedPrivate) << '\n';
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream is(line);
  std::string w;
  while (is >> w) out.push_back(w);
  return out;
}

// Any token that is neither "-" nor valid hex for fromHex yields nullopt, and the caller rejects
// the file.
std::optional<Bytes> pb(const std::string& s) {
  if (s == "-") return Bytes{};
  return fromHex(s);
}
std::optional<std::string> ps(const std::string& s) {
  auto b = pb(s);
  if (!b) return std::nullopt;
  return std::string(b->begin(), b->end());
}
// Accepts plain decimal digits only, with no sign or spaces, and at most 20 digits (the length of
// UINT64_MAX) before the max check. Example: 42 gives 42; 4a or an empty string gives false.
bool pu(const std::string& s, uint64_t& v, uint64_t max) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t r = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    r = r * 10 + static_cast<uint64_t>(c - '0');
  }
  if (r > max) return false;
  v = r;
  return true;
}
bool pu32(const std::string& s, uint32_t& v) {
  uint64_t r = 0;
  if (!pu(s, r, 0xFFFFFFFFu)) return false;
  v = static_cast<uint32_t>(r);
  return true;
}

bool decodePin(const std::vector<std::string>& f, PinRecord& p) {
  // Besides the field count, it rejects a default flag other than 0 or 1, remaining above
  // maxRetries, an empty salt or verifier, and zero iterations. The wrap may be empty.
  if (f.size() != 9) return false;
  auto salt = pb(f[2]), ver = pb(f[4]), wrap = pb(f[8]);
  if (!salt || !ver || !wrap) return false;
  p.salt = *salt;
  p.verifier = *ver;
  p.tokenKeyWrap = *wrap;
  uint32_t def = 0;
  if (!pu32(f[3], p.iterations) || !pu32(f[5], p.maxRetries) || !pu32(f[6], p.remaining) ||
      !pu32(f[7], def) || def > 1 || p.remaining > p.maxRetries)
    return false;
  p.isDefault = def == 1;
  return !p.salt.empty() && !p.verifier.empty() && p.iterations > 0;
}

// Records that may appear once per scope ("serial", "pin admin", "key sign", ...).
bool firstOf(std::set<std::string>& seen, const std::string& record) { return seen.insert(record).second; }

bool decodeKey(const std::vector<std::string>& f, ContainerRecord& c) {
  // A key line has six fields: usage, algorithm, kid, public key and sealed private key. kid and
  // public key must be non-empty; the sealed private key may be "-".
  if (f.size() != 6) return false;
  KeyRecord k;
  if (f[2] == "sm2")
    k.type = KeyType::Sm2;
  else if (f[2] == "rsa")
    k.type = KeyType::Rsa;
  else
    return false;
  auto kid = ps(f[3]);
  auto pub = pb(f[4]), priv = pb(f[5]);
  if (!kid || !pub || !priv || kid->empty() || pub->empty()) return false;
  k.kid = *kid;
  k.publicKey = *pub;
  k.sealedPrivate = *priv;
  // The usage is checked only after the other fields parse, and any value other than sign or enc
  // rejects the line.
  if (f[1] == "sign")
    c.signKey = std::move(k);
  else if (f[1] == "enc")
    c.encKey = std::move(k);
  else
    return false;
  return true;
}

}  // namespace

// Emits apps in order, each followed by its admin PIN, user PIN, containers with their keys and
// certificates, and then its files, which matches the scopes the decoder tracks.
std::string encodeToken(const TokenData& t) {
  std::ostringstream o;
  o << "softskf-token 1\n";
  o << "serial " << hs(t.serial) << '\n';
  o << "label " << hs(t.label) << '\n';
  o << "generation " << t.generation << '\n';
  for (const auto& a : t.apps) {
    o << "app " << hs(a.name) << ' ' << hs(a.uid) << ' ' << a.createFileRights << '\n';
    encodePin(o, "admin", a.adminPin);
    encodePin(o, "user", a.userPin);
    for (const auto& c : a.containers) {
      o << "container " << hs(c.name) << '\n';
      encodeKey(o, "sign", c.signKey);
      encodeKey(o, "enc", c.encKey);
      if (!c.signCert.empty()) o << "cert sign " << hx(c.signCert) << '\n';
      if (!c.encCert.empty()) o << "cert enc " << hx(c.encCert) << '\n';
    }
    for (const auto& f : a.files)
      o << "file " << hs(f.name) << ' ' << f.readRights << ' ' << f.writeRights << ' ' << hx(f.data)
        << '\n';
  }
  std::string body = o.str();
  // The checksum covers every byte up to and including the body's last newline.
  return body + "checksum " + sha256Hex(body) + "\n";
}

std::optional<TokenData> decodeToken(const std::string& text) {
  const std::string tag = "checksum ";
  size_t pos = text.rfind(tag);
  // rfind takes the last checksum tag, and it must start a line, so a checksum word inside the
  // body cannot split it.
  if (pos == std::string::npos || (pos > 0 && text[pos - 1] != '\n')) return std::nullopt;
  std::string body = text.substr(0, pos);
  std::string sum = text.substr(pos + tag.size());
  // After the tag there must be exactly 64 characters equal to the recomputed digest, plus one
  // newline, with nothing following.
  if (sum.size() != 65 || sum.back() != '\n' || sum.substr(0, 64) != sha256Hex(body))
    return std::nullopt;

  TokenData t;
  std::istringstream in(body);
  std::string line;
  // Only version 1 is accepted; any other header rejects the whole file.
  if (!std::getline(in, line) || line != "softskf-token 1") return std::nullopt;
  AppRecord* app = nullptr;
  ContainerRecord* cnt = nullptr;
  bool haveSerial = false;
  // Each set records which once-only records appear in its scope. A new app clears both inner
  // sets, and a new container clears its own, so duplicates are detected per scope.
  std::set<std::string> tokenSeen, appSeen, cntSeen;
  while (std::getline(in, line)) {
    auto f = split(line);
    // A blank or whitespace-only line is rejected, since the encoder never writes one.
    if (f.empty()) return std::nullopt;
    const std::string& k = f[0];
    if (k == "app") {
      appSeen.clear();
      cntSeen.clear();
    } else if (k == "container") {
      cntSeen.clear();
    }
    // Examples of scope keys: pin admin, key sign, cert enc.
    const std::string record = f.size() >= 2 ? k + " " + f[1] : k;
    if ((k == "serial" || k == "label" || k == "generation") && !firstOf(tokenSeen, k)) return std::nullopt;
    if (k == "pin" && !firstOf(appSeen, record)) return std::nullopt;
    if ((k == "key" || k == "cert") && !firstOf(cntSeen, record)) return std::nullopt;
    if (k == "serial" && f.size() == 2) {
      auto s = ps(f[1]);
      if (!s || s->empty()) return std::nullopt;
      t.serial = *s;
      haveSerial = true;
    } else if (k == "label" && f.size() == 2) {
      auto s = ps(f[1]);
      if (!s) return std::nullopt;
      t.label = *s;
    } else if (k == "generation" && f.size() == 2) {
      if (!pu(f[1], t.generation, UINT64_MAX)) return std::nullopt;
    } else if (k == "app" && f.size() == 4) {
      AppRecord a;
      auto n = ps(f[1]), u = ps(f[2]);
      if (!n || !u || n->empty() || !pu32(f[3], a.createFileRights)) return std::nullopt;
      a.name = *n;
      a.uid = *u;
      t.apps.push_back(std::move(a));
      app = &t.apps.back();
      cnt = nullptr;
    } else if (k == "pin" && app && f.size() >= 2) {
      if (f[1] == "admin") {
        if (!decodePin(f, app->adminPin)) return std::nullopt;
      } else if (f[1] == "user") {
        if (!decodePin(f, app->userPin)) return std::nullopt;
      } else {
        return std::nullopt;
      }
    } else if (k == "container" && app && f.size() == 2) {
      auto n = ps(f[1]);
      if (!n || n->empty()) return std::nullopt;
      app->containers.push_back(ContainerRecord{});
      cnt = &app->containers.back();
      cnt->name = *n;
    } else if (k == "key" && cnt) {
      if (!decodeKey(f, *cnt)) return std::nullopt;
    } else if (k == "cert" && cnt && f.size() == 3) {
      auto d = pb(f[2]);
      if (!d) return std::nullopt;
      if (f[1] == "sign")
        cnt->signCert = *d;
      else if (f[1] == "enc")
        cnt->encCert = *d;
      else
        return std::nullopt;
    } else if (k == "file" && app && f.size() == 5) {
      FileRecord fr;
      auto n = ps(f[1]);
      auto d = pb(f[4]);
      if (!n || n->empty() || !d || !pu32(f[2], fr.readRights) || !pu32(f[3], fr.writeRights))
        return std::nullopt;
      fr.name = *n;
      fr.data = std::move(*d);
      app->files.push_back(std::move(fr));
    } else {
      // Reached by unknown record names, wrong field counts and out-of-scope records; each rejects
      // the whole file.
      return std::nullopt;
    }
  }
  // A file must have a serial, and every app must carry both PIN records, since a PIN line left
  // out would otherwise leave an empty verifier.
  if (!haveSerial) return std::nullopt;
  for (const auto& a : t.apps)
    if (a.adminPin.verifier.empty() || a.userPin.verifier.empty()) return std::nullopt;
  // Sizes, counts and ranges: a file with a fixed-up checksum is no more
  // trusted than one without.
  if (!withinLimits(t)) return std::nullopt;
  return t;
}

}  // namespace softskf
