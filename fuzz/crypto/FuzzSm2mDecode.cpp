// Feeds arbitrary bytes to every SM2 message decoder: the strict decoders,
// the template decoders with a re-encode, and the processing entry points a
// decoded message reaches first.
#include <cstddef>
#include <cstdint>

#include "core/OsslPtr.h"
#include "crypto/SM2m.h"

namespace {

// Decodes with the lenient decoder `d2i` and re-encodes any value it yields with `i2d`, then frees
// both; the encoded length is discarded, so only a crash or leak shows up.
template <typename T>
void TemplateRoundTrip(T* (*d2i)(T**, const unsigned char**, long),
                       int (*i2d)(const T*, unsigned char**), void (*freeFn)(T*),
                       const uint8_t* data, size_t size)
{
    const unsigned char* p = data;
    // `d2i` advances its pointer past the bytes it consumed, so a copy of `data` is passed.
    T* v = d2i(nullptr, &p, static_cast<long>(size));
    if (!v)
        return;
    unsigned char* out = nullptr;
    int n = i2d(v, &out);
    OPENSSL_free(out);
    (void)n;
    freeFn(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The strict decoder comes first; an accepted message is re-encoded, and each signer info goes
    // through the certificate lookup and digest-attribute extraction.
    if (SM2M* m = d2i_SM2M_strict(data, static_cast<long>(size))) {
        unsigned char* out = nullptr;
        int n = i2d_SM2M(m, &out);
        OPENSSL_free(out);
        (void)n;
        STACK_OF(SM2M_SIGNER_INFO)* sis = SM2M_get_signer_info(m);
        for (int i = 0; i < sk_SM2M_SIGNER_INFO_num(sis); ++i) {
            SM2M_SIGNER_INFO* si = sk_SM2M_SIGNER_INFO_value(sis, i);
            SM2M_cert_from_signer_info(m, si);
            SM2M_digest_from_attributes(si->auth_attr);
        }
        STACK_OF(X509)* signers = SM2M_get0_signers(m, nullptr, 0);
        sk_X509_free(signers);
        SM2M_free(m);
    }
    if (SM2_Cipher* c = d2i_SM2_Cipher_strict(data, static_cast<long>(size)))
        SM2_Cipher_free(c);
    // The same bytes go through every lenient template decoder, whether or not the strict ones
    // accepted them.
    TemplateRoundTrip(d2i_SM2M, i2d_SM2M, SM2M_free, data, size);
    TemplateRoundTrip(d2i_SM2M_SIGNER_INFO, i2d_SM2M_SIGNER_INFO, SM2M_SIGNER_INFO_free, data, size);
    TemplateRoundTrip(d2i_CERT_TOKEN_AB, i2d_CERT_TOKEN_AB, CERT_TOKEN_AB_free, data, size);
    TemplateRoundTrip(d2i_TOKEN_BA2, i2d_TOKEN_BA2, TOKEN_BA2_free, data, size);
    // Empties the OpenSSL error queue so that errors from one input do not carry over to the next.
    ERR_clear_error();
    return 0;
}
