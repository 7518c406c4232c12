// Byte buffers of softshe. SecureBuf wipes itself (OPENSSL_cleanse) when it
// is destroyed or replaced, for PINs, PIN-derived keys and private-key
// encodings.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace softshe {

using Bytes = std::vector<uint8_t>;

class SecureBuf {
public:
    SecureBuf() = default;
    explicit SecureBuf(size_t n) : m_data(n, 0) {}
    SecureBuf(const uint8_t* p, size_t n) : m_data(p, p + n) {}
    SecureBuf(const SecureBuf&) = delete;
    SecureBuf& operator=(const SecureBuf&) = delete;
    SecureBuf(SecureBuf&& o) noexcept : m_data(std::move(o.m_data)) { o.m_data.clear(); }
    SecureBuf& operator=(SecureBuf&& o) noexcept
    {
        if (this != &o) {
            wipe();
            m_data = std::move(o.m_data);
            o.m_data.clear();
        }
        return *this;
    }
    ~SecureBuf() { wipe(); }

    void wipe()
    {
        if (!m_data.empty())
            OPENSSL_cleanse(m_data.data(), m_data.size());
        m_data.clear();
    }
    uint8_t* data() { return m_data.data(); }
    const uint8_t* data() const { return m_data.data(); }
    size_t size() const { return m_data.size(); }
    bool empty() const { return m_data.empty(); }

private:
    std::vector<uint8_t> m_data;
};

// Lower-case hex; fromHex refuses odd lengths and non-hex characters.
std::string toHex(const uint8_t* p, size_t n);
inline std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }
bool fromHex(const std::string& text, Bytes& out);

} // namespace softshe
