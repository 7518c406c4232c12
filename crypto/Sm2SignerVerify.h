// One signer of an SM2 signed message checked against a digest computed
// elsewhere, with the signer's certificate from CertCache.
#pragma once

#include "crypto/CertCache.h"
#include "crypto/SM2m.h"

// What SM2M_signatureVerify_Digest(digest, digest_len, m, si, cert.x509)
// answers (1 valid, -1 invalid, 0 processing failure). For an SM2 key and a
// signer with signed attributes it is computed here, in software, with the
// key and Z prepared once per certificate: e = SM3(Z || attributes), then
// the signature check of GM/T 0003.2. Anything else goes to
// SM2M_signatureVerify_Digest itself.
int Sm2VerifySignerDigest(const unsigned char* digest, int digest_len, SM2M* m, SM2M_SIGNER_INFO* si,
                          const CachedCert& cert);
