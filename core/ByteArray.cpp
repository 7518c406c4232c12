/*
 * ByteArray's copying members over a std::vector. A null pointer or a non-positive length gives an
 * empty buffer; Copy clears in that case, and append leaves the contents unchanged, so append(p,
 * 0) is a no-op.
 */
#include "core/ByteArray.h"

ByteArray::ByteArray(const unsigned char* p, unsigned long n)
{
    if (p && n > 0)
        m_bytes.assign(p, p + n);
}

ByteArray::ByteArray(const char* p, int n)
{
    if (p && n > 0)
        m_bytes.assign(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(p) + n);
}

void ByteArray::Copy(const unsigned char* p, int n)
{
    if (p && n > 0)
        m_bytes.assign(p, p + n);
    else
        m_bytes.clear();
}

void ByteArray::append(const unsigned char* p, int n)
{
    if (p && n > 0)
        m_bytes.insert(m_bytes.end(), p, p + n);
}

ByteArray& ByteArray::operator+=(const ByteArray& other)
{
    // Copy first: other may be *this.
    std::vector<unsigned char> tail(other.m_bytes);
    m_bytes.insert(m_bytes.end(), tail.begin(), tail.end());
    return *this;
}
