// Strict Base64 for values that come in through the exported functions: the
// shared decoder skips characters outside the alphabet, which would turn a
// typo or a wrong argument into silently different bytes on the token.
//
// Accepted: the standard alphabet, "=" padding only at the very end (at most
// two, completing the last group), and white space anywhere (space, tab, CR,
// LF: peers send MIME-wrapped text). Refused: everything else, including a
// last group whose unused bits are not zero, so every accepted text has
// exactly one meaning.
#pragma once

#include <string>

#include "core/ByteArray.h"

namespace zir_api {

extern const char kBadBase64[];  // "输入数据不是有效的Base64编码"
extern const char kEmptyInput[]; // "输入数据为空"

// False (out untouched) for text that is not Base64 as above.
bool DecodeStrictBase64(const std::string& text, ByteArray& out);

// An argument of an exported function: on failure the last-error text says
// why (kBadBase64, or kEmptyInput when `allowEmpty` is false and the text
// decodes to nothing).
bool DecodeArgument(const std::string& text, ByteArray& out, bool allowEmpty);

} // namespace zir_api
