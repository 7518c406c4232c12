// Built-in CA certificates, Base64 DER, intermediate first, then the root.
#pragma once

constexpr int kBuiltinCaCertCount = 2;
extern const char* const kBuiltinCaCertBase64[kBuiltinCaCertCount];
