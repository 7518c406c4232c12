/* The seven entry points of a second-kind token middleware, as the token
 * adapter calls them, and the result codes it relies on. A middleware library
 * exports these C names; the adapter resolves all seven with dlsym before it
 * uses the token (device/SheLibrary), and the software middleware (softshe/)
 * implements them.
 *
 * Conventions of every entry point:
 *   - The result is a 32-bit code, ZSHE_OK (0) on success.
 *   - Strings are NUL-terminated; a null string pointer is treated as "".
 *   - An output buffer comes with its length: in, the capacity; out, the
 *     length written (or, with ZSHE_ERR_BUFFER_TOO_SMALL, the length needed).
 *   - A session handle is opaque. An unknown, closed or null handle gives
 *     ZSHE_ERR_SESSION, never a crash.
 *
 * Session kinds: ZSHE_KIND_PUBLIC opens without a PIN and allows the reads
 * (certificate, certificate items, stamp); ZSHE_KIND_USER opens with the
 * user PIN and allows the private-key operation as well. The device strings
 * name the token's certificate store ("com1") and stamp store ("usb1"). */
#ifndef ZIR_DEVICE_SHE_SHEAPI_H
#define ZIR_DEVICE_SHE_SHEAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) || defined(__clang__)
#define ZSHE_API __attribute__((visibility("default")))
#else
#define ZSHE_API
#endif

typedef uint32_t ZSHE_RV;
typedef void* ZSHE_SESSION;

#define ZSHE_KIND_PUBLIC 2
#define ZSHE_KIND_USER 10
#define ZSHE_STAMP_KIND 2

#define ZSHE_OK 0u
#define ZSHE_ERR_PARAM 0x82040001u            /* a bad argument (kind, null pointer, OID text) */
#define ZSHE_ERR_NO_TOKEN 0x82040002u         /* no token in the store */
#define ZSHE_ERR_PIN_INCORRECT 0x82040003u    /* wrong user PIN */
#define ZSHE_ERR_BUFFER_TOO_SMALL 0x82040004u /* *length holds the length needed */
#define ZSHE_ERR_NOT_FOUND 0x82040005u        /* no such certificate item or extension */
#define ZSHE_ERR_SESSION 0x82040006u          /* unknown handle, or a session without the PIN */
#define ZSHE_ERR_STORE 0x82040007u            /* the store is unreadable, corrupt or tampered with */
#define ZSHE_ERR_CRYPTO 0x82040008u           /* the key operation failed (input not acceptable) */

/* Opens a session of `kind` (2 or 10) on the token; `pin` is checked for
 * kind 10 and ignored for kind 2. `timeout` is reserved (0). `certKind`,
 * `certDevice` and `certPin` name the certificate store; they are accepted
 * as given. */
#define ZSHE_OPEN_SESSION_PARAMS \
    (ZSHE_SESSION * session, int32_t kind, const char* device, const char* pin, int32_t timeout, \
     int32_t certKind, const char* certDevice, const char* certPin)
/* Closes a session; an unknown handle is ignored. */
#define ZSHE_CLOSE_SESSION_PARAMS (ZSHE_SESSION session)
/* The DER signing certificate. */
#define ZSHE_READ_CERTIFICATE_PARAMS \
    (ZSHE_SESSION session, int32_t kind, const char* device, const char* pin, uint8_t* buffer, uint16_t* length)
/* One numbered item of a certificate as text (see softshe/README.md for the
 * numbering). */
#define ZSHE_CERT_DETAIL_PARAMS \
    (ZSHE_SESSION session, const uint8_t* cert, uint16_t certLength, uint16_t item, char* buffer, uint16_t* length)
/* The value of the certificate extension with the dotted OID: its text when
 * the value is a DER UTF8String, PrintableString or IA5String, otherwise the
 * lower-case hex of the value's bytes. */
#define ZSHE_CERT_VALUE_BY_OID_PARAMS \
    (ZSHE_SESSION session, const uint8_t* cert, uint16_t certLength, const char* oid, char* buffer, uint16_t* length)
/* The raw private-key operation of the token's key (needs a kind-10
 * session). RSA: a k-byte block (k = modulus size) is exponentiated as it
 * is; a shorter input is first padded with PKCS#1 v1.5 block type 1. SM2:
 * the 32-byte digest e is signed; the result is the DER signature. */
#define ZSHE_PRIVATE_KEY_OP_PARAMS \
    (ZSHE_SESSION session, const uint8_t* data, uint32_t dataLength, uint8_t* buffer, uint32_t* length)
/* The stamp image. A null buffer asks for the length only; a token without
 * a stamp reports length 0. */
#define ZSHE_READ_STAMP_PARAMS \
    (int32_t kind, const char* device, const char* pin, int32_t stampKind, uint8_t* buffer, uint32_t* length)

/* ZIR_SHE_FUNCTIONS(X) calls X(Name, ReturnType, (parameters)) for the seven
 * entry points in the order the adapter resolves them; the exported symbol
 * is "ZSHE_" #Name. */
#define ZIR_SHE_FUNCTIONS(X) \
    X(OpenSession, ZSHE_RV, ZSHE_OPEN_SESSION_PARAMS) \
    X(CloseSession, void, ZSHE_CLOSE_SESSION_PARAMS) \
    X(ReadCertificate, ZSHE_RV, ZSHE_READ_CERTIFICATE_PARAMS) \
    X(CertDetail, ZSHE_RV, ZSHE_CERT_DETAIL_PARAMS) \
    X(CertValueByOid, ZSHE_RV, ZSHE_CERT_VALUE_BY_OID_PARAMS) \
    X(PrivateKeyOperation, ZSHE_RV, ZSHE_PRIVATE_KEY_OP_PARAMS) \
    X(ReadStamp, ZSHE_RV, ZSHE_READ_STAMP_PARAMS)

#define ZIR_SHE_PROTOTYPE(Name, Ret, Params) ZSHE_API Ret ZSHE_##Name Params;
#define ZIR_SHE_TYPEDEF(Name, Ret, Params) typedef Ret(*PFN_ZSHE_##Name) Params;
ZIR_SHE_FUNCTIONS(ZIR_SHE_PROTOTYPE)
ZIR_SHE_FUNCTIONS(ZIR_SHE_TYPEDEF)
#undef ZIR_SHE_PROTOTYPE
#undef ZIR_SHE_TYPEDEF

#ifdef __cplusplus
}
#endif

#endif /* ZIR_DEVICE_SHE_SHEAPI_H */
