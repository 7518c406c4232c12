// Strict Base64 for values that come in through the exported functions: the
// shared decoder skips characters outside the alphabet, which would turn a
// typo into silently different bytes on the token.
#pragma once

#include <string>

#include "core/ByteArray.h"

namespace zir_api {

extern const char kBadBase64[];  // "输入数据不是有效的Base64编码"

// Standard alphabet, "=" padding only at the end, length a multiple of four
// once line breaks are left out. False (out untouched) for anything else.
bool DecodeStrictBase64(const std::string& text, ByteArray& out);

} // namespace zir_api
