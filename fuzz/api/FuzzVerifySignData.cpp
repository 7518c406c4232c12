// ZIRVerifySignData on arbitrary PKCS#7 bytes and caller data. Input: one
// byte n, then n bytes of data (fewer when the input ends), then the DER
// message. Nothing may crash or leak, and a message that carries content
// never verifies data that differs from it.
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/zir_sign.h"
#include "core/CBase64.h"

namespace {

// The embedded content of a signed-data message, when it carries one.
bool embeddedContent(const std::string& der, std::string& content)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
    bool found = false;
    if (p7 && PKCS7_type_is_signed(p7) && p7->d.sign && p7->d.sign->contents &&
        PKCS7_type_is_data(p7->d.sign->contents) && p7->d.sign->contents->d.data) {
        const ASN1_OCTET_STRING* os = p7->d.sign->contents->d.data;
        content.assign(reinterpret_cast<const char*>(os->data), static_cast<size_t>(os->length));
        found = true;
    }
    PKCS7_free(p7);
    ERR_clear_error();
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size)
{
    if (size == 0)
        return 0;
    const size_t n = in[0] < size - 1 ? in[0] : size - 1;
    const std::string data(reinterpret_cast<const char*>(in + 1), n);
    const std::string der(reinterpret_cast<const char*>(in + 1 + n), size - 1 - n);
    const std::string sig = CBase64::Encode(der);

    const bool withData = ZIRVerifySignData(CBase64::Encode(data), sig, "");
    ZIRVerifySignData("", sig, "");
    std::string content;
    if (withData && !data.empty() && embeddedContent(der, content) && content != data)
        std::abort();
    return 0;
}
