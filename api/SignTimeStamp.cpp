/*
 * Fetches a time-stamp for the signature value pulled from the PKCS#7 and attaches it, giving up
 * with a warning at each failed step.
 */
#include "api/SignTimeStamp.h"

#include "net/TimeStamp.h"
#include "core/LastError.h"
#include "core/OsslPtr.h"
#include "core/QLogger.h"
#include "core/Settings.h"
#include "crypto/Pkcs7Signer.h"

namespace zir_api {

void AddTimeStamp(ByteArray& p7)
{
    if (!Settings::Get()->timeStamp)
        return;
    ByteArray signatureValue;
    if (!pkcs7_signing::SignatureValue(p7, signatureValue)) {
        ZLOG_WARN("no time-stamp added: the signature is not a PKCS#7 SignedData");
        return;
    }
    // Restored on a failed fetch, so a signature that succeeded shows no time-stamp error.
    const std::string before = g_USBLastError.get();
    ByteArray token;
    if (!TimeStamp::GetTimeStamp(signatureValue, token).ok() || token.IsEmpty()) {
        g_USBLastError = before;
        ZLOG_WARN("no time-stamp added: " << DrainOpensslErrors());
        return;
    }
    if (!pkcs7_signing::AddTimeStampToken(p7, token))
        ZLOG_WARN("time-stamp attribute not added: " << DrainOpensslErrors());
    // Empties the OpenSSL queue on success too, so nothing reaches the next call.
    DrainOpensslErrors();
}

} // namespace zir_api
