// The strict Base64 decoder of the exported functions: whatever it accepts
// has exactly one meaning (re-encoding gives the same text without its white
// space) and the shared lenient decoder agrees on it; whatever Base64 a peer
// makes, wrapped or spaced, is accepted and gives back the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/StrictBase64.h"
#include "core/CBase64.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    ByteArray out;
    if (zir_api::DecodeStrictBase64(text, out)) {
        std::string compact;
        for (char c : text)
            if (!isSpace(c))
                compact.push_back(c);
        if (CBase64::Encode(out) != compact)
            std::abort();
        if (!(CBase64::Decode(text) == out))
            std::abort();
    }

    // The input as bytes, encoded and broken into lines at positions the
    // input picks: always accepted, always the same bytes back.
    std::string encoded = CBase64::Encode(text);
    for (size_t i = 0; i < size && i < 8; ++i) {
        size_t at = data[i] % (encoded.size() + 1);
        encoded.insert(at, (data[i] & 1) ? "\r\n" : " ");
    }
    ByteArray back;
    if (!zir_api::DecodeStrictBase64(encoded, back) || back.toString() != text)
        std::abort();
    return 0;
}
