// User PIN management of the current SKF token. PIN texts are wiped from the
// library's copies once used. None of these functions throws to the caller.
#pragma once

#include <string>

#include "zir_export.h"

ZIR_API bool ZIRChangePIN(std::string oldPin, std::string newPin);
// Unblocks the user PIN with the configured administrator PIN, setting newPin.
// The user PIN's remaining tries are used up first, so the token ends locked
// if the unblock itself fails.
ZIR_API bool ZIRUnblockPIN(std::string newPin);
ZIR_API void ZIRClearSecureState();
