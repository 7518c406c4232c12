// VendorQuirks: what sets one vendor's token library apart from the others,
// in one table keyed by the library name the VID/PID table gives a token
// (UsbKey::GetLibName()). Only the device layer reads it; the rest of the
// library asks the token.
//
// Threads: the table is built once (function-local static) and only read.
#pragma once

#include <string>

struct VendorQuirks {
    // Wait after a USB arrival before the vendor library lists the device.
    int settleMs = 1000;
    // The library accepts a PIN verification only on a freshly opened
    // device: close and re-open before each verification.
    bool reopenBeforeVerifyPin = false;
    // The library loses its session now and then: when an SM2 signature
    // fails, reconnect once and retry.
    bool reconnectOnSm2SignFailure = false;
    // Stamp images of this library are text already and travel as they are,
    // not Base64-encoded.
    bool rawStampImage = false;
    // The raw RSA private-key operation takes a full k-byte block: the caller
    // pads (PKCS#1 type 1, none or X9.31) instead of the token.
    bool rsaNeedsPaddedBlock = false;
};

// The quirks of libName (exact, case-sensitive name); the defaults for a
// library the table does not list.
const VendorQuirks& QuirksOf(const std::string& libName);
