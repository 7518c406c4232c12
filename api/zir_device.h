// Token selection, errors, PIN verification and logging. Every function
// catches everything internally: none throws to the caller.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "zir_export.h"

// True when there is a current token; else false and "无法识别到UKey".
ZIR_API bool checknull();
// True when the current token's PIN is verified; else false and "未验证Pin码".
ZIR_API bool checkPin();
// True when the current token is an SKF token (type 0); else false and "UKey不支持此功能".
ZIR_API bool checkZIR();

// Returns nothing; sets the domain suffix of the cloud service hosts (a domain-name fragment only).
ZIR_API void ZIRSetURL(std::string suffix);
// Returns the device ids of the tokens present, in id order; empty when there are none.
ZIR_API std::vector<std::string> ZIRGetDeviceIds();
// Returns the current token's library name; empty (and "无法识别到UKey") when there is no token.
ZIR_API std::string ZIRLibName();
// Returns the text of the last failure ("Error" before any); a success does not clear it.
ZIR_API std::string ZIRGetLastError();
// Returns true when the token with deviceId is now the current one.
ZIR_API bool ZIRChangeCurrentDeviceId(std::string& deviceId);
// Returns nothing; handler(1, id) on a token's arrival, (0, id) on its removal, on the USB listener thread.
ZIR_API void ZIRRegister(std::function<void(int, const std::string&)>& handler);
// Returns true with the current token's device id in deviceId.
ZIR_API bool ZIRGetCurrentDeviceId(std::string& deviceId);
// Returns -1 when the PIN is right (verifies on deviceId, or the current token when empty); else the tries left, 0 when locked or no token.
ZIR_API int ZIRVerifyPin(std::string pin, std::string deviceId);
// Returns true when the current token's PIN has been verified.
ZIR_API bool ZIRIsPinVerified();
// Returns true with the current token's kind in type: "0" SKF token, "2" second kind.
ZIR_API bool ZIRGetUkeyType(std::string& type);
// Returns nothing; writes text as one DEBUG record of the library's log.
ZIR_API void ZIRWriteLog(std::string text);
