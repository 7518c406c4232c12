// Builds small certificates for the certificate tests, with the fields under
// test (names, string types, serial, dates, key identifiers, signature
// algorithm) set explicitly.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <string>
#include <utility>
#include <vector>

#include "core/OsslPtr.h"

namespace testcert {

// One attribute of an X.509 name; field is passed as text to the OpenSSL *_by_txt calls, and value
// always holds UTF-8 bytes whatever type says.
struct NameEntry {
    const char* field;
    std::string value;
    int type = MBSTRING_UTF8;  // MBSTRING_UTF8 or MBSTRING_BMP (value is UTF-8 either way)
};

// With issuer or subject left empty, the certificate gets an empty name there; every other field
// has a default that make() uses as given.
struct CertTemplate {
    std::vector<NameEntry> issuer;
    std::vector<NameEntry> subject;
    // Parsed by BN_hex2bn, so an odd number of hex digits is accepted and a leading zero does not
    // change the value.
    std::string serialHex = "0ABCDEF";
    std::string notBefore = "200101000000Z";   // UTCTime (13 chars) or GeneralizedTime (15)
    // The default uses the 15-character GeneralizedTime form, while notBefore uses the
    // 13-character UTCTime form.
    std::string notAfter = "20491231160000Z";
    // alg selects both the key type in makeKey and the digest in make; kRsaPss uses an RSA key
    // with SHA-256 and PSS padding.
    enum Alg { kRsaSha256, kEcSha384, kSm2, kRsaPss } alg = kRsaSha256;
    bool keyIds = true;
};

// kEcSha384 still gets a P-256 key, since only the digest changes; kRsaSha256 and kRsaPss both
// take the default 2048-bit RSA key.
inline EvpPkeyPtr makeKey(CertTemplate::Alg alg)
{
    switch (alg) {
    case CertTemplate::kEcSha384: return EvpPkeyPtr(EVP_EC_gen("P-256"));
    case CertTemplate::kSm2: return EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    default: return EvpPkeyPtr(EVP_RSA_gen(2048));
    }
}

// Each entry is appended at the end of the name as its own RDN (loc -1, set 0), in the order
// given.
inline void addName(X509_NAME* name, const std::vector<NameEntry>& entries)
{
    for (const auto& e : entries) {
        if (e.type == MBSTRING_BMP) {
            // Convert UTF-8 into a BMPString explicitly.
            ASN1_STRING* s = nullptr;
            ASN1_mbstring_copy(&s, reinterpret_cast<const unsigned char*>(e.value.data()),
                               static_cast<int>(e.value.size()), MBSTRING_UTF8, B_ASN1_BMPSTRING);
            // Created with V_ASN1_BMPSTRING so the converted bytes are stored as they are;
            // X509_NAME_add_entry copies the entry, so the entry and the temporary string are
            // freed afterwards.
            X509_NAME_ENTRY* entry = X509_NAME_ENTRY_create_by_txt(nullptr, e.field, V_ASN1_BMPSTRING,
                                                                   ASN1_STRING_get0_data(s), ASN1_STRING_length(s));
            X509_NAME_add_entry(name, entry, -1, 0);
            X509_NAME_ENTRY_free(entry);
            ASN1_STRING_free(s);
        } else {
            X509_NAME_add_entry_by_txt(name, e.field, e.type,
                                       reinterpret_cast<const unsigned char*>(e.value.data()),
                                       static_cast<int>(e.value.size()), -1, 0);
        }
    }
}

// ASN1_TIME_set_string keeps whichever form the text has, so tests control whether UTCTime or
// GeneralizedTime is encoded.
inline void setTime(ASN1_TIME* t, const std::string& text)
{
    ASN1_TIME_set_string(t, text.c_str());
}

// Returns a certificate signed by its own key.
inline X509Ptr make(const CertTemplate& tpl)
{
    EvpPkeyPtr key = makeKey(tpl.alg);
    X509Ptr cert(X509_new());
    // The value 2 means X.509 v3, which the key identifier extensions need.
    X509_set_version(cert.get(), 2);
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, tpl.serialHex.c_str());
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    setTime(X509_getm_notBefore(cert.get()), tpl.notBefore);
    setTime(X509_getm_notAfter(cert.get()), tpl.notAfter);
    addName(X509_get_issuer_name(cert.get()), tpl.issuer);
    addName(X509_get_subject_name(cert.get()), tpl.subject);
    X509_set_pubkey(cert.get(), key.get());
    if (tpl.keyIds) {
        X509V3_CTX ctx;
        // Issuer and subject are both this certificate, so the authority key identifier copies the
        // subject key identifier; that is why the subject identifier is added first in the loop.
        X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
        for (const char* ext : {"subjectKeyIdentifier", "authorityKeyIdentifier"}) {
            // The first character tells the two extensions apart: the subject identifier gets
            // "hash", the authority identifier "keyid:always".
            X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, ext, ext[0] == 's' ? "hash" : "keyid:always");
            X509_add_ext(cert.get(), e, -1);
            X509_EXTENSION_free(e);
        }
    }
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    // kEcSha384 signs with SHA-384 and kSm2 with SM3; kRsaSha256 and kRsaPss use SHA-256.
    const char* digest = tpl.alg == CertTemplate::kEcSha384 ? "SHA384" : tpl.alg == CertTemplate::kSm2 ? "SM3" : "SHA256";
    // pctx is set to the key context owned by md, so changing its padding below changes how
    // X509_sign_ctx signs.
    EVP_DigestSignInit_ex(md.get(), &pctx, digest, nullptr, nullptr, key.get(), nullptr);
    if (tpl.alg == CertTemplate::kRsaPss)
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    // A certificate that fails to sign is returned as null, not unsigned.
    if (X509_sign_ctx(cert.get(), md.get()) <= 0)
        return nullptr;
    return cert;
}

// Writes into a memory BIO and copies its buffer into the string before the BioPtr frees the BIO.
inline std::string toPem(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* p = nullptr;
    long n = BIO_get_mem_data(bio.get(), &p);
    return std::string(p, static_cast<size_t>(n));
}

} // namespace testcert
