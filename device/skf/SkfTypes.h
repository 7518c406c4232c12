// GM/T 0016 (SKF) types, structures, algorithm identifiers and return codes.
//
// Written from the layouts the standard publishes. Everything here crosses a
// C ABI into a separately built library, so:
//   * integer types have fixed widths (ULONG/DWORD/BOOL are 32-bit even on
//     LP64 platforms, as the standard's 32-bit reference platform had them);
//   * structures are packed with 1-byte alignment and their sizes are pinned
//     by static_asserts below, so a layout slip fails the build, not a token.
#ifndef ZIR_DEVICE_SKF_SKFTYPES_H
#define ZIR_DEVICE_SKF_SKFTYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int8_t   INT8;
typedef int16_t  INT16;
typedef int32_t  INT32;
typedef int64_t  INT64;
typedef uint8_t  UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;

typedef uint8_t  BYTE;
typedef char     CHAR;
typedef int16_t  SHORT;
typedef uint16_t USHORT;
typedef int32_t  LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t FLAGS;
typedef char*    LPSTR;
typedef void*    HANDLE;
typedef int32_t  BOOL;

typedef HANDLE DEVHANDLE;
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Sizes fixed by the standard. */
#define MAX_RSA_MODULUS_LEN          256
#define MAX_RSA_EXPONENT_LEN         4
#define ECC_MAX_XCOORDINATE_BITS_LEN 512
#define ECC_MAX_YCOORDINATE_BITS_LEN 512
#define ECC_MAX_MODULUS_BITS_LEN     512
#define MAX_IV_LEN                   32

/* Device states reported by SKF_GetDevState. */
#define DEV_ABSENT_STATE  0x00000000u
#define DEV_PRESENT_STATE 0x00000001u
#define DEV_UNKNOW_STATE  0x00000002u

/* PIN types. */
#define ADMIN_TYPE 0u
#define USER_TYPE  1u

/* Access rights of applications and files. */
#define SECURE_NEVER_ACCOUNT  0x00000000u
#define SECURE_ADM_ACCOUNT    0x00000001u
#define SECURE_USER_ACCOUNT   0x00000010u
#define SECURE_ANYONE_ACCOUNT 0x000000FFu

/* Container types reported by SKF_GetContainerType. */
#define CONTAINER_TYPE_EMPTY 0u
#define CONTAINER_TYPE_RSA   1u
#define CONTAINER_TYPE_ECC   2u

/* Algorithm identifiers (GM/T 0006). */
#define SGD_SM1_ECB   0x00000101u
#define SGD_SM1_CBC   0x00000102u
#define SGD_SM1_CFB   0x00000104u
#define SGD_SM1_OFB   0x00000108u
#define SGD_SM1_MAC   0x00000110u
#define SGD_SSF33_ECB 0x00000201u
#define SGD_SSF33_CBC 0x00000202u
#define SGD_SSF33_CFB 0x00000204u
#define SGD_SSF33_OFB 0x00000208u
#define SGD_SSF33_MAC 0x00000210u
#define SGD_SM4_ECB   0x00000401u
#define SGD_SM4_CBC   0x00000402u
#define SGD_SM4_CFB   0x00000404u
#define SGD_SM4_OFB   0x00000408u
#define SGD_SM4_MAC   0x00000410u

#define SGD_RSA   0x00010000u
#define SGD_SM2_1 0x00020100u /* SM2 signature */
#define SGD_SM2_2 0x00020200u /* SM2 key exchange */
#define SGD_SM2_3 0x00020400u /* SM2 encryption */

#define SGD_SM3    0x00000001u
#define SGD_SHA1   0x00000002u
#define SGD_SHA256 0x00000004u

/* Return codes. */
#define SAR_OK                        0x00000000u
#define SAR_FAIL                      0x0A000001u
#define SAR_UNKNOWNERR                0x0A000002u
#define SAR_NOTSUPPORTYETERR          0x0A000003u
#define SAR_FILEERR                   0x0A000004u
#define SAR_INVALIDHANDLEERR          0x0A000005u
#define SAR_INVALIDPARAMERR           0x0A000006u
#define SAR_READFILEERR               0x0A000007u
#define SAR_WRITEFILEERR              0x0A000008u
#define SAR_NAMELENERR                0x0A000009u
#define SAR_KEYUSAGEERR               0x0A00000Au
#define SAR_MODULUSLENERR             0x0A00000Bu
#define SAR_NOTINITIALIZEERR          0x0A00000Cu
#define SAR_OBJERR                    0x0A00000Du
#define SAR_MEMORYERR                 0x0A00000Eu
#define SAR_TIMEOUTERR                0x0A00000Fu
#define SAR_INDATALENERR              0x0A000010u
#define SAR_INDATAERR                 0x0A000011u
#define SAR_GENRANDERR                0x0A000012u
#define SAR_HASHOBJERR                0x0A000013u
#define SAR_HASHERR                   0x0A000014u
#define SAR_GENRSAKEYERR              0x0A000015u
#define SAR_RSAMODULUSLENERR          0x0A000016u
#define SAR_CSPIMPRTPUBKEYERR         0x0A000017u
#define SAR_RSAENCERR                 0x0A000018u
#define SAR_RSADECERR                 0x0A000019u
#define SAR_HASHNOTEQUALERR           0x0A00001Au
#define SAR_KEYNOTFOUNDERR            0x0A00001Bu
#define SAR_CERTNOTFOUNDERR           0x0A00001Cu
#define SAR_NOTEXPORTERR              0x0A00001Du
#define SAR_DECRYPTPADERR             0x0A00001Eu
#define SAR_MACLENERR                 0x0A00001Fu
#define SAR_BUFFER_TOO_SMALL          0x0A000020u
#define SAR_KEYINFOTYPEERR            0x0A000021u
#define SAR_NOT_EVENTERR              0x0A000022u
#define SAR_DEVICE_REMOVED            0x0A000023u
#define SAR_PIN_INCORRECT             0x0A000024u
#define SAR_PIN_LOCKED                0x0A000025u
#define SAR_PIN_INVALID               0x0A000026u
#define SAR_PIN_LEN_RANGE             0x0A000027u
#define SAR_USER_ALREADY_LOGGED_IN    0x0A000028u
#define SAR_USER_PIN_NOT_INITIALIZED  0x0A000029u
#define SAR_USER_TYPE_INVALID         0x0A00002Au
#define SAR_APPLICATION_NAME_INVALID  0x0A00002Bu
#define SAR_APPLICATION_EXISTS        0x0A00002Cu
#define SAR_USER_NOT_LOGGED_IN        0x0A00002Du
#define SAR_APPLICATION_NOT_EXISTS    0x0A00002Eu
#define SAR_FILE_ALREADY_EXIST        0x0A00002Fu
#define SAR_NO_ROOM                   0x0A000030u
#define SAR_FILE_NOT_EXIST            0x0A000031u
#define SAR_REACH_MAX_CONTAINER_COUNT 0x0A000032u

#pragma pack(push, 1)

typedef struct Struct_Version {
  BYTE major;
  BYTE minor;
} VERSION;

typedef struct Struct_DEVINFO {
  VERSION Version;
  CHAR Manufacturer[64];
  CHAR Issuer[64];
  CHAR Label[32];
  CHAR SerialNumber[32];
  VERSION HWVersion;
  VERSION FirmwareVersion;
  ULONG AlgSymCap;
  ULONG AlgAsymCap;
  ULONG AlgHashCap;
  ULONG DevAuthAlgId;
  ULONG TotalSpace;
  ULONG FreeSpace;
  ULONG MaxECCBufferSize;
  ULONG MaxBufferSize;
  BYTE Reserved[64];
} DEVINFO, *PDEVINFO;

/* Big-endian values, right-aligned in their fields. */
typedef struct Struct_RSAPUBLICKEYBLOB {
  ULONG AlgID;
  ULONG BitLen;
  BYTE Modulus[MAX_RSA_MODULUS_LEN];
  BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
} RSAPUBLICKEYBLOB, *PRSAPUBLICKEYBLOB;

typedef struct Struct_RSAPRIVATEKEYBLOB {
  ULONG AlgID;
  ULONG BitLen;
  BYTE Modulus[MAX_RSA_MODULUS_LEN];
  BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
  BYTE PrivateExponent[MAX_RSA_MODULUS_LEN];
  BYTE Prime1[MAX_RSA_MODULUS_LEN / 2];
  BYTE Prime2[MAX_RSA_MODULUS_LEN / 2];
  BYTE Prime1Exponent[MAX_RSA_MODULUS_LEN / 2];
  BYTE Prime2Exponent[MAX_RSA_MODULUS_LEN / 2];
  BYTE Coefficient[MAX_RSA_MODULUS_LEN / 2];
} RSAPRIVATEKEYBLOB, *PRSAPRIVATEKEYBLOB;

typedef struct Struct_ECCPUBLICKEYBLOB {
  ULONG BitLen;
  BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
} ECCPUBLICKEYBLOB, *PECCPUBLICKEYBLOB;

typedef struct Struct_ECCPRIVATEKEYBLOB {
  ULONG BitLen;
  BYTE PrivateKey[ECC_MAX_MODULUS_BITS_LEN / 8];
} ECCPRIVATEKEYBLOB, *PECCPRIVATEKEYBLOB;

/* Cipher is a variable-length tail of CipherLen bytes (C2); XCoordinate and
   YCoordinate hold C1, HASH holds C3. */
typedef struct Struct_ECCCIPHERBLOB {
  BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE YCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE HASH[32];
  ULONG CipherLen;
  BYTE Cipher[1];
} ECCCIPHERBLOB, *PECCCIPHERBLOB;

typedef struct Struct_ECCSIGNATUREBLOB {
  BYTE r[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE s[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
} ECCSIGNATUREBLOB, *PECCSIGNATUREBLOB;

typedef struct Struct_BLOCKCIPHERPARAM {
  BYTE IV[MAX_IV_LEN];
  ULONG IVLen;
  ULONG PaddingType;
  ULONG FeedBitLen;
} BLOCKCIPHERPARAM, *PBLOCKCIPHERPARAM;

/* An encryption key pair delivered under a session key. ECCCipherBlob is the
   last member, so its Cipher tail continues past the end of the structure:
   a blob in memory is sizeof(ENVELOPEDKEYBLOB) - 1 + CipherLen bytes. */
typedef struct SKF_ENVELOPEDKEYBLOB {
  ULONG Version;
  ULONG ulSymmAlgID;
  ULONG ulBits;
  BYTE cbEncryptedPriKey[64];
  ECCPUBLICKEYBLOB PubKey;
  ECCCIPHERBLOB ECCCipherBlob;
} ENVELOPEDKEYBLOB, *PENVELOPEDKEYBLOB;

typedef struct Struct_FILEATTRIBUTE {
  CHAR FileName[32];
  ULONG FileSize;
  ULONG ReadRights;
  ULONG WriteRights;
} FILEATTRIBUTE, *PFILEATTRIBUTE;

#pragma pack(pop)

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define ZIR_SKF_SIZE_CHECK(T, n) static_assert(sizeof(T) == (n), #T " must have its standard packed size")
#else
#define ZIR_SKF_SIZE_CHECK(T, n) _Static_assert(sizeof(T) == (n), #T " must have its standard packed size")
#endif
ZIR_SKF_SIZE_CHECK(ULONG, 4);
ZIR_SKF_SIZE_CHECK(DWORD, 4);
ZIR_SKF_SIZE_CHECK(BOOL, 4);
ZIR_SKF_SIZE_CHECK(VERSION, 2);
ZIR_SKF_SIZE_CHECK(DEVINFO, 294);
ZIR_SKF_SIZE_CHECK(RSAPUBLICKEYBLOB, 268);
ZIR_SKF_SIZE_CHECK(RSAPRIVATEKEYBLOB, 1164);
ZIR_SKF_SIZE_CHECK(ECCPUBLICKEYBLOB, 132);
ZIR_SKF_SIZE_CHECK(ECCPRIVATEKEYBLOB, 68);
ZIR_SKF_SIZE_CHECK(ECCCIPHERBLOB, 165);
ZIR_SKF_SIZE_CHECK(ECCSIGNATUREBLOB, 128);
ZIR_SKF_SIZE_CHECK(BLOCKCIPHERPARAM, 44);
ZIR_SKF_SIZE_CHECK(ENVELOPEDKEYBLOB, 373);
ZIR_SKF_SIZE_CHECK(FILEATTRIBUTE, 44);
#undef ZIR_SKF_SIZE_CHECK

#endif /* ZIR_DEVICE_SKF_SKFTYPES_H */
