// SkfUKey operations whose home file (SkfUKeyManage.cpp, SkfUKeySign.cpp) is
// not in the build yet. Each fails cleanly (code 999 with a clear text)
// instead of pretending to work; VerifyPin is the driver's minimal form, so
// tokens can be used before the management file lands. Delete an operation
// here when its home file implements it.
#include "core/LastError.h"
#include "core/QLogger.h"
#include "device/SkfUKey.h"

namespace {

CResult notYet(const char* operation)
{
    CResult r = CResult::Fail(CRESULT_CUSTOMISED, "SkfUKey", operation, 0, false);
    r.SetCustomizedMessage((std::string(operation) + ": not implemented yet").c_str());
    g_USBLastError = r.GetErrorMsg();
    return r;
}

} // namespace

CResult SkfUKey::VerifyPin(std::string& pin, int& retries)
{
    auto lock = Guard();
    if (!m_isInit)
        return CResult::Fail(25, "SkfUKey", "VerifyPin", 294);
    const SkfFunctionTable* f = fn();
    if (!f || !f->VerifyPIN)
        return MissingFunction("SKF_VerifyPIN", 20, "VerifyPin", 301);
    ULONG count = 0;
    ULONG rv = f->VerifyPIN(m_hApp, 1, const_cast<char*>(pin.c_str()), &count);
    retries = static_cast<int>(count);
    m_isVerifyPin = rv == SAR_OK;
    if (rv == SAR_OK)
        return CResult();
    ZLOG_ERROR("SKF_VerifyPIN fail,error is:" << SkfCodeHex(rv));
    return CResult::Fail(20, "SkfUKey", "VerifyPin", 301);
}

CResult SkfUKey::GetStampImg(ByteArray&, int&, int&, std::string&, std::string&) { return notYet("GetStampImg"); }
