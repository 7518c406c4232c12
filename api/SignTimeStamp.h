// The RFC 3161 time-stamp of a PKCS#7 signature made on a token: fetched
// from the time-stamp service over the first signer's signature value once
// the token has signed, with no token lock held, then added as the signer's
// unsigned time-stamp attribute.
#pragma once

#include "core/ByteArray.h"

namespace zir_api {

// Adds the time-stamp to the DER SignedData p7 when the setting asks for
// time-stamps. A failed time-stamp is not fatal: the signature stands
// without it, p7 is unchanged and the last-error text stays as it was.
void AddTimeStamp(ByteArray& p7);

} // namespace zir_api
