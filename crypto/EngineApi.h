// Whether this build sees OpenSSL's ENGINE API and the legacy key types and
// methods (RSA, EC_KEY, RSA_METHOD, EVP_PKEY_METHOD). They are gone from the
// headers when the build asks for no deprecated API (ZIR_OPENSSL_NO_DEPRECATED:
// OPENSSL_API_COMPAT=30000 with OPENSSL_NO_DEPRECATED) or OpenSSL comes
// without engines; the library then works through the token-key provider
// alone and the "ZIV" engine does not exist.
#pragma once

#include <openssl/opensslconf.h>
#include <openssl/macros.h>

#if !defined(OPENSSL_NO_DEPRECATED_3_0) && !defined(OPENSSL_NO_ENGINE)
#define ZIR_HAVE_ENGINE 1
#else
#define ZIR_HAVE_ENGINE 0
#endif
