// The CA certificates a signed message carries after the signer's own: walk
// up from the signing certificate through the CA list by issuer common name
// until a self-issued certificate or one the list does not know.
#pragma once

#include <vector>

#include "core/OsslPtr.h"

class CAList;
class CertInfo;

// The CAs above signer, nearest first, each with a reference of its own. A
// cycle in the list (A issued by B issued by A) ends the walk instead of
// looping.
std::vector<X509Ptr> SignerChainOf(const CertInfo& signer, const CAList& cas);
