/*
 * Loads the software token library at run time and resolves each SKF entry point into an Skf
 * object, and adds process and OpenSSL helpers the tests check the token against. TempStore makes
 * a temporary folder and exports it as ZIR_SOFTSKF_DIR, so the loaded library and every CLI child,
 * which inherits the environment, see the same store. runCli builds on runShell and collects
 * stdout and stderr through temporary files. The key helpers turn SKF blobs into OpenSSL keys,
 * verify SM2 signatures and reshape OpenSSL SM2 ciphertext into the SKF layout.
 */
#include "SkfLoader.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace skftest {

std::string libraryPath() { return SOFTSKF_LIBRARY; }

// RTLD_NOW resolves every symbol at load time; when dlopen fails, the dlerror text is recorded and
// every function pointer stays null, so ok() is false.
Skf::Skf() : lib_(dlopen(SOFTSKF_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
  if (!lib_) {
    missing_.push_back(std::string("dlopen: ") + dlerror());
    return;
  }
// Each entry of ZIR_SKF_FUNCTIONS becomes a dlsym of "SKF_" plus the name; absent names are
// collected instead of aborting, so a test can report all of them at once.
#define SKFTEST_RESOLVE(Name, Params)                                                     \
  Name = reinterpret_cast<PFN_SKF_##Name>(dlsym(lib_.get(), "SKF_" #Name));               \
  if (!Name) missing_.push_back("SKF_" #Name);
  ZIR_SKF_FUNCTIONS(SKFTEST_RESOLVE)
#undef SKFTEST_RESOLVE
}

TempStore::TempStore() {
  // mkdtemp rewrites the XXXXXX in place; on failure dir_ stays empty and the destructor skips the
  // removal.
  char tmpl[] = "/tmp/softskf-test-XXXXXX";
  char* d = mkdtemp(tmpl);
  dir_ = d ? d : "";
  setenv("ZIR_SOFTSKF_DIR", dir_.c_str(), 1);
}

TempStore::~TempStore() {
  if (!dir_.empty()) runShell("rm -rf '" + dir_ + "'");
  unsetenv("ZIR_SOFTSKF_DIR");
}

static std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int runShell(const std::string& cmd) {
  // std::system returns a wait status; a command ended by a signal is not WIFEXITED and yields -1.
  int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

CliResult runCli(const std::string& args) {
  char outT[] = "/tmp/softskf-cli-out-XXXXXX";
  char errT[] = "/tmp/softskf-cli-err-XXXXXX";
  // mkstemp is used only to reserve unique names; the descriptors are closed at once and the shell
  // redirections below overwrite the files.
  int fo = mkstemp(outT), fe = mkstemp(errT);
  if (fo >= 0) close(fo);
  if (fe >= 0) close(fe);
  CliResult r;
  // Only the CLI path is quoted here; args is pasted as given, so the caller must quote anything
  // containing spaces.
  r.exitCode = runShell(std::string("'") + SOFTSKF_CLI + "' " + args + " >" + outT + " 2>" + errT);
  r.out = slurp(outT);
  r.err = slurp(errT);
  unlink(outT);
  unlink(errT);
  return r;
}

// On any failure k stays null and the returned Pkey holds null, which callers must check; the
// builder stays owned by the caller.
static Pkey fromParams(const char* type, OSSL_PARAM_BLD* bld) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* k = nullptr;
  if (params && ctx && EVP_PKEY_fromdata_init(ctx) == 1)
    EVP_PKEY_fromdata(ctx, &k, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  return Pkey(k, EVP_PKEY_free);
}

Pkey sm2PubFromBlob(const ECCPUBLICKEYBLOB& b) {
  // Each blob coordinate is a 64-byte field with the 256-bit value in its last 32 bytes; the 0x04
  // prefix marks an uncompressed point, 1 + 32 + 32 = 65 bytes.
  unsigned char pt[65];
  pt[0] = 4;
  std::memcpy(pt + 1, b.XCoordinate + 32, 32);
  std::memcpy(pt + 33, b.YCoordinate + 32, 32);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pt, sizeof pt);
  Pkey k = fromParams("SM2", bld);
  OSSL_PARAM_BLD_free(bld);
  return k;
}

Pkey rsaPubFromBlob(const RSAPUBLICKEYBLOB& b) {
  // The whole fixed-size arrays are read; BN_bin2bn drops leading zero bytes, so a short value
  // right-aligned in the field gives the right number.
  BIGNUM* n = BN_bin2bn(b.Modulus, sizeof b.Modulus, nullptr);
  BIGNUM* e = BN_bin2bn(b.PublicExponent, sizeof b.PublicExponent, nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  Pkey k = fromParams("RSA", bld);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  return k;
}

bool sm2VerifyMessage(EVP_PKEY* pub, const std::vector<uint8_t>& msg, const ECCSIGNATUREBLOB& sig) {
  ECDSA_SIG* s = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes ownership of both BIGNUMs, so freeing s frees them; the pair is
  // re-encoded as DER because EVP_DigestVerify expects a DER signature.
  ECDSA_SIG_set0(s, BN_bin2bn(sig.r, 64, nullptr), BN_bin2bn(sig.s, 64, nullptr));
  unsigned char* der = nullptr;
  int derLen = i2d_ECDSA_SIG(s, &der);
  ECDSA_SIG_free(s);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pub, nullptr);
  // The chain stops at the first failure; the comma expression attaches pctx, which carries the
  // 16-byte id, to md so the verify uses that id; md does not own pctx, so both are freed below.
  bool ok = derLen > 0 && md && pctx &&
            EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16) == 1 &&
            (EVP_MD_CTX_set_pkey_ctx(md, pctx), true) &&
            EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, pub) == 1 &&
            EVP_DigestVerify(md, der, static_cast<size_t>(derLen), msg.data(), msg.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_CTX_free(pctx);
  OPENSSL_free(der);
  return ok;
}

std::vector<uint8_t> sm2EncryptToBlob(EVP_PKEY* pub, const std::vector<uint8_t>& pt) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pub, nullptr);
  size_t len = 0;
  std::vector<uint8_t> der;
  // The first call with a null buffer gives an upper bound, the second writes and reports the real
  // length; any failure leaves der empty, so the parse below fails and an empty vector is
  // returned.
  if (ctx && EVP_PKEY_encrypt_init(ctx) == 1 &&
      EVP_PKEY_encrypt(ctx, nullptr, &len, pt.data(), pt.size()) == 1) {
    der.resize(len);
    if (EVP_PKEY_encrypt(ctx, der.data(), &len, pt.data(), pt.size()) == 1)
      der.resize(len);
    else
      der.clear();
  }
  EVP_PKEY_CTX_free(ctx);
  // SEQUENCE { x INTEGER, y INTEGER, hash OCTET STRING, cipher OCTET STRING }
  const unsigned char* p = der.data();
  ASN1_SEQUENCE_ANY* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
  std::vector<uint8_t> out;
  if (!seq || sk_ASN1_TYPE_num(seq) != 4) {
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return out;
  }
  ASN1_TYPE* x = sk_ASN1_TYPE_value(seq, 0);
  ASN1_TYPE* y = sk_ASN1_TYPE_value(seq, 1);
  ASN1_TYPE* h = sk_ASN1_TYPE_value(seq, 2);
  ASN1_TYPE* c = sk_ASN1_TYPE_value(seq, 3);
  size_t clen = static_cast<size_t>(c->value.octet_string->length);
  // The struct's size counts one byte of Cipher, so sizeof - 1 + clen fits the whole ciphertext;
  // e.g. clen 16 gives sizeof + 15 bytes.
  out.assign(sizeof(ECCCIPHERBLOB) - 1 + clen, 0);
  ECCCIPHERBLOB* blob = reinterpret_cast<ECCCIPHERBLOB*>(out.data());
  BIGNUM* bx = ASN1_INTEGER_to_BN(x->value.integer, nullptr);
  BIGNUM* by = ASN1_INTEGER_to_BN(y->value.integer, nullptr);
  // Coordinates are padded to 32 bytes into the second half of each 64-byte field, the layout
  // sm2PubFromBlob reads back.
  BN_bn2binpad(bx, blob->XCoordinate + 32, 32);
  BN_bn2binpad(by, blob->YCoordinate + 32, 32);
  BN_free(bx);
  BN_free(by);
  std::memcpy(blob->HASH, h->value.octet_string->data, 32);
  blob->CipherLen = static_cast<ULONG>(clen);
  std::memcpy(blob->Cipher, c->value.octet_string->data, clen);
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
  return out;
}

std::vector<uint8_t> sha256DigestInfo(const std::vector<uint8_t>& msg) {
  // The 19-byte prefix is copied as given and the SHA-256 of msg fills the remaining 32 bytes, 51
  // bytes in all.
  static const uint8_t prefix[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  std::vector<uint8_t> out(prefix, prefix + 19);
  out.resize(19 + 32);
  SHA256(msg.data(), msg.size(), out.data() + 19);
  return out;
}

}  // namespace skftest
