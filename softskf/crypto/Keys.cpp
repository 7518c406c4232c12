/*
 * Wraps OpenSSL's provider API for the key work of a software SKF token: building SM2 and RSA keys
 * from raw token formats, converting them to and from the byte encodings the store keeps, and
 * doing SM2 sign, verify, encrypt, decrypt and Z hashing plus RSA PKCS#1 v1.5 signing and
 * decryption. SM2 public keys travel as 64 bytes X||Y and private keys as a 32-byte scalar, so
 * helpers rebuild the 65-byte uncompressed point and pad big numbers to fixed widths with
 * rightAlign. SM2 ciphertexts move between separate fields and the DER structure OpenSSL uses
 * through small DER writers and a local parser.
 */
#include "softskf/crypto/Keys.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace softskf {
namespace {

using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, OsslDeleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, OsslDeleter<OSSL_PARAM, OSSL_PARAM_free>>;
using GroupPtr = std::unique_ptr<EC_GROUP, OsslDeleter<EC_GROUP, EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, OsslDeleter<EC_POINT, EC_POINT_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, OsslDeleter<BN_CTX, BN_CTX_free>>;

GroupPtr sm2Group() { return GroupPtr(EC_GROUP_new_by_curve_name(OBJ_sn2nid("SM2"))); }

// Turns the pushed parameters into a key of the named algorithm; selection decides whether a key
// pair or a public key alone is built. Any failing step gives a null pointer.
PkeyPtr fromData(const char* type, OSSL_PARAM_BLD* bld, int selection) {
  ParamPtr params(OSSL_PARAM_BLD_to_param(bld));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* k = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &k, selection, params.get()) != 1)
    return nullptr;
  return PkeyPtr(k);
}

// The public key is passed as an uncompressed point, 0x04 followed by the 64 bytes X||Y. When d32
// is null only a public key is built and it is then checked.
PkeyPtr sm2Build(const uint8_t* d32, const uint8_t* xy64) {
  uint8_t pub[65];
  pub[0] = 0x04;
  std::memcpy(pub + 1, xy64, 64);
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  BnPtr d;
  if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub))
    return nullptr;
  if (d32) {
    d.reset(BN_bin2bn(d32, 32, nullptr));
    if (!d || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get())) return nullptr;
  }
  PkeyPtr k = fromData("SM2", bld.get(), d32 ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY);
  if (k && !d32) {
    // Reject points off the curve before anyone verifies against them.
    PkeyCtxPtr c(EVP_PKEY_CTX_new_from_pkey(nullptr, k.get(), nullptr));
    if (!c || EVP_PKEY_public_check(c.get()) != 1) return nullptr;
  }
  return k;
}

// Writes bn big-endian into exactly width bytes, padding zeros on the left; a number longer than
// width fails instead of being truncated. For example the value 0x0102 with width 4 becomes 00 00
// 01 02.
bool rightAlign(const BIGNUM* bn, uint8_t* out, size_t width) {
  return BN_num_bytes(bn) <= static_cast<int>(width) &&
         BN_bn2binpad(bn, out, static_cast<int>(width)) == static_cast<int>(width);
}

// DER helpers for the SM2 ciphertext structure OpenSSL decrypts:
// SEQUENCE { x INTEGER, y INTEGER, hash OCTET STRING, cipher OCTET STRING }.
void derLen(Bytes& o, size_t n) {
  // Short form below 0x80; otherwise 0x80 plus the count of length bytes, then those bytes most
  // significant first. For example 300 (0x012C) is written as 82 01 2C.
  if (n < 0x80) {
    o.push_back(static_cast<uint8_t>(n));
    return;
  }
  uint8_t tmp[8];
  int k = 0;
  while (n) {
    tmp[k++] = static_cast<uint8_t>(n & 0xff);
    n >>= 8;
  }
  o.push_back(static_cast<uint8_t>(0x80 | k));
  while (k) o.push_back(tmp[--k]);
}
void derTlv(Bytes& o, uint8_t tag, const uint8_t* p, size_t n) {
  o.push_back(tag);
  derLen(o, n);
  o.insert(o.end(), p, p + n);
}
// Leading zero bytes are dropped down to one, then a zero is prepended when the top bit is set so
// the INTEGER stays positive. For example 32 bytes 00 9A ... become 31 bytes 9A ..., then 00 9A
// ..., 32 content bytes again.
void derInt(Bytes& o, const uint8_t* p, size_t n) {
  while (n > 1 && *p == 0) ++p, --n;
  Bytes v;
  if (*p & 0x80) v.push_back(0);
  v.insert(v.end(), p, p + n);
  derTlv(o, 0x02, v.data(), v.size());
}

}  // namespace

PkeyPtr sm2Generate() { return PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")); }

PkeyPtr sm2FromPublic(const uint8_t* xy64) { return sm2Build(nullptr, xy64); }

bool sm2PointOnCurve(const uint8_t* xy64) {
  // The SM2 curve has cofactor 1, so a point on the curve is in the group:
  // decoding it (which checks the curve equation) is the whole check, without
  // the scalar multiplication of a full public-key check.
  // Freed by the static destructor, so an unloaded library leaves nothing behind.
  static const std::unique_ptr<EC_GROUP, void (*)(EC_GROUP*)> owned(
      EC_GROUP_new_by_curve_name(NID_sm2), EC_GROUP_free);
  const EC_GROUP* group = owned.get();
  if (!group) return false;
  uint8_t pub[65];
  pub[0] = 0x04;
  std::memcpy(pub + 1, xy64, 64);
  EC_POINT* p = EC_POINT_new(group);
  const bool ok = p && EC_POINT_oct2point(group, p, pub, sizeof pub, nullptr) == 1;
  EC_POINT_free(p);
  // A failed decode leaves entries on OpenSSL's error queue; clearing it keeps them from showing
  // up in later, unrelated error reports.
  ERR_clear_error();
  return ok;
}

// Fails unless the public key is a 65-byte uncompressed point; the leading 0x04 is dropped so xy64
// holds 64 bytes.
bool sm2PublicOf(EVP_PKEY* k, Bytes& xy64) {
  uint8_t pub[65];
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &len) != 1 ||
      len != 65 || pub[0] != 0x04)
    return false;
  xy64.assign(pub + 1, pub + 65);
  return true;
}

// The scalar must lie in 1 to order minus 1; zero or anything at or above the group order is
// refused before the multiplication d·G.
bool sm2PublicFromScalar(const uint8_t* d32, Bytes& xy64) {
  GroupPtr g = sm2Group();
  BnCtxPtr bctx(BN_CTX_new());
  BnPtr d(BN_bin2bn(d32, 32, nullptr)), x(BN_new()), y(BN_new());
  if (!g || !bctx || !d || !x || !y || BN_is_zero(d.get()) ||
      BN_cmp(d.get(), EC_GROUP_get0_order(g.get())) >= 0)
    return false;
  PointPtr p(EC_POINT_new(g.get()));
  if (!p || EC_POINT_mul(g.get(), p.get(), d.get(), nullptr, nullptr, bctx.get()) != 1 ||
      EC_POINT_get_affine_coordinates(g.get(), p.get(), x.get(), y.get(), bctx.get()) != 1)
    return false;
  xy64.assign(64, 0);
  return rightAlign(x.get(), xy64.data(), 32) && rightAlign(y.get(), xy64.data() + 32, 32);
}

// A context prepared once for signing can be reused across several sm2SignDigest calls, saving
// setup per signature.
PkeyCtxPtr sm2SignContext(EVP_PKEY* k) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, k, nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) return nullptr;
  return ctx;
}

bool sm2SignDigest(EVP_PKEY* k, const uint8_t* e, size_t n, uint8_t* r32, uint8_t* s32) {
  PkeyCtxPtr ctx = sm2SignContext(k);
  return ctx && sm2SignDigest(ctx.get(), e, n, r32, s32);
}

bool sm2SignDigest(EVP_PKEY_CTX* ctx, const uint8_t* e, size_t n, uint8_t* r32, uint8_t* s32) {
  // A DER signature of two INTEGERs of at most 33 bytes each takes at most 72 bytes, so 80 bytes
  // is enough. The input e is signed as given, as a digest, and r and s are padded to 32 bytes
  // each.
  uint8_t der[80];
  size_t len = sizeof der;
  if (EVP_PKEY_sign(ctx, der, &len, e, n) != 1) return false;
  const uint8_t* p = der;
  EcSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
  if (!sig) return false;
  return rightAlign(ECDSA_SIG_get0_r(sig.get()), r32, 32) &&
         rightAlign(ECDSA_SIG_get0_s(sig.get()), s32, 32);
}

bool sm2VerifyDigest(EVP_PKEY* pub, const uint8_t* e, size_t n, const uint8_t* r32,
                     const uint8_t* s32) {
  EcSigPtr sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(r32, 32, nullptr);
  BIGNUM* s = BN_bin2bn(s32, 32, nullptr);
  // On success ECDSA_SIG_set0 takes ownership of r and s and frees them with sig; only on failure
  // are they freed here.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  uint8_t der[80];
  uint8_t* p = der;
  // The raw r and s are re-encoded as the DER signature that EVP_PKEY_verify expects.
  int len = i2d_ECDSA_SIG(sig.get(), &p);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pub, nullptr));
  return len > 0 && ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(len), e, n) == 1;
}

bool sm2Decrypt(EVP_PKEY* k, const uint8_t* x32, const uint8_t* y32, const uint8_t* hash32,
                const uint8_t* c2, size_t c2len, SecureBytes& out) {
  Bytes body;
  // x and y become INTEGERs (with sign byte where needed), the 32-byte hash and the ciphertext
  // become OCTET STRINGs, all wrapped in a SEQUENCE in the order the comment above lists.
  derInt(body, x32, 32);
  derInt(body, y32, 32);
  derTlv(body, 0x04, hash32, 32);
  derTlv(body, 0x04, c2, c2len);
  Bytes der;
  derTlv(der, 0x30, body.data(), body.size());
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, k, nullptr));
  size_t len = 0;
  // The first decrypt call only reports the plaintext size, which sizes the buffer for the second.
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &len, der.data(), der.size()) != 1)
    return false;
  SecureBytes pt(len);
  if (EVP_PKEY_decrypt(ctx.get(), pt.data(), &len, der.data(), der.size()) != 1) return false;
  out = SecureBytes(pt.data(), len);
  return true;
}

bool sm2Encrypt(EVP_PKEY* pub, const uint8_t* pt, size_t n, Bytes& x32, Bytes& y32, Bytes& hash32,
                Bytes& c2) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pub, nullptr));
  size_t len = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &len, pt, n) != 1)
    return false;
  Bytes der(len);
  if (EVP_PKEY_encrypt(ctx.get(), der.data(), &len, pt, n) != 1) return false;
  // Parse the DER structure back into its four fields.
  const uint8_t* p = der.data();
  const uint8_t* end = p + len;
  // Reads one tag and length and returns the value's start and length, moving p past it. Long-form
  // lengths of one to four bytes are accepted; a value longer than what remains fails.
  auto readTlv = [&](uint8_t tag, const uint8_t*& v, size_t& vl) {
    if (p >= end || *p++ != tag || p >= end) return false;
    size_t l = *p++;
    if (l & 0x80) {
      int k = l & 0x7f;
      if (k == 0 || k > 4 || end - p < k) return false;
      l = 0;
      while (k--) l = l << 8 | *p++;
    }
    if (static_cast<size_t>(end - p) < l) return false;
    v = p;
    vl = l;
    p += l;
    return true;
  };
  const uint8_t* v;
  size_t vl;
  if (!readTlv(0x30, v, vl)) return false;
  // Parsing continues inside the SEQUENCE, so the four fields below must fill it exactly, which
  // the final p == end check confirms.
  p = v;
  end = v + vl;
  // Drops any leading zero bytes such as the DER sign byte and left-pads to 32 bytes; a value
  // longer than 32 bytes after that is rejected.
  auto fixed = [](const uint8_t* q, size_t l, Bytes& o) {
    while (l > 32 && *q == 0) ++q, --l;
    if (l > 32) return false;
    o.assign(32 - l, 0);
    o.insert(o.end(), q, q + l);
    return true;
  };
  if (!readTlv(0x02, v, vl) || !fixed(v, vl, x32)) return false;
  if (!readTlv(0x02, v, vl) || !fixed(v, vl, y32)) return false;
  if (!readTlv(0x04, v, vl) || vl != 32) return false;
  hash32.assign(v, v + vl);
  if (!readTlv(0x04, v, vl)) return false;
  c2.assign(v, v + vl);
  return p == end;
}

bool sm2Z(const uint8_t* xy64, const uint8_t* id, size_t idLen, uint8_t* z32) {
  // a, b, xG, yG are fixed for the curve; computed once.
  static uint8_t curve[128];
  static bool curveOk = false;
  static std::once_flag once;
  // The 128-byte block holds a, b, xG and yG at 32 bytes each, built once under call_once so
  // concurrent first calls are safe. Z is SM3 over ENTL, the id, this block and the public X||Y.
  std::call_once(once, [] {
    GroupPtr g = sm2Group();
    BnPtr p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
    BnCtxPtr bctx(BN_CTX_new());
    curveOk = g && p && a && b && x && y && bctx &&
              EC_GROUP_get_curve(g.get(), p.get(), a.get(), b.get(), bctx.get()) == 1 &&
              EC_POINT_get_affine_coordinates(g.get(), EC_GROUP_get0_generator(g.get()), x.get(),
                                              y.get(), bctx.get()) == 1 &&
              rightAlign(a.get(), curve, 32) && rightAlign(b.get(), curve + 32, 32) &&
              rightAlign(x.get(), curve + 64, 32) && rightAlign(y.get(), curve + 96, 32);
  });
  // ENTL is the id length in bits as two bytes, so the id must be under 8192 bytes (8192·8 = 65536
  // does not fit). For example a 16-byte id gives 128 bits, bytes 00 80.
  if (!curveOk || idLen >= 8192) return false;
  const uint8_t entl[2] = {static_cast<uint8_t>((idLen * 8) >> 8),
                           static_cast<uint8_t>((idLen * 8) & 0xff)};
  MdCtxPtr md(EVP_MD_CTX_new());
  unsigned int n = 0;
  return md && EVP_DigestInit_ex(md.get(), EVP_sm3(), nullptr) == 1 &&
         EVP_DigestUpdate(md.get(), entl, 2) == 1 &&
         (idLen == 0 || EVP_DigestUpdate(md.get(), id, idLen) == 1) &&
         EVP_DigestUpdate(md.get(), curve, sizeof curve) == 1 &&
         EVP_DigestUpdate(md.get(), xy64, 64) == 1 && EVP_DigestFinal_ex(md.get(), z32, &n) == 1 &&
         n == 32;
}

PkeyPtr rsaGenerate(unsigned bits) {
  return PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

PkeyPtr rsaFromPrivateBlob(const RSAPRIVATEKEYBLOB& b) {
  size_t nb = b.BitLen / 8;
  // BitLen must be a whole number of bytes; for example 2048 gives 256 bytes.
  if (b.BitLen % 8 || nb == 0 || nb > MAX_RSA_MODULUS_LEN) return nullptr;
  auto bn = [](const uint8_t* p, size_t n) { return BnPtr(BN_bin2bn(p, static_cast<int>(n), nullptr)); };
  // Every field of the blob is read over its full fixed-size array as a big-endian number, so
  // leading zero padding in the arrays does not change the values.
  BnPtr n = bn(b.Modulus, sizeof b.Modulus), e = bn(b.PublicExponent, sizeof b.PublicExponent),
        d = bn(b.PrivateExponent, sizeof b.PrivateExponent), p = bn(b.Prime1, sizeof b.Prime1),
        q = bn(b.Prime2, sizeof b.Prime2), dp = bn(b.Prime1Exponent, sizeof b.Prime1Exponent),
        dq = bn(b.Prime2Exponent, sizeof b.Prime2Exponent),
        qi = bn(b.Coefficient, sizeof b.Coefficient);
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  // The modulus must have exactly BitLen bits, which ties the declared length to the actual key.
  if (!bld || !n || !e || !d || !p || !q || !dp || !dq || !qi ||
      BN_num_bits(n.get()) != static_cast<int>(b.BitLen) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qi.get()))
    return nullptr;
  PkeyPtr k = fromData("RSA", bld.get(), EVP_PKEY_KEYPAIR);
  if (!k) return nullptr;
  PkeyCtxPtr c(EVP_PKEY_CTX_new_from_pkey(nullptr, k.get(), nullptr));
  // The pairwise check refuses blobs whose components do not form a consistent key pair.
  if (!c || EVP_PKEY_pairwise_check(c.get()) != 1) return nullptr;
  return k;
}

PkeyPtr rsaFromPublic(const Bytes& spki) {
  const uint8_t* p = spki.data();
  PkeyPtr k(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
  if (!k || !EVP_PKEY_is_a(k.get(), "RSA")) return nullptr;
  return k;
}

bool rsaSignRaw(EVP_PKEY* k, const uint8_t* in, size_t n, Bytes& sig) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, k, nullptr));
  size_t len = 0;
  // PKCS#1 v1.5 padding is used without a digest set, so the input is padded and signed as given
  // and the caller supplies any encoded digest. The first sign call reports the size, the second
  // writes the signature.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &len, in, n) != 1)
    return false;
  sig.assign(len, 0);
  if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, in, n) != 1) return false;
  sig.resize(len);
  return true;
}

bool rsaDecrypt(EVP_PKEY* k, const uint8_t* in, size_t n, SecureBytes& out) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, k, nullptr));
  size_t len = 0;
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &len, in, n) != 1)
    return false;
  SecureBytes pt(len);
  if (EVP_PKEY_decrypt(ctx.get(), pt.data(), &len, in, n) != 1) return false;
  out = SecureBytes(pt.data(), len);
  return true;
}

// For an RSA key this is the modulus length in bytes, for example 256 for RSA-2048.
size_t rsaModulusBytes(EVP_PKEY* k) { return static_cast<size_t>(EVP_PKEY_get_size(k)); }

bool rsaPublicBlob(EVP_PKEY* k, RSAPUBLICKEYBLOB& out) {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  bool ok = EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
            EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_RSA_E, &e) == 1;
  // The bignums are handed to owning pointers before the check, so they are freed whether or not
  // both reads worked.
  BnPtr nn(n), ee(e);
  if (!ok) return false;
  // The blob is zeroed first so that rightAlign only has to write the significant right-aligned
  // bytes of modulus and exponent.
  std::memset(&out, 0, sizeof out);
  out.AlgID = SGD_RSA;
  out.BitLen = static_cast<ULONG>(BN_num_bits(nn.get()));
  return rightAlign(nn.get(), out.Modulus, sizeof out.Modulus) &&
         rightAlign(ee.get(), out.PublicExponent, sizeof out.PublicExponent);
}

// SM2 public keys are stored as raw X||Y, everything else as a DER SubjectPublicKeyInfo; the
// second encoding call must write the length the first one measured.
bool publicEncoding(KeyType t, EVP_PKEY* k, Bytes& out) {
  if (t == KeyType::Sm2) return sm2PublicOf(k, out);
  int len = i2d_PUBKEY(k, nullptr);
  if (len <= 0) return false;
  out.assign(static_cast<size_t>(len), 0);
  uint8_t* p = out.data();
  return i2d_PUBKEY(k, &p) == len;
}

bool privateEncoding(KeyType t, EVP_PKEY* k, SecureBytes& out) {
  // An SM2 private key is kept as its 32-byte scalar; other keys as DER, whose OpenSSL buffer is
  // wiped and freed once copied into SecureBytes.
  if (t == KeyType::Sm2) {
    BIGNUM* d = nullptr;
    if (EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) return false;
    BnPtr dd(d);
    out = SecureBytes(32);
    return rightAlign(dd.get(), out.data(), 32);
  }
  uint8_t* der = nullptr;
  int len = i2d_PrivateKey(k, &der);
  if (len <= 0) return false;
  out = SecureBytes(der, static_cast<size_t>(len));
  OPENSSL_clear_free(der, static_cast<size_t>(len));
  return true;
}

// Reverses publicEncoding and privateEncoding: SM2 needs a 32-byte scalar and 64-byte point, and
// any other stored key must decode as RSA.
PkeyPtr keyFromStorage(KeyType t, const SecureBytes& priv, const Bytes& pub) {
  if (t == KeyType::Sm2) {
    if (priv.size() != 32 || pub.size() != 64) return nullptr;
    return sm2Build(priv.data(), pub.data());
  }
  const uint8_t* p = priv.data();
  PkeyPtr k(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(priv.size())));
  if (!k || !EVP_PKEY_is_a(k.get(), "RSA")) return nullptr;
  return k;
}

std::string keyAad(const std::string& appUid, const std::string& container, bool sign,
                   const std::string& kid) {
  // The container name goes in as hex, so any characters in it, slashes included, cannot blur the
  // path-like fields. For example container "ab" contributes the hex of bytes 0x61 0x62.
  return "softskf/key/" + appUid + "/" + toHex(reinterpret_cast<const uint8_t*>(container.data()),
                                               container.size()) +
         (sign ? "/sign/" : "/enc/") + kid;
}

bool sm4EcbDecrypt(const uint8_t* key16, const uint8_t* in, size_t n, SecureBytes& out) {
  // Input must be a non-empty whole number of 16-byte blocks; with padding off the output length
  // must equal the input length.
  if (n == 0 || n % 16) return false;
  CipherPtr sm4(EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr));
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  SecureBytes pt(n);
  int len = 0, fin = 0;
  if (!sm4 || !ctx || EVP_DecryptInit_ex(ctx.get(), sm4.get(), nullptr, key16, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), pt.data(), &len, in, static_cast<int>(n)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), pt.data() + len, &fin) != 1 ||
      static_cast<size_t>(len + fin) != n)
    return false;
  out = std::move(pt);
  return true;
}

}  // namespace softskf
