#include "api/StrictBase64.h"

#include "core/CBase64.h"

namespace zir_api {

const char kBadBase64[] = "输入数据不是有效的Base64编码";

namespace {

bool inAlphabet(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

} // namespace

bool DecodeStrictBase64(const std::string& text, ByteArray& out)
{
    std::string compact;
    compact.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '\r' || c == '\n')
            continue;  // line-wrapped Base64 is still Base64
        compact.push_back(static_cast<char>(c));
    }
    if (compact.size() % 4 != 0)
        return false;
    size_t pad = 0;
    while (pad < 2 && pad < compact.size() && compact[compact.size() - 1 - pad] == '=')
        ++pad;
    for (size_t i = 0; i + pad < compact.size(); ++i) {
        if (!inAlphabet(static_cast<unsigned char>(compact[i])))
            return false;
    }
    out = CBase64::Decode(compact);
    return true;
}

} // namespace zir_api
