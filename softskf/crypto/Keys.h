// Key generation, storage encodings and the private-key operations of the
// software token, on OpenSSL 3 EVP. SM2 keys are EVP_PKEYs of type "SM2"
// (curve looked up by name); signing takes the digest e as given, exactly as
// a hardware token signs what the host hashed.
#pragma once

#include "device/skf/SkfTypes.h"
#include "softskf/store/TokenModel.h"
#include "softskf/util/Ossl.h"
#include "softskf/util/Secure.h"

#include <string>

namespace softskf {

// SM2
PkeyPtr sm2Generate();
PkeyPtr sm2FromPublic(const uint8_t* xy64);
// True when the 64 bytes x || y are a point of the SM2 curve.
bool sm2PointOnCurve(const uint8_t* xy64);
bool sm2PublicOf(EVP_PKEY* k, Bytes& xy64);
bool sm2PublicFromScalar(const uint8_t* d32, Bytes& xy64);
bool sm2SignDigest(EVP_PKEY* k, const uint8_t* e, size_t n, uint8_t* r32, uint8_t* s32);
// The same with a context made by sm2SignContext, reusable for many signatures.
PkeyCtxPtr sm2SignContext(EVP_PKEY* k);
bool sm2SignDigest(EVP_PKEY_CTX* ctx, const uint8_t* e, size_t n, uint8_t* r32, uint8_t* s32);
bool sm2VerifyDigest(EVP_PKEY* pub, const uint8_t* e, size_t n, const uint8_t* r32,
                     const uint8_t* s32);
bool sm2Decrypt(EVP_PKEY* k, const uint8_t* x32, const uint8_t* y32, const uint8_t* hash32,
                const uint8_t* c2, size_t c2len, SecureBytes& out);
bool sm2Encrypt(EVP_PKEY* pub, const uint8_t* pt, size_t n, Bytes& x32, Bytes& y32, Bytes& hash32,
                Bytes& c2);
// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA), GM/T 0003.
bool sm2Z(const uint8_t* xy64, const uint8_t* id, size_t idLen, uint8_t* z32);

// RSA
PkeyPtr rsaGenerate(unsigned bits);
PkeyPtr rsaFromPrivateBlob(const RSAPRIVATEKEYBLOB& b);
PkeyPtr rsaFromPublic(const Bytes& spki);
bool rsaSignRaw(EVP_PKEY* k, const uint8_t* in, size_t n, Bytes& sig);  // PKCS#1 v1.5 type 1
bool rsaDecrypt(EVP_PKEY* k, const uint8_t* in, size_t n, SecureBytes& out);
bool rsaPublicBlob(EVP_PKEY* k, RSAPUBLICKEYBLOB& out);
size_t rsaModulusBytes(EVP_PKEY* k);

// Storage: public encodings are SM2 X||Y or RSA SubjectPublicKeyInfo DER;
// private encodings are SM2 d (32 bytes) or RSA PKCS#1 DER. Both are sealed
// before they reach the store.
bool publicEncoding(KeyType t, EVP_PKEY* k, Bytes& out);
bool privateEncoding(KeyType t, EVP_PKEY* k, SecureBytes& out);
PkeyPtr keyFromStorage(KeyType t, const SecureBytes& priv, const Bytes& pub);
std::string keyAad(const std::string& appUid, const std::string& container, bool sign,
                   const std::string& kid);

// SM4-ECB without padding (the envelope cipher of delivered key pairs).
bool sm4EcbDecrypt(const uint8_t* key16, const uint8_t* in, size_t n, SecureBytes& out);

}  // namespace softskf
