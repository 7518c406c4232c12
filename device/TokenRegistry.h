// TokenRegistry: the registry of tokens (UKeyManager) with the USB listener
// that fills it. The one place that ties the two together, so the registry
// knows nothing of USB and the listener only calls the registry.
//
// Threads: any thread; the first call starts the listener (when the
// ZIR_USB_LISTENER setting allows it) and returns once its start-up walk has
// registered the tokens already plugged in; concurrent first calls wait for
// that.
#pragma once

class UKeyManager;

UKeyManager& TokenRegistry();
