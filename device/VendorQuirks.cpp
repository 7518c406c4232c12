/*
 * Maps a token library's file name to its vendor quirks through a table built once, on the first
 * call; a name the table lacks gets a default-constructed VendorQuirks.
 */
#include "device/VendorQuirks.h"

#include <map>

const VendorQuirks& QuirksOf(const std::string& libName)
{
    // C++ initialises a function-local static exactly once, even when several threads make the
    // first call together, so every caller sees the same finished table.
    static const std::map<std::string, VendorQuirks> table = [] {
        VendorQuirks slowStart;
        slowStart.settleMs = 3000;
        // ecc27 starts as a copy of slowStart, so it keeps the 3000 ms settle delay and adds the
        // SM2 reconnect-and-retry on top.
        VendorQuirks ecc27 = slowStart;
        ecc27.reconnectOnSm2SignFailure = true;
        VendorQuirks sxca;
        sxca.reopenBeforeVerifyPin = true;
        sxca.rawStampImage = true;
        VendorQuirks secondKind;
        secondKind.rsaNeedsPaddedBlock = true;
        return std::map<std::string, VendorQuirks>{
            {"gdca_dal_ecc27.dll", ecc27},
            {"gdca_dal_szd3003_sm2.dll", slowStart},
            {"gdca_dal_szd3003_2.dll", slowStart},
            {"mtoken_gm3000_schca.dll", slowStart},
            {"mtoken_gm3000.dll", slowStart},
            {"SxcaCsp11_3000GM.dll", sxca},
            {"SafeEngine.dll", secondKind},
        };
    }();
    static const VendorQuirks defaults;
    auto it = table.find(libName);
    // The reference points into a static, so it stays valid for the life of the process. For
    // example, "SafeEngine.dll" gives settleMs 1000 with only rsaNeedsPaddedBlock set.
    return it == table.end() ? defaults : it->second;
}
