// Token selection, errors, PIN verification and logging. Every function
// catches everything internally: none throws to the caller.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "zir_export.h"

ZIR_API bool checknull();
ZIR_API bool checkPin();
ZIR_API bool checkZIR();

ZIR_API void ZIRSetURL(std::string suffix);
ZIR_API std::vector<std::string> ZIRGetDeviceIds();
ZIR_API std::string ZIRLibName();
ZIR_API std::string ZIRGetLastError();
ZIR_API bool ZIRChangeCurrentDeviceId(std::string& deviceId);
ZIR_API void ZIRRegister(std::function<void(int, const std::string&)>& handler);
ZIR_API bool ZIRGetCurrentDeviceId(std::string& deviceId);
ZIR_API int ZIRVerifyPin(std::string pin, std::string deviceId);
ZIR_API bool ZIRIsPinVerified();
ZIR_API bool ZIRGetUkeyType(std::string& type);
ZIR_API void ZIRWriteLog(std::string text);
