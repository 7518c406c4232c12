/* Twins of the signed-message templates (PKCS7 and SM2M) whose certificate
 * lists are read as raw elements (ANY) instead of decoded certificates, so
 * that a verifier can take each certificate from CertCache by its bytes
 * (SignedMessageDecode.cpp) instead of decoding its public key again.
 *
 * The layouts are PKCS7 / PKCS7_SIGNED and SM2M / SM2M_SIGNED themselves: a
 * message decoded here becomes an ordinary one once its list of raw elements
 * is swapped for the decoded certificates. Every other member uses the
 * ordinary items. Only the signed content type has a twin; any other type
 * decodes its content as ANY, and the callers refuse it. */
#include <openssl/asn1t.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "crypto/SM2m.h"
#include "crypto/SignedMessageTemplates.h"

typedef PKCS7_SIGNED ZIR_PKCS7_SIGNED_RAWCERTS;
typedef PKCS7 ZIR_PKCS7_RAWCERTS;

ASN1_NDEF_SEQUENCE(ZIR_PKCS7_SIGNED_RAWCERTS) = {
    ASN1_SIMPLE(ZIR_PKCS7_SIGNED_RAWCERTS, version, ASN1_INTEGER),
    ASN1_SET_OF(ZIR_PKCS7_SIGNED_RAWCERTS, md_algs, X509_ALGOR),
    ASN1_SIMPLE(ZIR_PKCS7_SIGNED_RAWCERTS, contents, PKCS7),
    ASN1_IMP_SEQUENCE_OF_OPT(ZIR_PKCS7_SIGNED_RAWCERTS, cert, ASN1_ANY, 0),
    ASN1_IMP_SET_OF_OPT(ZIR_PKCS7_SIGNED_RAWCERTS, crl, X509_CRL, 1),
    ASN1_SET_OF(ZIR_PKCS7_SIGNED_RAWCERTS, signer_info, PKCS7_SIGNER_INFO)
} ASN1_NDEF_SEQUENCE_END(ZIR_PKCS7_SIGNED_RAWCERTS)

ASN1_ADB_TEMPLATE(zir_pkcs7_rawcerts_default) = ASN1_EXP_OPT(ZIR_PKCS7_RAWCERTS, d.other, ASN1_ANY, 0);

ASN1_ADB(ZIR_PKCS7_RAWCERTS) = {
    ADB_ENTRY(NID_pkcs7_signed, ASN1_NDEF_EXP_OPT(ZIR_PKCS7_RAWCERTS, d.sign, ZIR_PKCS7_SIGNED_RAWCERTS, 0))
} ASN1_ADB_END(ZIR_PKCS7_RAWCERTS, 0, type, 0, &zir_pkcs7_rawcerts_default_tt, NULL);

ASN1_NDEF_SEQUENCE(ZIR_PKCS7_RAWCERTS) = {
    ASN1_SIMPLE(ZIR_PKCS7_RAWCERTS, type, ASN1_OBJECT),
    ASN1_ADB_OBJECT(ZIR_PKCS7_RAWCERTS)
} ASN1_NDEF_SEQUENCE_END(ZIR_PKCS7_RAWCERTS)

typedef SM2M_SIGNED ZIR_SM2M_SIGNED_RAWCERTS;
typedef SM2M ZIR_SM2M_RAWCERTS;

/* As the SM2M template: the content is chosen by the GM table id of the
 * type's NID (-1, in no row, for any other type). */
static int sm2m_rawcerts_adb_cb(long *psel)
{
    int id = zir_sm2m_table_id((int)*psel);
    *psel = id != 0 ? id : -1;
    return 1;
}

ASN1_NDEF_SEQUENCE(ZIR_SM2M_SIGNED_RAWCERTS) = {
    ASN1_SIMPLE(ZIR_SM2M_SIGNED_RAWCERTS, version, ASN1_INTEGER),
    ASN1_SET_OF(ZIR_SM2M_SIGNED_RAWCERTS, md_algs, X509_ALGOR),
    ASN1_SIMPLE(ZIR_SM2M_SIGNED_RAWCERTS, contents, SM2M),
    ASN1_IMP_SEQUENCE_OF_OPT(ZIR_SM2M_SIGNED_RAWCERTS, cert, ASN1_ANY, 0),
    ASN1_IMP_SET_OF_OPT(ZIR_SM2M_SIGNED_RAWCERTS, crl, X509_CRL, 1),
    ASN1_SET_OF(ZIR_SM2M_SIGNED_RAWCERTS, signer_info, SM2M_SIGNER_INFO)
} ASN1_NDEF_SEQUENCE_END(ZIR_SM2M_SIGNED_RAWCERTS)

ASN1_ADB_TEMPLATE(zir_sm2m_rawcerts_default) = ASN1_EXP_OPT(ZIR_SM2M_RAWCERTS, d.other, ASN1_ANY, 0);

ASN1_ADB(ZIR_SM2M_RAWCERTS) = {
    ADB_ENTRY(1204, ASN1_NDEF_EXP_OPT(ZIR_SM2M_RAWCERTS, d.sign, ZIR_SM2M_SIGNED_RAWCERTS, 0))
} ASN1_ADB_END(ZIR_SM2M_RAWCERTS, 0, type, sm2m_rawcerts_adb_cb, &zir_sm2m_rawcerts_default_tt, NULL);

ASN1_NDEF_SEQUENCE(ZIR_SM2M_RAWCERTS) = {
    ASN1_SIMPLE(ZIR_SM2M_RAWCERTS, type, ASN1_OBJECT),
    ASN1_ADB_OBJECT(ZIR_SM2M_RAWCERTS)
} ASN1_NDEF_SEQUENCE_END(ZIR_SM2M_RAWCERTS)
