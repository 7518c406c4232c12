// Ownership wrappers and small helpers over OpenSSL for the cloud simulator.
// The simulator deliberately shares no code with the library it serves, so
// it keeps its own small toolbox here.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

namespace cloudsim {

template <typename T, void (*F)(T*)>
struct Freer {
    void operator()(T* p) const { F(p); }
};
template <typename T, void (*F)(T*)>
using Owned = std::unique_ptr<T, Freer<T, F>>;

using BioPtr = Owned<BIO, BIO_free_all>;
using PkeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxPtr = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using CipherCtxPtr = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using X509Ptr = Owned<X509, X509_free>;
using ReqPtr = Owned<X509_REQ, X509_REQ_free>;
using CrlPtr = Owned<X509_CRL, X509_CRL_free>;
using RevokedPtr = Owned<X509_REVOKED, X509_REVOKED_free>;
using NamePtr = Owned<X509_NAME, X509_NAME_free>;
using ExtPtr = Owned<X509_EXTENSION, X509_EXTENSION_free>;
using StorePtr = Owned<X509_STORE, X509_STORE_free>;
using StoreCtxPtr = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using IntPtr = Owned<ASN1_INTEGER, ASN1_INTEGER_free>;
using TimePtr = Owned<ASN1_TIME, ASN1_TIME_free>;
using OctetPtr = Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using BnPtr = Owned<BIGNUM, BN_free>;
using ObjPtr = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;
using OcspReqPtr = Owned<OCSP_REQUEST, OCSP_REQUEST_free>;
using OcspRespPtr = Owned<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using OcspBasicPtr = Owned<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using Pkcs7Ptr = Owned<PKCS7, PKCS7_free>;
using TsReqPtr = Owned<TS_REQ, TS_REQ_free>;
using TsRespPtr = Owned<TS_RESP, TS_RESP_free>;
using TsCtxPtr = Owned<TS_RESP_CTX, TS_RESP_CTX_free>;

inline void freeX509Stack(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
using X509StackPtr = Owned<STACK_OF(X509), freeX509Stack>;

using Bytes = std::vector<unsigned char>;

// The GM/T 0009 default signer id; OpenSSL 3 uses an empty id unless told.
inline const std::string kSm2DefaultId = "1234567812345678";

// Drains the OpenSSL error queue into one line (for logs and error answers).
std::string opensslErrors();

std::string base64Encode(const unsigned char* data, size_t len);
inline std::string base64Encode(const Bytes& b) { return base64Encode(b.data(), b.size()); }
// Strict standard Base64; whitespace is ignored. False on any other byte.
bool base64Decode(const std::string& text, Bytes& out);
std::string hexLower(const unsigned char* data, size_t len);

bool isSm2Key(const EVP_PKEY* key);

// DER encoders; empty on failure.
Bytes derOfCert(X509* cert);
std::string pemOfCert(X509* cert);
X509Ptr certFromDer(const Bytes& der);
X509Ptr certFromPem(const std::string& pem);

// Serial number as upper-case hex without leading zeros ("0" for zero);
// the key of the issued/revoked state.
std::string serialHex(const ASN1_INTEGER* serial);

// Files: whole-file read; write through a temporary and rename, so a crash
// never leaves a half-written key or certificate behind.
bool readFile(const std::string& path, std::string& out);
bool writeFileAtomic(const std::string& path, const std::string& data, bool secret);

}  // namespace cloudsim
