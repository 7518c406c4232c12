// SkfUKey seal files: the files of the application are the seals, "seal.dat"
// holding the GM seal and every other file a stamp image whose width and
// height are carried in its name ("sign_200_100.png" is 200 x 100).
//
// Outside input is checked before the token is touched, and replacing a file
// keeps its old content until the new one is written in full: a failed import
// leaves the token as it was.
#include <limits>

#include "core/QLogger.h"
#include "device/SkfUKey.h"
#include "device/SkfUKeyHelpers.h"

using namespace skf_manage;

namespace {

const char kGmSealFile[] = "seal.dat";

// Largest image an import accepts; far above any stamp image, far below what
// would exhaust a token or the caller's memory.
constexpr int kMaxSealBytes = 1 << 20;
// Largest file a read accepts from the library (files written by other tools
// may exceed the import limit).
constexpr ULONG kMaxReadBytes = 16u << 20;
// FILEATTRIBUTE keeps 32 bytes for the name, its NUL included.
constexpr size_t kMaxFileName = 31;

bool validFileName(const std::string& name)
{
    return !name.empty() && name.size() <= kMaxFileName && name.find('\0') == std::string::npos;
}

// The name field of a FILEATTRIBUTE, which need not end in a NUL.
std::string attributeName(const FILEATTRIBUTE& attributes)
{
    const char* nul = static_cast<const char*>(std::memchr(attributes.FileName, '\0', sizeof attributes.FileName));
    return std::string(attributes.FileName, nul ? nul - attributes.FileName : sizeof attributes.FileName);
}

// Reads a whole file: FILEATTRIBUTE first, then its FileSize bytes. Returns
// the SKF code of the step that failed; `failedAtInfo` tells which one.
ULONG readWholeFile(const SkfFunctionTable* f, HAPPLICATION app, const std::string& name, FILEATTRIBUTE& attributes,
                    ByteArray& out, bool& failedAtInfo)
{
    failedAtInfo = true;
    attributes = FILEATTRIBUTE{};
    ULONG rv = f->GetFileInfo(app, Text(name), &attributes);
    if (rv != SAR_OK)
        return rv;
    failedAtInfo = false;
    if (attributes.FileSize > kMaxReadBytes)
        return SAR_INDATALENERR;
    std::vector<unsigned char> buffer(attributes.FileSize ? attributes.FileSize : 1, 0);
    ULONG read = attributes.FileSize;
    const std::string fileName = attributeName(attributes);
    rv = f->ReadFile(app, Text(fileName), 0, attributes.FileSize, buffer.data(), &read);
    if (rv != SAR_OK)
        return rv;
    out = ByteArray(buffer.data(), std::min(read, attributes.FileSize));
    return SAR_OK;
}

// readWholeFile with its failure as the operation's result: 18 at infoLine
// when the file's information cannot be read, 19 at readLine when its content
// cannot.
CResult readFileChecked(const SkfFunctionTable* f, HAPPLICATION app, const std::string& name, ByteArray& out,
                        const char* operation, int infoLine, int readLine)
{
    FILEATTRIBUTE attributes{};
    bool failedAtInfo = true;
    ULONG rv = readWholeFile(f, app, name, attributes, out, failedAtInfo);
    if (rv != SAR_OK && failedAtInfo) {
        ZLOG_ERROR("SKF_GetFileInfo error:" << SkfCodeHex(rv));
        return CResult::Fail(18, kFile, operation, infoLine);
    }
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_ReadFile error:" << SkfCodeHex(rv));
        return CResult::Fail(19, kFile, operation, readLine);
    }
    return CResult();
}

// One decimal part of an image name: digits from its first character up to
// the first non-digit; false when it does not start with a digit.
bool leadingNumber(const std::string& part, int& value)
{
    long long v = 0;
    size_t i = 0;
    for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
        v = v * 10 + (part[i] - '0');
        if (v > std::numeric_limits<int>::max())
            return false;
    }
    if (i == 0)
        return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace

bool SkfUKey::getStampSizeByFileName(std::string fileName, int& width, int& height)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t pos = fileName.find('_', start);
        parts.push_back(fileName.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos)
            break;
        start = pos + 1;
    }
    size_t first;
    if (parts.size() == 2)
        first = 0;
    else if (parts.size() == 3)
        first = 1;
    else
        return false;
    int w = 0, h = 0;
    if (!leadingNumber(parts[first], w) || !leadingNumber(parts[first + 1], h)) {
        ZLOG_DEBUG("image name without a size: " << fileName);
        return false;
    }
    width = w;
    height = h;
    return true;
}

CResult SkfUKey::ImportSeal(ByteArray& image, std::string fileName)
{
    auto lock = Guard();
    if (image.IsEmpty() || image.length() > kMaxSealBytes)
        return CResult::Fail(static_cast<int>(SAR_INDATALENERR), kFile, "ImportSeal", 979);
    if (!validFileName(fileName))
        return CResult::Fail(static_cast<int>(SAR_NAMELENERR), kFile, "ImportSeal", 979);
    const SkfFunctionTable* f = fn();
    if (!f || !m_app)
        return CResult::Fail(25, kFile, "ImportSeal", 979);
    if (!f->GetFileInfo || !f->DeleteFile || !f->CreateFile || !f->WriteFile || !f->ReadFile)
        return MissingFunction("SKF file functions", 52, "ImportSeal", 979);

    // Keep the file being replaced, so a failed write can put it back.
    FILEATTRIBUTE old{};
    ByteArray oldContent;
    bool failedAtInfo = true;
    const bool existed = readWholeFile(f, m_app.get(), fileName, old, oldContent, failedAtInfo) == SAR_OK || !failedAtInfo;
    const bool canRestore = existed && (oldContent.length() > 0 || old.FileSize == 0);
    if (existed)
        f->DeleteFile(m_app.get(), Text(fileName));

    auto restore = [&] {
        if (!canRestore)
            return;
        if (f->CreateFile(m_app.get(), Text(fileName), old.FileSize, old.ReadRights, old.WriteRights) == SAR_OK &&
            (oldContent.IsEmpty() ||
             f->WriteFile(m_app.get(), Text(fileName), 0, oldContent.data(), static_cast<ULONG>(oldContent.length())) ==
                 SAR_OK))
            ZLOG_DEBUG("ImportSeal: previous file restored");
        else
            ZLOG_ERROR("ImportSeal: previous file could not be restored");
    };

    ULONG rv = f->CreateFile(m_app.get(), Text(fileName), static_cast<ULONG>(image.length()), SECURE_ANYONE_ACCOUNT,
                             SECURE_ANYONE_ACCOUNT);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_CreateFile fail,error is:" << SkfCodeHex(rv));
        restore();
        return CResult::Fail(52, kFile, "ImportSeal", 979);
    }
    rv = f->WriteFile(m_app.get(), Text(fileName), 0, image.data(), static_cast<ULONG>(image.length()));
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_WriteFile fail,error is:" << SkfCodeHex(rv));
        f->DeleteFile(m_app.get(), Text(fileName));
        restore();
        return CResult::Fail(52, kFile, "ImportSeal", 982);
    }
    return CResult();
}

std::vector<std::string> SkfUKey::GetImgNames()
{
    auto lock = Guard();
    const SkfFunctionTable* f = fn();
    std::vector<std::string> names;
    if (!f || !f->EnumFiles || !m_app)
        return names;
    if (EnumNames(f->EnumFiles, m_app.get(), 1024, names) != SAR_OK)
        names.clear();
    return names;
}

CResult SkfUKey::GetImgByName(std::string& fileName, ByteArray& out)
{
    auto lock = Guard();
    ZLOG_DEBUG("end GetImgByName fileName :" << fileName);
    const SkfFunctionTable* f = fn();
    if (!f || !m_app)
        return CResult::Fail(25, kFile, "GetImgByName", 716);
    if (!f->GetFileInfo || !f->ReadFile)
        return MissingFunction("SKF_GetFileInfo/SKF_ReadFile", 18, "GetImgByName", 716);
    ZLOG_DEBUG("start SKF_GetFileInfo");
    ByteArray content;
    CResult r = readFileChecked(f, m_app.get(), fileName, content, "GetImgByName", 716, 726);
    if (!r.ok())
        return r;
    out = content;
    ZLOG_DEBUG("end GetImgByName");
    return CResult();
}

CResult SkfUKey::DeleteAllImg()
{
    auto lock = Guard();
    const SkfFunctionTable* f = fn();
    if (!f || !m_app)
        return CResult::Fail(25, kFile, "DeleteAllImg", 1226);
    if (!f->EnumFiles || !f->DeleteFile)
        return MissingFunction("SKF_EnumFiles/SKF_DeleteFile", 13, "DeleteAllImg", 1226);
    std::vector<std::string> names;
    if (EnumNames(f->EnumFiles, m_app.get(), 1024, names) != SAR_OK || names.empty())
        return CResult();
    for (const auto& name : names) {
        ULONG rv = f->DeleteFile(m_app.get(), Text(name));
        if (rv != SAR_OK) {
            ZLOG_ERROR("SKF_DeleteFile fail,error is:" << SkfCodeHex(rv));
            return CResult::Fail(13, kFile, "DeleteAllImg", 1226);
        }
    }
    return CResult();
}

CResult SkfUKey::GetStampImg(ByteArray& image, int& width, int& height, std::string& fileName, std::string& extra)
{
    auto lock = Guard();
    const SkfFunctionTable* f = fn();
    if (!f || !m_app || !f->EnumFiles)
        return CResult();  // nothing to list: no image, as with a failed enumeration
    if (!f->GetFileInfo || !f->ReadFile)
        return MissingFunction("SKF_GetFileInfo/SKF_ReadFile", 18, "GetStampImg", 1644);
    std::vector<std::string> names;
    ULONG size = 0;
    if (f->EnumFiles(m_app.get(), nullptr, &size) != SAR_OK)
        return CResult();
    if (EnumNames(f->EnumFiles, m_app.get(), std::max<ULONG>(size, 1), names) != SAR_OK || names.empty())
        return CResult();
    for (const auto& name : names) {
        ByteArray content;
        CResult r = readFileChecked(f, m_app.get(), name, content, "GetStampImg", 1644, 1652);
        if (!r.ok())
            return r;
        image = content;
        if (name == kGmSealFile)
            return CResult();
        getStampSizeByFileName(name, width, height);
        fileName = name;
        extra.clear();
    }
    return CResult();
}

CResult SkfUKey::GetGmSeal(ByteArray& out)
{
    auto lock = Guard();
    const SkfFunctionTable* f = fn();
    if (!f || !m_app)
        return CResult::Fail(25, kFile, "GetGmSeal", 1113);
    if (!f->GetFileInfo || !f->ReadFile)
        return MissingFunction("SKF_GetFileInfo/SKF_ReadFile", 18, "GetGmSeal", 1113);
    ByteArray content;
    CResult r = readFileChecked(f, m_app.get(), kGmSealFile, content, "GetGmSeal", 1113, 1123);
    if (!r.ok())
        return r;
    out = content;
    return CResult();
}
