/*
 * Implements the softskf command-line front end. A static table maps each command name to its
 * summary, usage text, accepted value options, flags and handler. runCommand looks up the name,
 * answers --help before parsing, parses with Args and enforces required options. It then builds a
 * Store from --dir or the default root and calls the handler. Handlers turn options into token
 * operations and report failure through fail (exit 1) or usageError (exit 2), returning 0 on
 * success.
 */
#include "softskf/cli/Commands.h"

#include "softskf/cli/Args.h"
#include "softskf/cli/Provision.h"
#include "softskf/crypto/Keys.h"
#include "softskf/token/TokenOps.h"
#include "softskf/usb/UsbDescription.h"
#include "device/skf/SkfTypes.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace softskf::cli {
namespace {

using BioPtr = std::unique_ptr<BIO, OsslDeleter<BIO, BIO_free_all>>;

// values and flags are handed straight to Args::parse. The usage text also matters, because
// runCommand scans it to decide which options are required.
struct Command {
  const char* summary;
  const char* usage;
  std::set<std::string> values;
  std::set<std::string> flags;
  std::function<int(const Args&, const Store&)> run;
};

// Exit status 1 means the operation itself failed.
int fail(const std::string& msg) {
  std::fprintf(stderr, "softskf: %s\n", msg.c_str());
  return 1;
}

// Exit status 2 means bad command-line usage, matching printUsage's legend.
int usageError(const std::string& cmd, const std::string& msg) {
  std::fprintf(stderr, "softskf %s: %s (see 'softskf %s --help')\n", cmd.c_str(), msg.c_str(),
               cmd.c_str());
  return 2;
}

// Reads the whole file in binary mode. An empty file succeeds with empty bytes; only an open
// failure or a bad stream returns false.
bool readFile(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// PEM or DER certificate to DER.
bool readCert(const std::string& path, Bytes& der) {
  Bytes raw;
  if (!readFile(path, raw)) return false;
  BioPtr b(BIO_new_mem_buf(raw.data(), static_cast<int>(raw.size())));
  X509Ptr x(b ? PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!x) {
    der = raw;
    return true;
  }
  int len = i2d_X509(x.get(), nullptr);
  if (len <= 0) return false;
  der.assign(static_cast<size_t>(len), 0);
  uint8_t* p = der.data();
  return i2d_X509(x.get(), &p) == len;
}

// Accepts only decimal digits. The 10-character limit keeps r below 10^10, so the uint64_t cannot
// overflow before the 32-bit range check. Example: "4294967296" has 10 digits but exceeds
// 0xFFFFFFFF and fails.
bool parseU32(const std::string& s, uint32_t& v) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t r = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    r = r * 10 + static_cast<uint64_t>(c - '0');
  }
  if (r > 0xFFFFFFFFu) return false;
  v = static_cast<uint32_t>(r);
  return true;
}

std::string jsonEscape(const std::string& s) {
  std::string o;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      o += buf;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o;
}

// Absent options become empty strings, except the PIN, which falls back to kDefaultUserPin.
Target targetOf(const Args& a) {
  Target t;
  t.serial = a.get("serial");
  t.app = a.get("app");
  t.container = a.get("container");
  t.pin = a.get("pin", kDefaultUserPin);
  t.enc = a.flag("enc");
  return t;
}

int cmdInit(const Args& a, const Store& st) {
  InitOptions o;
  o.serial = a.get("serial");
  o.label = a.get("label");
  o.app = a.get("app", kDefaultApp);
  o.adminPin = a.get("admin-pin", kDefaultAdminPin);
  o.userPin = a.get("user-pin", kDefaultUserPin);
  // Retries are validated only when given; otherwise InitOptions keeps its own default. Zero and
  // values above 255 are refused.
  if (a.has("retries") && (!parseU32(a.get("retries"), o.retries) || o.retries == 0 || o.retries > 255))
    return usageError("init", "--retries must be 1 to 255");
  std::string err = initDevice(st, o);
  if (!err.empty()) return fail(err);
  std::printf("created device %s (application %s), plugged\n", o.serial.c_str(), o.app.c_str());
  return 0;
}

int cmdPlug(const Args& a, const Store& st, bool plug) {
  std::string s = a.get("serial");
  // Checking existence first gives a "not found" message naming the store root instead of an SKF
  // error code.
  if (!st.exists(s)) return fail("device '" + s + "' not found in " + st.root());
  uint32_t rc = st.setPlugged(s, plug);
  if (rc != 0) return fail("cannot change the plug state: " + sarText(rc));
  std::printf("%s %s\n", s.c_str(), plug ? "plugged" : "unplugged");
  return 0;
}

int cmdDelete(const Args& a, const Store& st) {
  std::string s = a.get("serial");
  if (!st.exists(s)) return fail("device '" + s + "' not found in " + st.root());
  uint32_t rc = st.remove(s);
  if (rc != 0) return fail("cannot delete: " + sarText(rc));
  std::printf("deleted %s\n", s.c_str());
  return 0;
}

// Devices whose snapshot fails to load are skipped without a message. first changes only after an
// entry is written, so JSON commas stay correct. Text output is one tab-separated line per device.
int cmdList(const Args& a, const Store& st) {
  bool json = a.flag("json");
  std::ostringstream o;
  if (json) o << "[";
  bool first = true;
  for (const auto& s : st.listSerials()) {
    TokenSnapshot snap;
    if (st.load(s, snap) != 0) continue;
    bool plugged = st.isPlugged(s);
    if (json) {
      o << (first ? "" : ",") << "{\"serial\":\"" << jsonEscape(s) << "\",\"label\":\""
        << jsonEscape(snap->label) << "\",\"plugged\":" << (plugged ? "true" : "false")
        << ",\"applications\":[";
      for (size_t i = 0; i < snap->apps.size(); ++i) {
        const auto& app = snap->apps[i];
        o << (i ? "," : "") << "{\"name\":\"" << jsonEscape(app.name) << "\",\"containers\":[";
        for (size_t j = 0; j < app.containers.size(); ++j)
          o << (j ? "," : "") << "\"" << jsonEscape(app.containers[j].name) << "\"";
        o << "],\"files\":[";
        for (size_t j = 0; j < app.files.size(); ++j)
          o << (j ? "," : "") << "\"" << jsonEscape(app.files[j].name) << "\"";
        o << "]}";
      }
      o << "]}";
    } else {
      o << s << "\t" << (plugged ? "plugged" : "unplugged") << "\t" << snap->label << "\t";
      for (size_t i = 0; i < snap->apps.size(); ++i)
        o << (i ? "," : "") << snap->apps[i].name << "(" << snap->apps[i].containers.size()
          << " containers, " << snap->apps[i].files.size() << " files)";
      o << "\n";
    }
    first = false;
  }
  if (json) o << "]\n";
  std::fputs(o.str().c_str(), stdout);
  return 0;
}

int cmdPinInfo(const Args& a, const Store& st) {
  std::string s = a.get("serial");
  TokenSnapshot snap;
  if (st.load(s, snap) != 0) return fail("device '" + s + "' not found in " + st.root());
  bool any = false;
  for (const auto& app : snap->apps) {
    if (a.has("app") && app.name != a.get("app")) continue;
    any = true;
    // Counts admin down from 1 to 0, so each application prints its administrator line before its
    // user line.
    for (int admin = 1; admin >= 0; --admin) {
      const PinRecord& p = admin ? app.adminPin : app.userPin;
      std::printf("%s\t%s\tmax=%u\tremaining=%u\tdefault=%s\t%s\n", app.name.c_str(),
                  admin ? "admin" : "user", p.maxRetries, p.remaining, p.isDefault ? "yes" : "no",
                  p.remaining == 0 ? "locked" : "unlocked");
    }
  }
  // Fails only when no application was printed, which with --app means no name matched.
  return any ? 0 : fail("application '" + a.get("app") + "' not found");
}

// Reports a PIN operation's outcome; the counters were persisted before.
int pinOutcome(uint32_t rc, uint32_t remaining, const char* which) {
  if (rc == SAR_OK) return 0;
  if (rc == SAR_PIN_INCORRECT)
    return fail(std::string("wrong ") + which + " PIN (" + std::to_string(remaining) + " tries left)");
  return fail(std::string("failed: ") + sarText(rc));
}

// Returns "" when the device cannot be loaded or has no applications, and callers report that as
// "not found". Without --app it picks the first application. A given --app is returned unchecked,
// so an unknown name surfaces from the PIN operation instead.
std::string appOf(const Args& a, const Store& st) {
  TokenSnapshot snap;
  if (st.load(a.get("serial"), snap) != SAR_OK || snap->apps.empty()) return "";
  return a.has("app") ? a.get("app") : snap->apps.front().name;
}

int cmdChangePin(const Args& a, const Store& st) {
  std::string app = appOf(a, st);
  if (app.empty()) return fail("device '" + a.get("serial") + "' not found in " + st.root());
  bool admin = a.flag("admin");
  uint32_t remaining = 0;
  uint32_t rc = changePin(st, a.get("serial"), app, "", admin, a.get("old"), a.get("new"), remaining);
  return pinOutcome(rc, remaining, admin ? "administrator" : "user");
}

int cmdUnblock(const Args& a, const Store& st) {
  std::string app = appOf(a, st);
  if (app.empty()) return fail("device '" + a.get("serial") + "' not found in " + st.root());
  uint32_t remaining = 0;
  // An omitted administrator PIN or new user PIN falls back to the defaults.
  uint32_t rc = unblockPin(st, a.get("serial"), app, "", a.get("admin-pin", kDefaultAdminPin),
                           a.get("new-pin", kDefaultUserPin), remaining);
  return pinOutcome(rc, remaining, "administrator");
}

int cmdGenKey(const Args& a, const Store& st) {
  PkeyPtr k;
  std::string err = generateKey(st, targetOf(a), a.get("type", "sm2"), k);
  if (!err.empty()) return fail(err);
  std::string out = a.get("pubout");
  // BIO_NOCLOSE keeps stdout open when the BIO is freed; with --pubout a file is created or
  // truncated instead.
  BioPtr b(out.empty() ? BIO_new_fp(stdout, BIO_NOCLOSE) : BIO_new_file(out.c_str(), "w"));
  if (!b || PEM_write_bio_PUBKEY(b.get(), k.get()) != 1) return fail("cannot write the public key");
  return 0;
}

int cmdImportCert(const Args& a, const Store& st) {
  Bytes der;
  if (!readCert(a.get("cert"), der)) return fail("cannot read " + a.get("cert"));
  std::string err = importCert(st, targetOf(a), der);
  return err.empty() ? 0 : fail(err);
}

int cmdImportKey(const Args& a, const Store& st) {
  BioPtr b(BIO_new_file(a.get("key").c_str(), "r"));
  PkeyPtr k(b ? PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!k) return fail("cannot read the private key " + a.get("key") + " (PEM, unencrypted)");
  std::string err = importKey(st, targetOf(a), k.get());
  return err.empty() ? 0 : fail(err);
}

int cmdWriteFile(const Args& a, const Store& st) {
  Bytes data;
  if (!readFile(a.get("in"), data)) return fail("cannot read " + a.get("in"));
  // Both rights default to 255. A given value must parse and pass validRights, otherwise the
  // command exits with a usage error.
  uint32_t rr = 255, wr = 255;
  if ((a.has("read-rights") && (!parseU32(a.get("read-rights"), rr) || !validRights(rr))) ||
      (a.has("write-rights") && (!parseU32(a.get("write-rights"), wr) || !validRights(wr))))
    return usageError("write-file",
                      "rights must be 255 (everyone), 16 (user), 1 (administrator), 17 (either) or 0 (never)");
  std::string err = writeFile(st, a.get("serial"), a.get("app"), a.get("name"), data, rr, wr);
  return err.empty() ? 0 : fail(err);
}

int cmdMakeTestToken(const Args& a, const Store& st) {
  TestTokenOptions o;
  o.init.serial = a.get("serial");
  o.init.label = a.get("label");
  o.init.app = a.get("app", kDefaultApp);
  o.init.adminPin = a.get("admin-pin", kDefaultAdminPin);
  o.init.userPin = a.get("pin", kDefaultUserPin);
  o.type = a.get("type", "sm2");
  o.container = a.get("container");
  o.cn = a.get("cn");
  o.caKeyFile = a.get("ca-key");
  o.caCertFile = a.get("ca-cert");
  o.withEnc = a.flag("with-enc");
  o.certOut = a.get("cert-out");
  o.encCertOut = a.get("enc-cert-out");
  uint32_t days = 365;
  // Days default to 365; an explicit value must lie between 1 and 36500.
  if (a.has("days") && (!parseU32(a.get("days"), days) || days == 0 || days > 36500))
    return usageError("make-test-token", "--days must be 1 to 36500");
  o.days = static_cast<int>(days);
  std::string err = makeTestToken(st, o);
  if (!err.empty()) return fail(err);
  std::printf("created test token %s (%s)\n", o.init.serial.c_str(), o.type.c_str());
  return 0;
}

// A umockdev device description of a token's USB device: 1EA8:C109 for an
// SKF token, 1EA8:C102 for the second kind. The root-hub port (and with it the
// sysfs folder, bus address and device node) follows from the serial unless
// given, so descriptions of different tokens can be present side by side.
std::string usbDescription(const std::string& kind, const std::string& serial, uint32_t port) {
  // Port 0 means derive one. FNV-1a over "kind:serial" is reduced with port = 2 + h % 28, so a
  // derived port lies in 2..29. The same kind and serial always give the same port, and the next
  // number up is the second argument.
  if (port == 0) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : kind + ":" + serial) h = (h ^ c) * 16777619u;
    port = 2 + h % 28;
  }
  return softskf::UsbDescription(port, port + 1, kind == "second" ? softskf::kSecondKindProduct : softskf::kSkfProduct);
}

int cmdUsbDevice(const Args& a, const Store&) {
  const std::string kind = a.get("kind", "skf");
  if (kind != "skf" && kind != "second") return usageError("usb-device", "--kind is skf or second");
  uint32_t port = 0;
  // An explicit port of 0 is refused, because 0 is the "derive from serial" marker passed to
  // usbDescription.
  if (a.has("port") && (!parseU32(a.get("port"), port) || port < 1 || port > 30))
    return usageError("usb-device", "--port must be 1 to 30");
  const std::string text = usbDescription(kind, a.get("serial"), port);
  if (!a.has("out")) {
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  std::ofstream out(a.get("out"), std::ios::binary | std::ios::trunc);
  out << text;
  // Flushing before testing the stream makes a failed write show up as an error rather than being
  // lost at destruction.
  out.flush();
  if (!out) return fail("cannot write " + a.get("out"));
  return 0;
}

// The table is built once on first call. Every command accepts "dir", which is how --dir works for
// all of them.
const std::map<std::string, Command>& commands() {
  static const std::map<std::string, Command> table = {
      {"init",
       {"create a device with one application, plugged, no containers",
        "init --serial S [--label L] [--app NAME] [--admin-pin P] [--user-pin P] [--retries N]\n"
        "  --label      device label (default: the serial)\n"
        "  --app        application name (default UtksoJdrYqwWxehC4)\n"
        "  --admin-pin  administrator PIN (default 47104710)\n"
        "  --user-pin   user PIN (default 36925814)\n"
        "  --retries    tries before a PIN locks, both PINs (default 6)\n"
        "  Fails if a device with that serial exists.",
        {"serial", "label", "app", "admin-pin", "user-pin", "retries", "dir"},
        {},
        cmdInit}},
      {"plug",
       {"mark a device present (SKF_EnumDev(TRUE), SKF_GetDevState)",
        "plug --serial S", {"serial", "dir"}, {},
        [](const Args& a, const Store& s) { return cmdPlug(a, s, true); }}},
      {"unplug",
       {"mark a device absent; open handles then report the device removed",
        "unplug --serial S", {"serial", "dir"}, {},
        [](const Args& a, const Store& s) { return cmdPlug(a, s, false); }}},
      {"delete", {"delete a device and everything on it", "delete --serial S", {"serial", "dir"}, {}, cmdDelete}},
      {"list",
       {"list devices", "list [--json]\n  one line per device, or a JSON array with --json",
        {"dir"}, {"json"}, cmdList}},
      {"pin-info",
       {"show PIN retry state", "pin-info --serial S [--app NAME]", {"serial", "app", "dir"}, {},
        cmdPinInfo}},
      {"change-pin",
       {"change a PIN (keys are kept)",
        "change-pin --serial S --old P --new P [--admin] [--app NAME]\n"
        "  --admin  the administrator PIN instead of the user PIN; a wrong --old uses up a try",
        {"serial", "old", "new", "app", "dir"}, {"admin"}, cmdChangePin}},
      {"unblock",
       {"set a new user PIN with the administrator PIN and reset its tries (keys are kept)",
        "unblock --serial S [--admin-pin P] [--new-pin P] [--app NAME]\n"
        "  --admin-pin  default 47104710; --new-pin default 36925814",
        {"serial", "admin-pin", "new-pin", "app", "dir"}, {}, cmdUnblock}},
      {"gen-key",
       {"generate a key pair in a container (created if missing)",
        "gen-key --serial S --container C [--type sm2|rsa1024|rsa2048] [--enc] [--pin P]\n"
        "        [--app NAME] [--pubout FILE]\n"
        "  --type    key type (default sm2)\n"
        "  --enc     the encryption key pair instead of the signing one\n"
        "  --pin     user PIN (default 36925814); a wrong PIN uses up a try\n"
        "  --pubout  write the public key (PEM) there instead of standard output",
        {"serial", "container", "type", "pin", "app", "pubout", "dir"}, {"enc"}, cmdGenKey}},
      {"import-cert",
       {"store a certificate (PEM or DER) in a container",
        "import-cert --serial S --container C --cert FILE [--enc] [--pin P] [--app NAME]",
        {"serial", "container", "cert", "pin", "app", "dir"}, {"enc"}, cmdImportCert}},
      {"import-key",
       {"store a key pair (unencrypted PEM, SM2 or RSA 1024-2048) in a container",
        "import-key --serial S --container C --key FILE [--enc] [--pin P] [--app NAME]",
        {"serial", "container", "key", "pin", "app", "dir"}, {"enc"}, cmdImportKey}},
      {"write-file",
       {"write a file (e.g. a seal image), replacing one of the same name",
        "write-file --serial S --name N --in FILE [--read-rights R] [--write-rights R] [--app NAME]\n"
        "  rights: 255 everyone (default), 16 user, 1 administrator, 17 either, 0 never",
        {"serial", "name", "in", "read-rights", "write-rights", "app", "dir"}, {}, cmdWriteFile}},
      {"usb-device",
       {"print a umockdev description of the token's USB device (to plug it without hardware)",
        "usb-device --serial S [--kind skf|second] [--port N] [--out FILE]\n"
        "  --kind  skf (default): USB id 1EA8:C109, the SKF token kind;\n"
        "          second: 1EA8:C102, the second token kind (softshe)\n"
        "  --port  root-hub port 1-30 (default: derived from the serial, so two\n"
        "          tokens get different ports)\n"
        "  --out   write the description there instead of standard output\n"
        "  Use it with umockdev-run: umockdev-run --device FILE -- zirtool list",
        {"serial", "kind", "port", "out", "dir"}, {}, cmdUsbDevice}},
      {"make-test-token",
       {"create a ready-made token: device, container, key pair and certificate",
        "make-test-token --serial S [--type sm2|rsa|rsa1024] [--ca-key K --ca-cert C] [--pin P]\n"
        "        [--admin-pin P] [--label L] [--app NAME] [--container C] [--cn NAME]\n"
        "        [--with-enc] [--days N] [--cert-out FILE] [--enc-cert-out FILE]\n"
        "  --type       sm2 (default; container CntSM2256) or rsa (2048 bits; container CntRSA)\n"
        "  --ca-key/--ca-cert  PEM key and certificate of the issuing CA; without them\n"
        "               the certificate is self-signed. SM2 certificates are signed\n"
        "               with SM3 and the default id 1234567812345678.\n"
        "  --pin        user PIN (default 36925814); --admin-pin default 47104710\n"
        "  --with-enc   also an encryption key pair and certificate\n"
        "  --cert-out   write the signing certificate (PEM) there",
        {"serial", "type", "ca-key", "ca-cert", "pin", "admin-pin", "label", "app", "container",
         "cn", "days", "cert-out", "enc-cert-out", "dir"},
        {"with-enc"}, cmdMakeTestToken}},
  };
  return table;
}

}  // namespace

void printUsage() {
  std::printf(
      "usage: softskf COMMAND [options]   (softskf COMMAND --help for details)\n\n"
      "Administers software SKF tokens kept in a store folder: $ZIR_SOFTSKF_DIR,\n"
      "else $HOME/.softskf; every command also takes --dir DIR.\n\n"
      "commands:\n");
  // commands() is a std::map, so commands are listed in alphabetical order.
  for (const auto& [name, c] : commands()) std::printf("  %-16s %s\n", name.c_str(), c.summary);
  std::printf("\nexit status: 0 success, 1 the operation failed, 2 usage error\n");
}

int runCommand(const std::string& name, const std::vector<std::string>& args) {
  auto it = commands().find(name);
  if (it == commands().end()) {
    std::fprintf(stderr, "softskf: unknown command '%s' (see 'softskf --help')\n", name.c_str());
    return 2;
  }
  const Command& c = it->second;
  // --help or -h anywhere among the arguments wins before parsing, even when it sits where an
  // option's value would go.
  for (const auto& a : args)
    if (a == "--help" || a == "-h") {
      std::printf("usage: softskf %s\n  --dir DIR    store folder (default $ZIR_SOFTSKF_DIR, else $HOME/.softskf)\n\n%s.\n",
                  c.usage, c.summary);
      return 0;
    }
  Args parsed;
  std::string err;
  if (!parsed.parse(args, c.values, c.flags, err)) return usageError(name, err);
  // --serial is required for every command that accepts it, and an explicit empty value counts as
  // missing.
  if (c.values.count("serial") && parsed.get("serial").empty())
    return usageError(name, "--serial is required");
  // An option from this list is required only if the command accepts it, it is empty, and the
  // usage shows "--name " but never "[--name". Example: import-cert's "--cert FILE" is
  // unbracketed, so a missing --cert fails. unblock's "--new-pin" does not match "--new " because
  // of the trailing space.
  for (const char* req : {"container", "cert", "key", "name", "in", "old", "new"})
    if (c.values.count(req) && parsed.get(req).empty() &&
        std::string(c.usage).find(std::string("--") + req + " ") != std::string::npos &&
        std::string(c.usage).find(std::string("[--") + req) == std::string::npos)
      return usageError(name, std::string("--") + req + " is required");
  // --dir overrides the store root; otherwise Store::defaultRoot chooses it.
  Store st(parsed.has("dir") ? parsed.get("dir") : Store::defaultRoot());
  return c.run(parsed, st);
}

}  // namespace softskf::cli
