// Text encoding of a token file: one record per line, every string and byte
// value in hex, and a SHA-256 checksum line last, so a torn or edited file is
// rejected as a whole rather than half-read.
#pragma once

#include "softskf/store/TokenModel.h"

#include <optional>
#include <string>

namespace softskf {

std::string encodeToken(const TokenData& t);
std::optional<TokenData> decodeToken(const std::string& text);

}  // namespace softskf
