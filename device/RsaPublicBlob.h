// The modulus and public exponent of an SKF RSA public-key blob.
#pragma once

#include "core/OsslPtr.h"
#include "device/skf/SkfTypes.h"

namespace rsablob {

// Libraries place a modulus shorter than the field either at the end of the
// field or at its start; the bit length tells which reading is the key.
// False when BitLen is not whole bytes, below 512 bits or larger than the
// field, or when neither reading has exactly BitLen bits.
bool Read(const RSAPUBLICKEYBLOB& blob, BignumPtr& n, BignumPtr& e);

} // namespace rsablob
