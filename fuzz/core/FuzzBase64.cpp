// Base64 decoding of arbitrary text: never reads or writes out of bounds, and
// whatever it decodes re-encodes to a text that decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/CBase64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ByteArray decoded = CBase64::Decode(text);
    if (decoded.length() > static_cast<int>(size))
        std::abort();
    const std::string again = CBase64::Encode(decoded);
    if (!(CBase64::Decode(again) == decoded))
        std::abort();

    // The caller-buffer form with a buffer that is too small must fail cleanly.
    unsigned char small[8];
    unsigned long len = sizeof small;
    CBase64::Base64_Decode(data, size, small, &len);
    if (len > sizeof small)
        std::abort();
    return 0;
}
