// The one-token store of softshe: a folder (ZIR_SOFTSHE_DIR, else
// $HOME/.softshe, else /tmp/softshe-<uid>) holding
//   token.dat   the whole token, replaced atomically
//   .lock       flock target that serialises writers across processes
//
// token.dat is text, one record per line, bytes in hex, with a SHA-256
// checksum of everything before it as the last line; a file that fails the
// checksum or any field check is refused as a whole:
//   softshe-token 1
//   type rsa|sm2
//   cert <DER>
//   pin <salt> <iterations> <verifier>
//   key <sealed private key>
//   stamp <image bytes, possibly empty>
//   checksum <sha256>
//
// Writers take a process mutex and an exclusive flock, write a temporary
// file (0600), fsync it, rename it over token.dat and fsync the folder.
// Readers take no lock: they see the old or the new file, never a mix.
#pragma once

#include <cstdint>
#include <string>

#include "softshe/common/Secure.h"

namespace softshe {

// Limits of what the store accepts.
constexpr size_t kMaxCertLength = 0xffff;  // the certificate travels with a 16-bit length
constexpr size_t kMaxStampLength = 4u << 20;

struct TokenRecord {
    std::string type;  // "rsa" or "sm2"
    Bytes cert;        // DER
    Bytes pinSalt;
    uint32_t pinIterations = 0;
    Bytes pinVerifier;
    Bytes sealedKey;   // iv || ciphertext || tag
    Bytes stamp;       // empty: no stamp
};

enum class LoadResult { Ok, Missing, Corrupt };

std::string encodeToken(const TokenRecord& t);
// False for anything but a complete, well-formed file with a good checksum.
bool decodeToken(const std::string& text, TokenRecord& out);

class TokenStore {
public:
    explicit TokenStore(std::string root);
    static std::string defaultRoot();

    const std::string& root() const { return m_root; }
    std::string tokenFile() const { return m_root + "/token.dat"; }

    LoadResult load(TokenRecord& out) const;
    bool exists() const;
    // Writes the token (creating the folder 0700); false with `error` set.
    bool save(const TokenRecord& t, std::string& error) const;
    bool remove(std::string& error) const;

private:
    std::string m_root;
};

} // namespace softshe
