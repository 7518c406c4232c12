// Certificate parsing of caller input on arbitrary DER bytes: every item the
// certificate record gives (what ZIRGetCertDetail returns), the exported call
// itself once, and the RSA encryption of ZIREncDataPubKey.
#include <cstddef>
#include <cstdint>
#include <string>

#include "api/zir_cert.h"
#include "api/zir_crypto.h"
#include "cert/CertInfo.h"
#include "core/CBase64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ByteArray der(data, static_cast<unsigned long>(size));
    CertInfo info(der);
    std::string text;
    for (int item = -1; item <= 20; ++item)
        info.findCertItem(item, text);
    const std::string cert = CBase64::Encode(der);
    ZIRGetCertDetail(cert, static_cast<int>(size % 18));
    std::string out;
    ZIREncDataPubKey("fuzz", cert, out);
    return 0;
}
