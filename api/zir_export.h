// Visibility of the exported ZIR* functions: everything else in the library
// is hidden.
#pragma once

#if defined(_WIN32)
#define ZIR_API __declspec(dllexport)
#else
#define ZIR_API __attribute__((visibility("default")))
#endif
