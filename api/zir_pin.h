// User PIN management of the current SKF token. PIN texts are wiped from the
// library's copies once used. None of these functions throws to the caller.
#pragma once

#include <string>

#include "zir_export.h"

// Returns true when the user PIN is now newPin (a wrong oldPin uses up one of its tries).
ZIR_API bool ZIRChangePIN(std::string oldPin, std::string newPin);
// Unblocks the user PIN with the administrator PIN of the ZIR_ADMIN_PIN setting
// (read at the library's first use), setting newPin.
// The user PIN's remaining tries are used up first, so the token ends locked
// if the unblock itself fails.
// Returns true when the user PIN is now newPin, with all its tries.
ZIR_API bool ZIRUnblockPIN(std::string newPin);
// Returns nothing; logs the user out of the current SKF token (the PIN must be verified again).
ZIR_API void ZIRClearSecureState();
