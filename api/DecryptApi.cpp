// Exported decryption with the current token's encryption key: RSA or SM2
// (DER ciphertext) by certificate type, and SM2 in the raw C1||C3||C2 form.
#include <openssl/crypto.h>

#include "api/ApiSupport.h"
#include "api/StrictBase64.h"
#include "api/zir_crypto.h"
#include "core/CBase64.h"
#include "core/OsslPtr.h"
#include "device/SkfUKey.h"

using namespace zir_api;

namespace {

void wipe(ByteArray& b)
{
    if (!b.IsEmpty())
        OPENSSL_cleanse(b.data(), static_cast<size_t>(b.length()));
}

// SM2 decryption exists only on SKF tokens; any other token refuses it with
// the "not supported" text instead of an unchecked cast.
SkfUKey* skfOrRefuse(UsbKey& token)
{
    auto* skf = dynamic_cast<SkfUKey*>(&token);
    if (!skf)
        g_USBLastError = kNotSupported;
    return skf;
}

} // namespace

bool ZIRDecDataPriKey(const std::string& cipher, std::string& out)
{
    return Boundary("ZIRDecDataPriKey", false, [&] {
        auto token = Guard(kToken | kPin);
        if (!token)
            return false;
        ByteArray in;
        if (!DecodeArgument(cipher, in, false))
            return false;
        ByteArray plain;
        CResult r;
        if (token->getCertType() == 1) {
            SkfUKey* skf = skfOrRefuse(*token);
            if (!skf)
                return false;
            r = skf->EccDeCryptWithFormat(in, plain);
        } else {
            r = token->DecryptRSAData(in, plain, 0);
        }
        DrainOpensslErrors();
        if (!r.ok())
            return false;
        out = plain.toString();
        wipe(plain);
        return true;
    });
}

bool ZIREccDeCrypt(std::string& cipher, std::string& out)
{
    return Boundary("ZIREccDeCrypt", false, [&] {
        auto token = Guard(kToken | kPin);
        if (!token)
            return false;
        ByteArray in;
        if (!DecodeArgument(cipher, in, false))
            return false;
        SkfUKey* skf = skfOrRefuse(*token);
        if (!skf)
            return false;
        ByteArray plain;
        CResult r = skf->EccDeCrypt(in, plain);
        DrainOpensslErrors();
        if (!r.ok())
            return false;
        out = CBase64::Encode(plain);
        wipe(plain);
        return true;
    });
}
