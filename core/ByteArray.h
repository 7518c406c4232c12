// ByteArray: the owned, growable byte buffer in which binary values travel
// between the library's modules. Copies are deep.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class ByteArray {
public:
    ByteArray() = default;
    // A null pointer or n <= 0 gives an empty buffer; the two pointer forms differ only in the
    // type of the length.
    ByteArray(const unsigned char* p, unsigned long n);
    ByteArray(const char* p, int n);
    // The string's bytes are copied as they are, embedded zero bytes included.
    explicit ByteArray(const std::string& s) : ByteArray(s.data(), static_cast<int>(s.size())) {}
    ByteArray(const ByteArray&) = default;
    ByteArray(ByteArray&&) noexcept = default;
    virtual ~ByteArray() = default;

    void Copy(const unsigned char* p, int n);
    bool IsEmpty() const { return m_bytes.empty(); }
    void Empty() { m_bytes.clear(); }
    // The pointer refers into the vector, so any call that changes the size may move it.
    unsigned char* data() { return m_bytes.data(); }
    const unsigned char* data() const { return m_bytes.data(); }
    int length() const { return static_cast<int>(m_bytes.size()); }
    void append(const unsigned char* p, int n);
    // A negative n empties the buffer, and growing appends zero bytes: resize(4) on two bytes adds
    // two 0x00.
    void resize(int n) { m_bytes.resize(n > 0 ? static_cast<size_t>(n) : 0); }
    std::string toString() const { return std::string(m_bytes.begin(), m_bytes.end()); }

    ByteArray& operator=(const ByteArray&) = default;
    ByteArray& operator=(ByteArray&&) noexcept = default;
    ByteArray& operator+=(const ByteArray& other);
    bool operator==(const ByteArray& other) const { return m_bytes == other.m_bytes; }
    bool operator!=(const ByteArray& other) const { return m_bytes != other.m_bytes; }

private:
    std::vector<unsigned char> m_bytes;
};
