// Entry points that exist for binary compatibility only: the token adapter
// resolves them but never calls them, so they answer "not supported".
#include "device/skf/SkfApi.h"

extern "C" {

// Defines an exported SKF_<Name> taking the given parameter list, parentheses included, whose body
// ignores every argument and returns SAR_NOTSUPPORTYETERR. For example,
// SOFTSKF_UNSUPPORTED(LockDev, (DEVHANDLE hDev, ULONG ulTimeOut)) becomes SKF_DEVAPI ULONG
// SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut) { return SAR_NOTSUPPORTYETERR; }. No pointer is
// read, so null arguments get the same answer.
#define SOFTSKF_UNSUPPORTED(Name, Params) \
  SKF_DEVAPI ULONG SKF_##Name Params { return SAR_NOTSUPPORTYETERR; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
SOFTSKF_UNSUPPORTED(WaitForDevEvent, (LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent))
SOFTSKF_UNSUPPORTED(CancelWaitForDevEvent, (void))
SOFTSKF_UNSUPPORTED(SetLabel, (DEVHANDLE hDev, LPSTR szLabel))
SOFTSKF_UNSUPPORTED(LockDev, (DEVHANDLE hDev, ULONG ulTimeOut))
SOFTSKF_UNSUPPORTED(UnlockDev, (DEVHANDLE hDev))
SOFTSKF_UNSUPPORTED(Transmit, (DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData, ULONG* pulDataLen))
SOFTSKF_UNSUPPORTED(ChangeDevAuthKey, (DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen))
SOFTSKF_UNSUPPORTED(DevAuth, (DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen))
SOFTSKF_UNSUPPORTED(GenExtRSAKey, (DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob))
SOFTSKF_UNSUPPORTED(RSAVerify, (DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature, ULONG ulSignLen))
SOFTSKF_UNSUPPORTED(RSAExportSessionKey, (HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData, ULONG* pulDataLen, HANDLE* phSessionKey))
SOFTSKF_UNSUPPORTED(ExtRSAPubKeyOperation, (DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen))
SOFTSKF_UNSUPPORTED(ECCExportSessionKey, (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pPubKey, ECCCIPHERBLOB* pData, HANDLE* phSessionKey))
SOFTSKF_UNSUPPORTED(ExtECCEncrypt, (DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText, ULONG ulPlainTextLen, ECCCIPHERBLOB* pCipherText))
SOFTSKF_UNSUPPORTED(GenerateAgreementDataWithECC, (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen, HANDLE* phAgreementHandle))
SOFTSKF_UNSUPPORTED(GenerateKeyWithECC, (HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen, HANDLE* phKeyHandle))
SOFTSKF_UNSUPPORTED(GenerateAgreementDataAndKeyWithECC, (HANDLE hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob, ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen, BYTE* pbSponsorID, ULONG ulSponsorIDLen, HANDLE* phKeyHandle))
SOFTSKF_UNSUPPORTED(ImportSessionKey, (HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData, ULONG ulWrapedLen, HANDLE* phKey))
SOFTSKF_UNSUPPORTED(SetSymmKey, (DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey))
SOFTSKF_UNSUPPORTED(EncryptInit, (HANDLE hKey, BLOCKCIPHERPARAM EncryptParam))
SOFTSKF_UNSUPPORTED(Encrypt, (HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen))
SOFTSKF_UNSUPPORTED(EncryptUpdate, (HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen))
SOFTSKF_UNSUPPORTED(EncryptFinal, (HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen))
SOFTSKF_UNSUPPORTED(DecryptInit, (HANDLE hKey, BLOCKCIPHERPARAM DecryptParam))
SOFTSKF_UNSUPPORTED(Decrypt, (HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen))
SOFTSKF_UNSUPPORTED(DecryptUpdate, (HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen))
SOFTSKF_UNSUPPORTED(DecryptFinal, (HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen))
SOFTSKF_UNSUPPORTED(MacInit, (HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac))
SOFTSKF_UNSUPPORTED(Mac, (HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen))
SOFTSKF_UNSUPPORTED(MacUpdate, (HANDLE hMac, BYTE* pbData, ULONG ulDataLen))
SOFTSKF_UNSUPPORTED(MacFinal, (HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen))
SOFTSKF_UNSUPPORTED(RSASignHash, (HCONTAINER hContainer, ULONG ulHashAlgID, BYTE* pbHash, ULONG ulHashLen, BYTE* pbSignature, ULONG* pulSignLen))
SOFTSKF_UNSUPPORTED(ECCSignHash, (HCONTAINER hContainer, BYTE* pbHash, ULONG ulHashLen, ECCSIGNATUREBLOB* pSignature))
#pragma GCC diagnostic pop

// Drivers look this one up without the underscore after "SKF".
SKF_DEVAPI ULONG SKFCancelWaitForDevEvent(void) { return SKF_CancelWaitForDevEvent(); }

}  // extern "C"
