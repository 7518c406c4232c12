/* SM2 cryptographic message syntax (GM/T 0010): the SM2M family of ASN.1
 * types, their codecs and the functions that build, sign, verify, envelope
 * and decrypt messages. Shaped like OpenSSL's PKCS#7 module: each function
 * has a PKCS7 counterpart with SM2M in place of PKCS7. Plain C interface,
 * exported from the shared library.
 *
 * Content types are the GM objects 1203..1208 of the table in CCrypto.h,
 * always converted to NIDs with CCrypto::GetNid (zir_sm2m_nid below from C).
 * Decoders of outside bytes: use d2i_SM2M_strict / d2i_SM2_Cipher_strict,
 * which reject trailing data, unknown content types and oversized fields. */
#ifndef ZIR_CRYPTO_SM2M_H
#define ZIR_CRYPTO_SM2M_H

#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SM2M_API extern __attribute__((visibility("default")))

typedef struct SM2M_ISSUER_AND_SERIAL_st {
    X509_NAME *issuer;
    ASN1_INTEGER *serial;
} SM2M_ISSUER_AND_SERIAL;

typedef struct SM2M_SIGNER_INFO_st {
    ASN1_INTEGER *version;
    SM2M_ISSUER_AND_SERIAL *issuer_and_serial;
    X509_ALGOR *digest_alg;
    STACK_OF(X509_ATTRIBUTE) *auth_attr;
    X509_ALGOR *digest_enc_alg;
    ASN1_OCTET_STRING *enc_digest;
    STACK_OF(X509_ATTRIBUTE) *unauth_attr;
    EVP_PKEY *pkey; /* signing key, owned; not encoded */
} SM2M_SIGNER_INFO;
DEFINE_STACK_OF(SM2M_SIGNER_INFO)

typedef struct SM2M_RECIP_INFO_st {
    ASN1_INTEGER *version;
    SM2M_ISSUER_AND_SERIAL *issuer_and_serial;
    X509_ALGOR *key_enc_algor;
    ASN1_OCTET_STRING *enc_key;
    X509 *cert; /* recipient certificate, owned; not encoded */
} SM2M_RECIP_INFO;
DEFINE_STACK_OF(SM2M_RECIP_INFO)

struct SM2M_st;

typedef struct SM2M_SIGNED_st {
    ASN1_INTEGER *version;
    STACK_OF(X509_ALGOR) *md_algs;
    STACK_OF(X509) *cert;
    STACK_OF(X509_CRL) *crl;
    STACK_OF(SM2M_SIGNER_INFO) *signer_info;
    struct SM2M_st *contents;
} SM2M_SIGNED;

typedef struct SM2M_ENC_CONTENT_st {
    ASN1_OBJECT *content_type;
    X509_ALGOR *algorithm;
    ASN1_OCTET_STRING *enc_data;
    const EVP_CIPHER *cipher; /* not owned; not encoded */
} SM2M_ENC_CONTENT;

typedef struct SM2M_ENVELOPE_st {
    ASN1_INTEGER *version;
    STACK_OF(SM2M_RECIP_INFO) *recipientinfo;
    SM2M_ENC_CONTENT *enc_data;
} SM2M_ENVELOPE;

typedef struct SM2M_SIGN_ENVELOPE_st {
    ASN1_INTEGER *version;
    STACK_OF(X509_ALGOR) *md_algs;
    STACK_OF(X509) *cert;
    STACK_OF(X509_CRL) *crl;
    STACK_OF(SM2M_SIGNER_INFO) *signer_info;
    SM2M_ENC_CONTENT *enc_data;
    STACK_OF(SM2M_RECIP_INFO) *recipientinfo;
} SM2M_SIGN_ENVELOPE;

typedef struct SM2M_ENCRYPT_st {
    ASN1_INTEGER *version;
    SM2M_ENC_CONTENT *enc_data;
} SM2M_ENCRYPT;

typedef struct SM2M_DIGEST_st {
    ASN1_INTEGER *version;
    X509_ALGOR *md;
    struct SM2M_st *contents;
    ASN1_OCTET_STRING *digest;
} SM2M_DIGEST;

typedef struct SM2M_st {
    unsigned char *asn1; /* cached encoding, unused by this implementation */
    long length;
    int state;
    int detached;
    ASN1_OBJECT *type;
    union {
        char *ptr;
        ASN1_OCTET_STRING *data;
        SM2M_SIGNED *sign;
        SM2M_ENVELOPE *enveloped;
        SM2M_SIGN_ENVELOPE *signed_and_enveloped;
        SM2M_DIGEST *digest;
        SM2M_ENCRYPT *encrypted;
        ASN1_TYPE *other;
    } d;
} SM2M;

typedef struct SM2_Cipher_st {
    ASN1_INTEGER *x;
    ASN1_INTEGER *y;
    ASN1_OCTET_STRING *hash;
    ASN1_OCTET_STRING *cipher;
} SM2_Cipher;

typedef struct TOKEN_SIGNATURE_st {
    X509_ALGOR *identifier;
    ASN1_BIT_STRING *signature;
} TOKEN_SIGNATURE;
typedef struct TOKEN_BA1_st {
    ASN1_OCTET_STRING *randomB;
} TOKEN_BA1;
typedef struct TBS_DATA_AB_st {
    ASN1_OCTET_STRING *randomA;
    ASN1_OCTET_STRING *randomB;
    ASN1_OCTET_STRING *text2;
} TBS_DATA_AB;
typedef struct TOKEN_AB_st {
    ASN1_OCTET_STRING *randomA;
    ASN1_OCTET_STRING *randomB;
    ASN1_OCTET_STRING *text3;
    TOKEN_SIGNATURE *sig;
} TOKEN_AB;
typedef struct CERT_TOKEN_AB_st {
    STACK_OF(X509) *cert;
    TOKEN_AB *tokenAB;
} CERT_TOKEN_AB;
typedef struct TBS_DATA_BA2_st {
    ASN1_OCTET_STRING *randomB;
    ASN1_OCTET_STRING *randomA;
    ASN1_OCTET_STRING *text4;
} TBS_DATA_BA2;
typedef struct TOKEN_BA2_st {
    ASN1_OCTET_STRING *randomB;
    ASN1_OCTET_STRING *randomA;
    ASN1_OCTET_STRING *text5;
    TOKEN_SIGNATURE *sig;
} TOKEN_BA2;
typedef struct CERT_TOKEN_BA_st {
    STACK_OF(X509) *cert;
    TOKEN_BA2 *tokenBA2;
} CERT_TOKEN_BA;

DECLARE_ASN1_FUNCTIONS_attr(SM2M_API, SM2M)
DECLARE_ASN1_FUNCTIONS_attr(SM2M_API, SM2M_SIGNED)
DECLARE_ASN1_FUNCTIONS_attr(SM2M_API, SM2M_SIGNER_INFO)
DECLARE_ASN1_FUNCTIONS_attr(SM2M_API, SM2M_ISSUER_AND_SERIAL)
DECLARE_ASN1_FUNCTIONS_attr(SM2M_API, SM2M_ENVELOPE)
DECLARE_ASN1_FUNCTIONS_attr(SM2M_API, SM2M_RECIP_INFO)
DECLARE_ASN1_FUNCTIONS_attr(SM2M_API, SM2M_ENC_CONTENT)
DECLARE_ASN1_FUNCTIONS_attr(SM2M_API, SM2M_SIGN_ENVELOPE)
DECLARE_ASN1_FUNCTIONS_attr(SM2M_API, SM2M_ENCRYPT)
DECLARE_ASN1_FUNCTIONS_attr(SM2M_API, SM2M_DIGEST)
DECLARE_ASN1_FUNCTIONS_attr(SM2M_API, SM2_Cipher)
DECLARE_ASN1_FUNCTIONS_attr(SM2M_API, TOKEN_SIGNATURE)
DECLARE_ASN1_FUNCTIONS_attr(SM2M_API, TOKEN_BA1)
DECLARE_ASN1_FUNCTIONS_attr(SM2M_API, TBS_DATA_AB)
DECLARE_ASN1_FUNCTIONS_attr(SM2M_API, TOKEN_AB)
DECLARE_ASN1_FUNCTIONS_attr(SM2M_API, CERT_TOKEN_AB)
DECLARE_ASN1_FUNCTIONS_attr(SM2M_API, TBS_DATA_BA2)
DECLARE_ASN1_FUNCTIONS_attr(SM2M_API, TOKEN_BA2)
DECLARE_ASN1_FUNCTIONS_attr(SM2M_API, CERT_TOKEN_BA)
DECLARE_ASN1_ITEM_attr(SM2M_API, SM2M_ATTR_SIGN)
DECLARE_ASN1_ITEM_attr(SM2M_API, SM2M_ATTR_VERIFY)

SM2M_API int i2d_SM2M_NDEF(const SM2M *a, unsigned char **out);
SM2M_API int SM2M_print_ctx(BIO *out, const SM2M *x, int indent, const ASN1_PCTX *pctx);
SM2M_API int i2d_SM2M_bio(BIO *bp, const SM2M *m);
SM2M_API SM2M *d2i_SM2M_bio(BIO *bp, SM2M **m);
SM2M_API SM2M *SM2M_dup(const SM2M *m);

/* Strict decoders for bytes from outside: exactly one DER/BER object with
 * nothing after it, a GM content type (and data inside signed messages),
 * bounded field sizes. Null on any deviation, never a crash. */
SM2M_API SM2M *d2i_SM2M_strict(const unsigned char *der, long len);
SM2M_API SM2_Cipher *d2i_SM2_Cipher_strict(const unsigned char *der, long len);

/* NID of a GM table id (1195..1208), 0 when unknown; the table id of a NID. */
SM2M_API int zir_sm2m_nid(int table_id);
SM2M_API int zir_sm2m_table_id(int nid);
/* Fixed table id of the message's content type (1203..1208), 0 otherwise. */
SM2M_API int SM2M_type_id(const SM2M *m);

/* Building and reading. */
SM2M_API int SM2M_set_type(SM2M *m, int nid);
SM2M_API int SM2M_set0_type_other(SM2M *m, int nid, ASN1_TYPE *any);
SM2M_API int SM2M_set_content(SM2M *m, SM2M *inner);
SM2M_API int SM2M_content_new(SM2M *m, int nid);
SM2M_API long SM2M_ctrl(SM2M *m, int cmd, long arg, char *parg);
#define SM2M_OP_SET_DETACHED_SIGNATURE 1
#define SM2M_OP_GET_DETACHED_SIGNATURE 2
SM2M_API int SM2M_add_signer(SM2M *m, SM2M_SIGNER_INFO *si);
SM2M_API int SM2M_add_certificate(SM2M *m, X509 *x509);
SM2M_API int SM2M_add_crl(SM2M *m, X509_CRL *crl);
SM2M_API int SM2M_SIGNER_INFO_set(SM2M_SIGNER_INFO *si, X509 *x509, EVP_PKEY *pkey, const EVP_MD *md);
SM2M_API SM2M_SIGNER_INFO *SM2M_add_signature(SM2M *m, X509 *x509, EVP_PKEY *pkey, const EVP_MD *md);
SM2M_API void SM2M_SIGNER_INFO_get0_algs(SM2M_SIGNER_INFO *si, EVP_PKEY **pk, X509_ALGOR **pdig, X509_ALGOR **psig);
SM2M_API int SM2M_set_digest(SM2M *m, const EVP_MD *md);
SM2M_API STACK_OF(SM2M_SIGNER_INFO) *SM2M_get_signer_info(SM2M *m);
SM2M_API X509 *SM2M_cert_from_signer_info(SM2M *m, SM2M_SIGNER_INFO *si);
SM2M_API int SM2M_RECIP_INFO_set(SM2M_RECIP_INFO *ri, X509 *x509);
SM2M_API SM2M_RECIP_INFO *SM2M_add_recipient(SM2M *m, X509 *x509);
SM2M_API int SM2M_add_recipient_info(SM2M *m, SM2M_RECIP_INFO *ri);
SM2M_API void SM2M_RECIP_INFO_get0_alg(SM2M_RECIP_INFO *ri, X509_ALGOR **penc);
SM2M_API int SM2M_set_cipher(SM2M *m, const EVP_CIPHER *cipher);
SM2M_API SM2M_ISSUER_AND_SERIAL *SM2M_get_issuer_and_serial(SM2M *m, int idx);
SM2M_API STACK_OF(X509) *SM2M_get0_signers(SM2M *m, STACK_OF(X509) *certs, int flags);
/* Marks the content OCTET STRING for streaming and points *boundary at its
 * data pointer. 1 on success, 0 when the message has no streamable content. */
SM2M_API int SM2M_stream(unsigned char ***boundary, SM2M *m);
SM2M_API ASN1_OCTET_STRING *SM2M_get_octet_string(SM2M *m);
SM2M_API BIO *SM2M_bio_add_digest(BIO **pbio, X509_ALGOR *alg);
SM2M_API BIO *SM2M_find_digest(EVP_MD_CTX **pmd, BIO *bio, int nid);

/* Attributes. */
SM2M_API int SM2M_add_signed_attribute(SM2M_SIGNER_INFO *si, int nid, int type, void *value);
SM2M_API int SM2M_add_attribute(SM2M_SIGNER_INFO *si, int nid, int type, void *value);
SM2M_API ASN1_TYPE *SM2M_get_signed_attribute(const SM2M_SIGNER_INFO *si, int nid);
SM2M_API ASN1_TYPE *SM2M_get_attribute(const SM2M_SIGNER_INFO *si, int nid);
SM2M_API int SM2M_set_signed_attributes(SM2M_SIGNER_INFO *si, STACK_OF(X509_ATTRIBUTE) *sk);
SM2M_API int SM2M_set_attributes(SM2M_SIGNER_INFO *si, STACK_OF(X509_ATTRIBUTE) *sk);
SM2M_API int SM2M_add_attrib_content_type(SM2M_SIGNER_INFO *si, ASN1_OBJECT *coid);
SM2M_API int SM2M_add0_attrib_signing_time(SM2M_SIGNER_INFO *si, ASN1_TIME *t);
SM2M_API int SM2M_add1_attrib_digest(SM2M_SIGNER_INFO *si, const unsigned char *md, int mdlen);
SM2M_API int SM2M_add_attrib_smimecap(SM2M_SIGNER_INFO *si, STACK_OF(X509_ALGOR) *cap);
SM2M_API STACK_OF(X509_ALGOR) *SM2M_get_smimecap(SM2M_SIGNER_INFO *si);
SM2M_API int SM2M_simple_smimecap(STACK_OF(X509_ALGOR) *sk, int nid, int arg);
SM2M_API ASN1_OCTET_STRING *SM2M_digest_from_attributes(STACK_OF(X509_ATTRIBUTE) *sk);

/* Processing. */
SM2M_API BIO *SM2M_dataInit(SM2M *m, BIO *bio);
SM2M_API int SM2M_dataFinal(SM2M *m, BIO *bio);
SM2M_API BIO *SM2M_dataDecode(SM2M *m, EVP_PKEY *pkey, BIO *in_bio, X509 *cert);
SM2M_API int SM2M_SIGNER_INFO_sign(SM2M_SIGNER_INFO *si);
SM2M_API int SM2M_signatureVerify(BIO *bio, SM2M *m, SM2M_SIGNER_INFO *si, X509 *x509);
SM2M_API int SM2M_signatureVerify_Digest(const unsigned char *digest, int digest_len, SM2M *m,
                                         SM2M_SIGNER_INFO *si, X509 *x509);
SM2M_API int SM2M_dataVerify(X509_STORE *store, X509_STORE_CTX *ctx, BIO *bio, SM2M *m,
                             SM2M_SIGNER_INFO *si);
int sm2m_decrypt_rinfo(unsigned char **pek, int *peklen, SM2M_RECIP_INFO *ri, EVP_PKEY *pkey);

#define SM2M_NOINTERN 0x10

#ifdef __cplusplus
}
#endif

#endif
