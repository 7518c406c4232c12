// unique_ptr aliases that free OpenSSL objects with their own free functions.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

template <typename T, void (*Free)(T*)>
struct OsslDeleter {
    void operator()(T* p) const { Free(p); }
};

template <typename T, void (*Free)(T*)>
using OsslPtr = std::unique_ptr<T, OsslDeleter<T, Free>>;

namespace ossl_detail {
inline void freeBio(BIO* b) { BIO_free_all(b); }
inline void freeOpenssl(unsigned char* p) { OPENSSL_free(p); }
inline void freeX509Stack(STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }
} // namespace ossl_detail

using BioPtr = OsslPtr<BIO, ossl_detail::freeBio>;
using BignumPtr = OsslPtr<BIGNUM, BN_free>;
using BnCtxPtr = OsslPtr<BN_CTX, BN_CTX_free>;
using EvpPkeyPtr = OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using EvpPkeyCtxPtr = OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EvpMdCtxPtr = OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using EvpCipherCtxPtr = OsslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using X509Ptr = OsslPtr<X509, X509_free>;
using X509ReqPtr = OsslPtr<X509_REQ, X509_REQ_free>;
using X509NamePtr = OsslPtr<X509_NAME, X509_NAME_free>;
using X509StorePtr = OsslPtr<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = OsslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using X509StackPtr = OsslPtr<STACK_OF(X509), ossl_detail::freeX509Stack>;
using Pkcs7Ptr = OsslPtr<PKCS7, PKCS7_free>;
using EcdsaSigPtr = OsslPtr<ECDSA_SIG, ECDSA_SIG_free>;
using Asn1IntegerPtr = OsslPtr<ASN1_INTEGER, ASN1_INTEGER_free>;
using OsslBytesPtr = OsslPtr<unsigned char, ossl_detail::freeOpenssl>;

// Drains OpenSSL's error queue of this thread into one text (for the log),
// leaving the queue empty so nothing leaks into the next call.
std::string DrainOpensslErrors();
