/*
 * Seals a private key under a PIN and opens it again. sealKey derives 64 bytes from the PIN with
 * PBKDF2, stores the first half as a verifier and uses the second half as the AES-256-GCM key for
 * the PKCS#8 encoding, with associated data built from the record's type and certificate. openKey
 * repeats the derivation with the stored salt and count, compares the verifier before decrypting,
 * and then checks the decoded key against the record's type and certificate.
 */
#include "softshe/crypto/KeySeal.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "softshe/crypto/CertText.h"

namespace softshe {
namespace {

constexpr size_t kSaltLen = 16;
constexpr size_t kIvLen = 12;
constexpr size_t kTagLen = 16;

bool derive(const std::string& pin, const Bytes& salt, uint32_t iterations, SecureBuf& out)
{
    out = SecureBuf(64);
    return PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(), static_cast<int>(salt.size()),
                             static_cast<int>(iterations), EVP_sha256(), 64, out.data()) == 1;
}

std::string sealAad(const TokenRecord& t)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(t.cert.data(), t.cert.size(), md, &n, EVP_sha256(), nullptr);
    // For an SM2 record this gives "softshe/key/sm2/" followed by 64 hex digits, so a change to
    // the type or to any byte of the certificate makes the GCM tag check fail.
    return "softshe/key/" + t.type + "/" + toHex(md, n);
}

bool aeadSeal(const uint8_t* key, const std::string& aad, const SecureBuf& plain, Bytes& out)
{
    // The layout is IV (12) | ciphertext | tag (16); GCM does not pad, so a 100-byte key encoding
    // gives 128 bytes, with the tag at offset 112.
    out.assign(kIvLen + plain.size() + kTagLen, 0);
    if (RAND_bytes(out.data(), kIvLen) != 1)
        return false;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, out.data()) == 1 &&
           EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const uint8_t*>(aad.data()),
                             static_cast<int>(aad.size())) == 1 &&
           EVP_EncryptUpdate(ctx.get(), out.data() + kIvLen, &len, plain.data(), static_cast<int>(plain.size())) == 1 &&
           EVP_EncryptFinal_ex(ctx.get(), out.data() + kIvLen + len, &len) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, out.data() + kIvLen + plain.size()) == 1;
}

bool aeadOpen(const uint8_t* key, const std::string& aad, const Bytes& in, SecureBuf& out)
{
    // Besides the 28 bytes of IV and tag, at least one byte of ciphertext is required, so an empty
    // or truncated record is refused.
    if (in.size() <= kIvLen + kTagLen)
        return false;
    const size_t n = in.size() - kIvLen - kTagLen;
    SecureBuf plain(n);
    Bytes tag(in.end() - kTagLen, in.end());
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The IV comes from the first 12 bytes; the expected tag is set before EVP_DecryptFinal_ex,
    // which is where GCM compares it and fails on any change to the ciphertext, key or associated
    // data.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, in.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const uint8_t*>(aad.data()),
                          static_cast<int>(aad.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &len, in.data() + kIvLen, static_cast<int>(n)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) != 1)
        return false;
    out = std::move(plain);
    return true;
}

bool encodePkcs8(EVP_PKEY* key, SecureBuf& out)
{
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    if (!p8)
        return false;
    unsigned char* der = nullptr;
    int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
    PKCS8_PRIV_KEY_INFO_free(p8);
    if (n <= 0)
        return false;
    out = SecureBuf(der, static_cast<size_t>(n));
    // The OpenSSL buffer holds the private key in clear, so it is wiped as it is freed.
    OPENSSL_clear_free(der, static_cast<size_t>(n));
    return true;
}

PkeyPtr decodePkcs8(const SecureBuf& der)
{
    const unsigned char* p = der.data();
    PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
    if (!p8)
        return nullptr;
    // Trailing bytes after the PKCS#8 structure make decoding fail, as in certFromDer.
    const bool whole = p == der.data() + der.size();
    PkeyPtr key(whole ? EVP_PKCS82PKEY(p8) : nullptr);
    PKCS8_PRIV_KEY_INFO_free(p8);
    return key;
}

} // namespace

std::string keyType(EVP_PKEY* key)
{
    if (!key)
        return std::string();
    if (EVP_PKEY_is_a(key, "SM2"))
        return "sm2";
    if (EVP_PKEY_is_a(key, "RSA"))
        return "rsa";
    return std::string();
}

bool sealKey(const std::string& pin, EVP_PKEY* key, TokenRecord& t)
{
    Bytes salt(kSaltLen);
    SecureBuf derived, plain;
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 || !derive(pin, salt, kPinIterations, derived) ||
        !encodePkcs8(key, plain))
        return false;
    Bytes sealed;
    if (!aeadSeal(derived.data() + 32, sealAad(t), plain, sealed))
        return false;
    // The record is written only after every step has succeeded, so a failed seal leaves t as it
    // was.
    t.pinSalt = salt;
    t.pinIterations = kPinIterations;
    t.pinVerifier.assign(derived.data(), derived.data() + 32);
    t.sealedKey = std::move(sealed);
    return true;
}

OpenResult openKey(const std::string& pin, const TokenRecord& t, SharedPkey& key)
{
    SecureBuf derived;
    // A verifier of the wrong size or a failed derivation counts as a damaged record, not as a
    // wrong PIN.
    if (t.pinVerifier.size() != 32 || !derive(pin, t.pinSalt, t.pinIterations, derived))
        return OpenResult::Tampered;
    // Comparing the verifier first is what tells a wrong PIN apart from a damaged record;
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    if (CRYPTO_memcmp(derived.data(), t.pinVerifier.data(), 32) != 0)
        return OpenResult::WrongPin;
    SecureBuf plain;
    if (!aeadOpen(derived.data() + 32, sealAad(t), t.sealedKey, plain))
        return OpenResult::Tampered;
    PkeyPtr opened = decodePkcs8(plain);
    X509Ptr cert = certFromDer(t.cert.data(), t.cert.size());
    // Even a key that decrypts is refused unless its type is the record's type and it matches the
    // certificate's public key.
    if (!opened || !cert || keyType(opened.get()) != t.type || X509_check_private_key(cert.get(), opened.get()) != 1)
        return OpenResult::Tampered;
    key = SharedPkey(opened.release(), EVP_PKEY_free);
    return OpenResult::Ok;
}

} // namespace softshe
