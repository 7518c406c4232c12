// PKCS#10 certification requests (RFC 2986, version 0) for key pairs that
// live on a token: the request info is built here from the public-key blob
// the token returned, and the signature is made by the token, so no private
// key ever leaves it. Before a request is handed out it is verified against
// its own public key, which catches a token that signed with another key.
#pragma once

#include <openssl/x509.h>

#include <memory>

#include "core/ByteArray.h"
#include "core/CResult.h"
#include "core/OsslPtr.h"
#include "crypto/TokenKeyOps.h"
#include "device/skf/SkfTypes.h"

namespace cert_request {

// RSA: the blob's public key, sha256WithRSAEncryption, signed through the
// token key binding `ops` (the RSA private-key operation of the container
// the token has open). DER into `der`; code 10 on failure.
CResult BuildRsa(X509_NAME* subject, const RSAPUBLICKEYBLOB& blob, std::shared_ptr<TokenKeyOps> ops,
                 ByteArray& der);

// SM2: the blob's public key (id-ecPublicKey on the SM2 curve),
// SM2-with-SM3 over the Z value of the default signer id, signed through
// the token key binding `ops` (the SM2 digest signature of the container the
// token has open). DER into `der`; code 10 on failure.
CResult BuildSm2(X509_NAME* subject, const ECCPUBLICKEYBLOB& blob, std::shared_ptr<TokenKeyOps> ops, ByteArray& der);

// The public key in a token blob, as an OpenSSL key; null when the blob is
// not a well-formed RSA or SM2 public key.
EvpPkeyPtr RsaKeyOfBlob(const RSAPUBLICKEYBLOB& blob);
EvpPkeyPtr Sm2KeyOfBlob(const ECCPUBLICKEYBLOB& blob);

} // namespace cert_request
