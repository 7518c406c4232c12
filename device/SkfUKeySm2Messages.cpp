// SkfUKey: GM/T 0010 SM2 signed messages over data and over an SM3 digest,
// and their verification.
#include "device/SkfUKey.h"

#include "core/LastError.h"

namespace {

CResult unavailable(const char* operation)
{
    CResult r = CResult::Fail(CRESULT_CUSTOMISED, "SkfUKey", operation, 0, false);
    r.SetCustomizedMessage((std::string(operation) + ": SM2 signed messages not available in this build").c_str());
    g_USBLastError = r.GetErrorMsg();
    return r;
}

} // namespace

CResult SkfUKey::SignSM2P7(ByteArray&, ByteArray&) { return unavailable("SignSM2P7"); }
CResult SkfUKey::SignSM2Digest(ByteArray, ByteArray&) { return unavailable("SignSM2Digest"); }
CResult SkfUKey::VerifySM2P7(ByteArray&, ByteArray&) { return unavailable("VerifySM2P7"); }
