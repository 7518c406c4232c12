/*
 * Turns a PIN into a verifier and a key-encryption key with PBKDF2-HMAC-SHA256, and seals or opens
 * byte strings with AES-256-GCM under a 32-byte key and an AAD string. setPin draws a fresh salt,
 * derives 64 bytes, keeps the first half as the verifier and seals the token key under the second
 * half. checkPin repeats the derivation with the stored salt and count, compares verifiers in
 * constant time, and opens the wrap only after they match. The AAD from pinAad binds each wrap to
 * one application uid and PIN role.
 */
#include "softskf/crypto/PinVault.h"

#include "softskf/util/Ossl.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace softskf {
namespace {

constexpr size_t kIvLen = 12;
constexpr size_t kTagLen = 16;

bool derive(const std::string& pin, const Bytes& salt, uint32_t iterations, SecureBytes& out) {
  // The store refuses other counts; this keeps a PIN check bounded (and the
  // count within int) whatever record it is given.
  if (iterations < kMinPinIterations || iterations > kMaxPinIterations) return false;
  // Sized before the call because PBKDF2 writes into this buffer: 32 bytes of verifier followed by
  // 32 bytes of KEK.
  out = SecureBytes(64);
  return PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(),
                           static_cast<int>(salt.size()), static_cast<int>(iterations),
                           EVP_sha256(), 64, out.data()) == 1;
}

}  // namespace

bool randomBytes(uint8_t* p, size_t n) { return RAND_bytes(p, static_cast<int>(n)) == 1; }

SecureBytes randomSecret(size_t n) {
  SecureBytes s(n);
  // When the RNG fails, the buffer is wiped before it is returned.
  if (!randomBytes(s.data(), n)) s.wipe();
  return s;
}

std::string randomId() {
  uint8_t b[8];
  randomBytes(b, sizeof b);
  return toHex(b, sizeof b);
}

bool aeadSeal(const SecureBytes& key, const std::string& aad, const uint8_t* pt, size_t n,
              Bytes& out) {
  if (key.size() != 32) return false;
  // Layout iv(12) || ciphertext(n) || tag(16). For n = 32 the output is 60 bytes. GCM adds no
  // padding, so Final writes no extra bytes.
  out.assign(kIvLen + n + kTagLen, 0);
  if (!randomBytes(out.data(), kIvLen)) return false;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The AAD goes in first with a null output buffer. Opening with a different aad makes the tag
  // check fail.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const uint8_t*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kIvLen, &len, pt, static_cast<int>(n)) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kIvLen + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, out.data() + kIvLen + n) != 1)
    return false;
  return true;
}

bool aeadOpen(const SecureBytes& key, const std::string& aad, const Bytes& in, SecureBytes& out) {
  // The smallest valid input is 28 bytes, which is an empty plaintext.
  if (key.size() != 32 || in.size() < kIvLen + kTagLen) return false;
  size_t n = in.size() - kIvLen - kTagLen;
  SecureBytes pt(n);
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The tag is taken from the last 16 bytes and set before DecryptFinal. A wrong key, wrong AAD or
  // altered byte makes the Final call fail.
  Bytes tag(in.end() - kTagLen, in.end());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), in.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const uint8_t*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), pt.data(), &len, in.data() + kIvLen, static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), pt.data() + len, &len) != 1)
    return false;
  // out is assigned only after the tag has verified, so a failed open leaves the caller's buffer
  // unchanged.
  out = std::move(pt);
  return true;
}

std::string pinAad(const std::string& appUid, bool admin) {
  return "softskf/pin/" + appUid + (admin ? "/admin" : "/user");
}

bool setPin(PinRecord& rec, const std::string& pin, const SecureBytes& tokenKey,
            const std::string& aad) {
  Bytes salt(kPinSaltLen);
  if (!randomBytes(salt.data(), salt.size())) return false;
  SecureBytes dk;
  if (!derive(pin, salt, kPbkdf2Iterations, dk)) return false;
  SecureBytes kek(dk.data() + 32, 32);
  Bytes wrap;
  if (!aeadSeal(kek, aad, tokenKey.data(), tokenKey.size(), wrap)) return false;
  // The record is written only after every step has succeeded, so any failure leaves rec
  // unchanged.
  rec.salt = salt;
  rec.iterations = kPbkdf2Iterations;
  rec.verifier.assign(dk.data(), dk.data() + 32);
  rec.tokenKeyWrap = std::move(wrap);
  return true;
}

bool checkPin(const PinRecord& rec, const std::string& pin, const std::string& aad,
              SecureBytes& tokenKey) {
  SecureBytes dk;
  if (rec.verifier.size() != 32 || !derive(pin, rec.salt, rec.iterations, dk)) return false;
  // A wrong PIN stops here, before any decryption is tried.
  if (CRYPTO_memcmp(dk.data(), rec.verifier.data(), 32) != 0) return false;
  SecureBytes kek(dk.data() + 32, 32);
  return aeadOpen(kek, aad, rec.tokenKeyWrap, tokenKey) && tokenKey.size() == kTokenKeyLen;
}

}  // namespace softskf
