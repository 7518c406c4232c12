// Small helpers shared by the SkfUKey driver files (not a public header):
// name lists, PIN text for the C interface and the shape check of an
// enveloped key.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "core/ByteArray.h"
#include "core/CResult.h"
#include "core/QLogger.h"
#include "core/SecureString.h"
#include "device/skf/SkfLibrary.h"

namespace skf_manage {

constexpr const char* kFile = "SkfUKey";

// The SKF interface takes LPSTR for texts it only reads.
inline char* Text(const std::string& s) { return const_cast<char*>(s.c_str()); }
inline char* Text(const SecureString& s) { return const_cast<char*>(s.c_str()); }

// A NUL-separated list ending with an empty name, read only within size bytes
// even if the library forgot the terminator.
inline std::vector<std::string> ParseNameList(const char* buffer, size_t size)
{
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < size && buffer[pos] != '\0') {
        size_t end = pos;
        while (end < size && buffer[end] != '\0')
            ++end;
        names.emplace_back(buffer + pos, end - pos);
        pos = end + 1;
    }
    return names;
}

// Every name list the library gives (SKF_EnumDev, SKF_EnumApplication,
// SKF_EnumContainer, SKF_EnumFiles) is read here: `call(buffer, &size)` into
// a zeroed buffer of `size` bytes with two spare NULs. A library that says
// the buffer is too small gets one more call with the size it asked for
// (bounded), so long lists are not cut off.
template <typename Call>
ULONG ReadNameList(Call&& call, ULONG size, std::vector<std::string>& names)
{
    constexpr ULONG kMaxList = 1u << 20;
    names.clear();
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<char> list(static_cast<size_t>(size) + 2, '\0');
        ULONG got = size;
        ULONG rv = call(list.data(), &got);
        if (rv == SAR_BUFFER_TOO_SMALL && attempt == 0 && got > size && got <= kMaxList) {
            size = got;
            continue;
        }
        if (rv != SAR_OK)
            return rv;
        names = ParseNameList(list.data(), std::min<size_t>(got, size));
        return SAR_OK;
    }
    return SAR_BUFFER_TOO_SMALL;
}

// The lists of a handle: applications of a device, containers or files of an
// application.
using EnumFn = ULONG (*)(HANDLE, LPSTR, ULONG*);
inline ULONG EnumNames(EnumFn enumerate, HANDLE handle, ULONG size, std::vector<std::string>& names)
{
    return ReadNameList([&](LPSTR list, ULONG* got) { return enumerate(handle, list, got); }, size, names);
}

// The first container the application lists, or the codes 16 (enumeration
// failed) / emptyCode (nothing listed) at the given lines.
inline CResult FirstContainerName(const SkfFunctionTable* f, HAPPLICATION app, std::string& name,
                                  const char* operation, int enumLine, int emptyLine, int emptyCode = 15)
{
    std::vector<std::string> names;
    ULONG rv = EnumNames(f->EnumContainer, app, 260, names);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_EnumContainer fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(16, kFile, operation, enumLine);
    }
    if (names.empty())
        return CResult::Fail(emptyCode, kFile, operation, emptyLine);
    name = names.front();
    return CResult();
}

// An ENVELOPEDKEYBLOB whose cipher tail (CipherLen bytes past the structure)
// lies within the bytes given.
inline bool IsEnvelopedKeyBlob(const ByteArray& blob)
{
    constexpr size_t kFixed = sizeof(ENVELOPEDKEYBLOB) - 1;  // the tail's first byte is counted in CipherLen
    constexpr size_t kCipherLenAt = offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + offsetof(ECCCIPHERBLOB, CipherLen);
    constexpr ULONG kMaxCipher = 4096;
    if (blob.length() < 0 || static_cast<size_t>(blob.length()) < kFixed)
        return false;
    ULONG cipherLen = 0;
    std::memcpy(&cipherLen, blob.data() + kCipherLenAt, sizeof cipherLen);
    return cipherLen > 0 && cipherLen <= kMaxCipher && kFixed + cipherLen <= static_cast<size_t>(blob.length());
}

} // namespace skf_manage
