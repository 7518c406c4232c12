// Helpers for SM2 message tests: owning pointers, DER of a message, and
// messages built through the public functions.
#pragma once

#include <string>

#include "core/ByteArray.h"
#include "core/OsslPtr.h"
#include "crypto/CCrypto.h"
#include "crypto/SM2m.h"

namespace zir_test {

using Sm2mPtr = OsslPtr<SM2M, SM2M_free>;

inline ByteArray DerOf(const SM2M* m)
{
    unsigned char* p = nullptr;
    int n = i2d_SM2M(m, &p);
    ByteArray out(p, static_cast<unsigned long>(n > 0 ? n : 0));
    OPENSSL_free(p);
    return out;
}

inline int Nid(int id) { return CCrypto::GetNid(id); }

// Streams `data` through the message's chain and completes it.
inline bool WriteThrough(SM2M* m, const ByteArray& data)
{
    BioPtr chain(SM2M_dataInit(m, nullptr));
    if (!chain)
        return false;
    if (data.length() > 0 && BIO_write(chain.get(), data.data(), data.length()) != data.length())
        return false;
    (void)BIO_flush(chain.get());
    return SM2M_dataFinal(m, chain.get()) == 1;
}

// Reads everything from a chain.
inline ByteArray ReadAll(BIO* chain)
{
    ByteArray out;
    unsigned char buf[4096];
    int n;
    while ((n = BIO_read(chain, buf, sizeof buf)) > 0)
        out.append(buf, n);
    return out;
}

} // namespace zir_test
