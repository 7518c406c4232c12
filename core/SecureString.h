// Buffers for secrets (PINs, key material) that wipe themselves on every path.
#pragma once

#include <openssl/crypto.h>

#include <string>
#include <vector>

// Wipes the whole buffer of s, not only its current text: a shortened string
// keeps old bytes in its spare capacity, and a short string that was moved
// from keeps its text inside the object (the move copies it out).
inline void WipeString(std::string& s)
{
    s.resize(s.capacity());  // within capacity: no reallocation, same buffer
    if (!s.empty())
        OPENSSL_cleanse(&s[0], s.size());
    s.clear();
}

// Holds a copy of a secret text and wipes it when it goes out of scope.
class SecureString {
public:
    SecureString() = default;
    explicit SecureString(const std::string& s) : m_text(s) {}
    // Takes the text over and wipes what the move leaves in the source.
    explicit SecureString(std::string&& s) : m_text(std::move(s)) { WipeString(s); }
    SecureString(const SecureString&) = delete;
    SecureString& operator=(const SecureString&) = delete;
    ~SecureString() { WipeString(m_text); }

    const std::string& str() const { return m_text; }
    const char* c_str() const { return m_text.c_str(); }
    size_t size() const { return m_text.size(); }
    bool empty() const { return m_text.empty(); }

private:
    std::string m_text;
};

class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(size_t n) : m_bytes(n) {}
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    ~SecureBytes()
    {
        if (!m_bytes.empty())
            OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    }
    unsigned char* data() { return m_bytes.data(); }
    const unsigned char* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    void resize(size_t n) { m_bytes.resize(n); }

private:
    std::vector<unsigned char> m_bytes;
};
