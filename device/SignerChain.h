// The certificates a signed message carries after the signer's own: walk up
// from the signing certificate through the built-in CA list by issuer common
// name until a self-issued certificate or one the list does not know.
#pragma once

#include <openssl/x509.h>

#include <functional>

class CertInfo;

// Calls add for the signing certificate, then for each CA found. A cycle in
// the list (A issued by B issued by A) ends the walk instead of looping.
// False when add refused a certificate.
bool AddSignerChain(const CertInfo& signer, const std::function<bool(X509*)>& add);
