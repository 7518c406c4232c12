// The 79 SKF entry points (GM/T 0016 plus four common extensions), declared
// once in an X-macro list so that prototypes, function-pointer typedefs and a
// dlsym table can all be generated from the same argument lists.
//
// ZIR_SKF_FUNCTIONS(X) calls X(Name, (parameters)) for every entry point in
// the order a driver resolves them. The exported symbol is "SKF_" #Name, with
// one exception: drivers look CancelWaitForDevEvent up under the spelling
// ZIR_SKF_CANCEL_WAIT_SYMBOL (no underscore after "SKF"), so an
// implementation exports both spellings.
#ifndef ZIR_DEVICE_SKF_SKFAPI_H
#define ZIR_DEVICE_SKF_SKFAPI_H

#include "device/skf/SkfTypes.h"

#if defined(__GNUC__) || defined(__clang__)
// With GCC or Clang the attribute is placed on every generated SKF_ prototype. As a result, an
// implementation built with hidden default visibility still exports those symbols. Other compilers
// get an empty macro and follow their own export rules.
#define SKF_DEVAPI __attribute__((visibility("default")))
#else
#define SKF_DEVAPI
#endif

// A string literal that can go straight to dlsym. ZIR_SKF_PROTOTYPE below declares only
// SKF_CancelWaitForDevEvent, so an implementation has to define the second spelling itself. A
// driver that builds its table from the list must treat this one entry specially instead of
// pasting "SKF_" #Name.
#define ZIR_SKF_CANCEL_WAIT_SYMBOL "SKFCancelWaitForDevEvent"

// Each entry passes its whole parenthesised parameter list as one macro argument, so the commas
// inside the list do not split it. Every generated declaration returns ULONG, and the parameter
// types come from SkfTypes.h. Adding, removing or reordering an entry changes the typedefs, the
// prototypes and any table a driver generates from this list, all at the same time. A driver that
// depends on the order of its generated table has to follow any such change. CancelWaitForDevEvent
// takes (void), so it also expands to a prototype with no parameters in C.
#define ZIR_SKF_FUNCTIONS(X) \
  X(WaitForDevEvent, (LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent)) \
  X(CancelWaitForDevEvent, (void)) \
  X(EnumDev, (BOOL bPresent, LPSTR szNameList, ULONG* pulSize)) \
  X(ConnectDev, (LPSTR szName, DEVHANDLE* phDev)) \
  X(DisConnectDev, (DEVHANDLE hDev)) \
  X(GetDevState, (LPSTR szDevName, ULONG* pulDevState)) \
  X(SetLabel, (DEVHANDLE hDev, LPSTR szLabel)) \
  X(GetDevInfo, (DEVHANDLE hDev, DEVINFO* pDevInfo)) \
  X(LockDev, (DEVHANDLE hDev, ULONG ulTimeOut)) \
  X(UnlockDev, (DEVHANDLE hDev)) \
  X(Transmit, (DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData, ULONG* pulDataLen)) \
  X(ChangeDevAuthKey, (DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen)) \
  X(DevAuth, (DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen)) \
  X(ChangePIN, (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin, ULONG* pulRetryCount)) \
  X(GetPINInfo, (HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount, ULONG* pulRemainRetryCount, BOOL* pbDefaultPin)) \
  X(VerifyPIN, (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount)) \
  X(UnblockPIN, (HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG* pulRetryCount)) \
  X(ClearSecureState, (HAPPLICATION hApplication)) \
  X(CreateApplication, (DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount, LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights, HAPPLICATION* phApplication)) \
  X(EnumApplication, (DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize)) \
  X(DeleteApplication, (DEVHANDLE hDev, LPSTR szAppName)) \
  X(OpenApplication, (DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication)) \
  X(CloseApplication, (HAPPLICATION hApplication)) \
  X(CreateFile, (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights, ULONG ulWriteRights)) \
  X(DeleteFile, (HAPPLICATION hApplication, LPSTR szFileName)) \
  X(EnumFiles, (HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize)) \
  X(GetFileInfo, (HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo)) \
  X(ReadFile, (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize, BYTE* pbOutData, ULONG* pulOutLen)) \
  X(WriteFile, (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData, ULONG ulSize)) \
  X(CreateContainer, (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer)) \
  X(DeleteContainer, (HAPPLICATION hApplication, LPSTR szContainerName)) \
  X(OpenContainer, (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer)) \
  X(CloseContainer, (HCONTAINER hContainer)) \
  X(EnumContainer, (HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize)) \
  X(GetContainerType, (HCONTAINER hContainer, ULONG* pulContainerType)) \
  X(ImportCertificate, (HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen)) \
  X(ExportCertificate, (HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen)) \
  X(GenRandom, (DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen)) \
  X(GenRSAKeyPair, (HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob)) \
  X(GenExtRSAKey, (DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob)) \
  X(ImportRSAKeyPair, (HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey, ULONG ulWrappedKeyLen, BYTE* pbEncryptedData, ULONG ulEncryptedDataLen)) \
  X(RSASignData, (HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature, ULONG* pulSignLen)) \
  X(RSAVerify, (DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature, ULONG ulSignLen)) \
  X(RSAExportSessionKey, (HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData, ULONG* pulDataLen, HANDLE* phSessionKey)) \
  X(ExtRSAPubKeyOperation, (DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen)) \
  X(GenECCKeyPair, (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob)) \
  X(ImportECCKeyPair, (HCONTAINER hContainer, ENVELOPEDKEYBLOB* pEnvelopedKeyBlob)) \
  X(ECCSignData, (HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, ECCSIGNATUREBLOB* pSignature)) \
  X(ECCVerify, (DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen, ECCSIGNATUREBLOB* pSignature)) \
  X(ECCExportSessionKey, (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pPubKey, ECCCIPHERBLOB* pData, HANDLE* phSessionKey)) \
  X(ExtECCEncrypt, (DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText, ULONG ulPlainTextLen, ECCCIPHERBLOB* pCipherText)) \
  X(ExtECCVerify, (DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen, ECCSIGNATUREBLOB* pSignature)) \
  X(GenerateAgreementDataWithECC, (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen, HANDLE* phAgreementHandle)) \
  X(GenerateKeyWithECC, (HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen, HANDLE* phKeyHandle)) \
  X(GenerateAgreementDataAndKeyWithECC, (HANDLE hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob, ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen, BYTE* pbSponsorID, ULONG ulSponsorIDLen, HANDLE* phKeyHandle)) \
  X(ExportPublicKey, (HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen)) \
  X(ImportSessionKey, (HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData, ULONG ulWrapedLen, HANDLE* phKey)) \
  X(SetSymmKey, (DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey)) \
  X(EncryptInit, (HANDLE hKey, BLOCKCIPHERPARAM EncryptParam)) \
  X(Encrypt, (HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen)) \
  X(EncryptUpdate, (HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen)) \
  X(EncryptFinal, (HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen)) \
  X(DecryptInit, (HANDLE hKey, BLOCKCIPHERPARAM DecryptParam)) \
  X(Decrypt, (HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen)) \
  X(DecryptUpdate, (HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen)) \
  X(DecryptFinal, (HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen)) \
  X(DigestInit, (DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, BYTE* pucID, ULONG ulIDLen, HANDLE* phHash)) \
  X(Digest, (HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen)) \
  X(DigestUpdate, (HANDLE hHash, BYTE* pbData, ULONG ulDataLen)) \
  X(DigestFinal, (HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen)) \
  X(MacInit, (HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac)) \
  X(Mac, (HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen)) \
  X(MacUpdate, (HANDLE hMac, BYTE* pbData, ULONG ulDataLen)) \
  X(MacFinal, (HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen)) \
  X(CloseHandle, (HANDLE hHandle)) \
  X(ECCDecrypt, (HCONTAINER hContainer, BOOL bSignFlag, ECCCIPHERBLOB* pCipherText, BYTE* pbPlainText, ULONG* pulPlainTextLen)) \
  X(RSADecrypt, (HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut, ULONG* pulOutLen)) \
  X(RSASignHash, (HCONTAINER hContainer, ULONG ulHashAlgID, BYTE* pbHash, ULONG ulHashLen, BYTE* pbSignature, ULONG* pulSignLen)) \
  X(ECCSignHash, (HCONTAINER hContainer, BYTE* pbHash, ULONG ulHashLen, ECCSIGNATUREBLOB* pSignature))

#ifdef __cplusplus
extern "C" {
#endif

/* Function-pointer types, e.g. PFN_SKF_EnumDev, for callers that dlsym. */
#define ZIR_SKF_TYPEDEF(Name, Params) typedef ULONG (*PFN_SKF_##Name) Params;
// Expands each entry into a pointer typedef. For example, the EnumDev entry becomes typedef ULONG
// (*PFN_SKF_EnumDev)(BOOL bPresent, LPSTR szNameList, ULONG* pulSize); here the list's own
// parentheses serve as the parameter parentheses. Because the typedefs are declared inside extern
// "C" when compiled as C++, the pointed-to function types have C language linkage. That matches
// the symbols a C library exports. The macro is undefined straight afterwards, so its name stays
// free for other use.
ZIR_SKF_FUNCTIONS(ZIR_SKF_TYPEDEF)
#undef ZIR_SKF_TYPEDEF

/* Prototypes, for an implementation of the interface (never link against
   them from the driver side: the library is loaded at run time). */
#define ZIR_SKF_PROTOTYPE(Name, Params) SKF_DEVAPI ULONG SKF_##Name Params;
ZIR_SKF_FUNCTIONS(ZIR_SKF_PROTOTYPE)
#undef ZIR_SKF_PROTOTYPE

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZIR_DEVICE_SKF_SKFAPI_H */
