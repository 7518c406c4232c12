/*
 * Helpers for finishing a PKCS#7 signed message. AddTimeStampAttribute fetches a time-stamp token
 * over a signer's signature value and attaches it as an unsigned attribute, doing nothing until
 * enc_digest is set. Pkcs7ToDer then serialises the finished message.
 */
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "device/Pkcs7Parts.h"

#include <openssl/err.h>

#include "cert/TimeStamp.h"
#include "core/LastError.h"
#include "core/OsslPtr.h"
#include "core/QLogger.h"
#include "core/Settings.h"

void AddTimeStampAttribute(PKCS7_SIGNER_INFO* si)
{
    if (!Settings::Get()->timeStamp || !si->enc_digest)
        return;
    // The last-error text is restored after a failed request, so a missing stamp leaves the
    // caller's error unchanged.
    const std::string before = g_USBLastError.get();
    ByteArray sigValue(si->enc_digest->data, static_cast<unsigned long>(si->enc_digest->length));
    ByteArray token;
    if (!TimeStamp::GetTimeStamp(sigValue, token).ok() || token.IsEmpty()) {
        g_USBLastError = before;
        ZLOG_WARN("no time-stamp added: " << DrainOpensslErrors());
        return;
    }
    // After a successful PKCS7_add_attribute, seq belongs to the attribute. It is freed here only
    // on failure.
    ASN1_STRING* seq = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
    if (!seq || !ASN1_STRING_set(seq, token.data(), token.length()) ||
        !PKCS7_add_attribute(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, seq)) {
        ASN1_STRING_free(seq);
        ZLOG_WARN("time-stamp attribute not added: " << DrainOpensslErrors());
        return;
    }
    // Clears errors left by the request so they do not surface in later checks.
    ERR_clear_error();
}

bool Pkcs7ToDer(PKCS7* p7, ByteArray& out)
{
    unsigned char* der = nullptr;
    int n = i2d_PKCS7(p7, &der);
    if (n <= 0)
        return false;
    // OpenSSL's buffer is freed when owned goes out of scope, after its bytes are copied into out.
    OsslBytesPtr owned(der);
    out = ByteArray(der, static_cast<unsigned long>(n));
    return true;
}
