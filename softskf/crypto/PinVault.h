// PIN verification and token-key wrapping.
//
// PBKDF2-HMAC-SHA256(pin, salt, iterations) yields 64 bytes: the first 32 are
// the verifier that is stored and compared in constant time, the last 32 are a
// key-encryption key that is never stored. The token key (32 random bytes,
// which seals every private key of the application) is kept wrapped with
// AES-256-GCM under the KEK of each PIN, so either PIN can recover it and an
// unblock or a PIN change only re-wraps it: the keys survive.
#pragma once

#include "softskf/store/TokenModel.h"
#include "softskf/util/Secure.h"

#include <string>

namespace softskf {

constexpr uint32_t kPbkdf2Iterations = 20000;

bool randomBytes(uint8_t* p, size_t n);
SecureBytes randomSecret(size_t n);
std::string randomId();  // 16 hex characters

// AES-256-GCM; output iv(12) || ciphertext || tag(16).
bool aeadSeal(const SecureBytes& key, const std::string& aad, const uint8_t* pt, size_t n,
              Bytes& out);
bool aeadOpen(const SecureBytes& key, const std::string& aad, const Bytes& in, SecureBytes& out);

std::string pinAad(const std::string& appUid, bool admin);

// Fresh salt, verifier and wrap of tokenKey under pin. Retry fields untouched.
bool setPin(PinRecord& rec, const std::string& pin, const SecureBytes& tokenKey,
            const std::string& aad);
// True when pin matches; then tokenKey holds the unwrapped token key.
bool checkPin(const PinRecord& rec, const std::string& pin, const std::string& aad,
              SecureBytes& tokenKey);

}  // namespace softskf
