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

