/* Items of SignedMessageTemplates.c (internal to the library). */
#ifndef ZIR_CRYPTO_SIGNED_MESSAGE_TEMPLATES_H
#define ZIR_CRYPTO_SIGNED_MESSAGE_TEMPLATES_H

#include <openssl/asn1t.h>

#ifdef __cplusplus
extern "C" {
#endif

/* PKCS7 and SM2M whose signed content keeps its certificates as a
 * STACK_OF(ASN1_TYPE) of raw elements in the `cert` member. */
DECLARE_ASN1_ITEM(ZIR_PKCS7_RAWCERTS)
DECLARE_ASN1_ITEM(ZIR_SM2M_RAWCERTS)

#ifdef __cplusplus
}
#endif

#endif
