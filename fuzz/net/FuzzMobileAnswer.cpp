// Feeds arbitrary bytes to the mobile-seal answer readers (digest upload and
// sign result) as a response body; a reader that accepts must hand out what
// the body held, never more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/MobileAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::string action;
    if (ParseUploadAnswer(body, action) && action.size() > size)
        std::abort();
    std::string p7;
    if (ParseSignResultAnswer(body, p7) && (p7.empty() || p7 == "null" || p7.size() > size))
        std::abort();
    return 0;
}
