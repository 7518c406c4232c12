// The software token's store parser on arbitrary text, twice: as a whole file
// (the checksum framing), and as the body of a file whose checksum is made
// right, as anyone who can write the file can. What it accepts must be
// within the token's limits and must survive an encode/decode round trip
// unchanged.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "softskf/store/TokenCodec.h"

namespace {

std::string sha256Hex(const std::string& s)
{
    unsigned char md[32];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
    return softskf::toHex(md, n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    softskf::decodeToken(text);

    if (!text.empty() && text.back() != '\n')
        text.push_back('\n');
    text += "checksum " + sha256Hex(text) + "\n";
    auto token = softskf::decodeToken(text);
    if (!token)
        return 0;
    if (!softskf::withinLimits(*token))
        std::abort();
    const std::string encoded = softskf::encodeToken(*token);
    auto again = softskf::decodeToken(encoded);
    if (!again || softskf::encodeToken(*again) != encoded)
        std::abort();
    return 0;
}
