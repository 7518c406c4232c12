// ZIRVerifySM2Digest: verification of an SM2 signed message over a given SM3
// digest, in software on the message alone (no token, no trust list).
#include <string>

#include "api/ApiSupport.h"
#include "api/StrictBase64.h"
#include "api/zir_sign.h"
#include "core/CBase64.h"
#include "core/OsslPtr.h"
#include "crypto/Engine.h"
#include "crypto/SM2m.h"

using namespace zir_api;

bool ZIRVerifySM2Digest(std::string digest, std::string signature, std::string& signerCert)
{
    return Boundary("ZIRVerifySM2Digest", false, [&] {
        ZLOG_DEBUG("start ZIRVerifyPdfSm2P7");
        // Input that is not Base64 is refused with its text; a verification
        // itself only answers yes or no.
        ByteArray md, sig;
        if (!DecodeArgument(digest, md, false) || !DecodeArgument(signature, sig, false))
            return false;
        Engine::InitRsaEngine();
        OsslPtr<SM2M, SM2M_free> m(sig.IsEmpty() ? nullptr : d2i_SM2M_strict(sig.data(), sig.length()));
        bool ok = m && !md.IsEmpty();
        STACK_OF(SM2M_SIGNER_INFO)* signers = ok ? SM2M_get_signer_info(m.get()) : nullptr;
        ok = ok && sk_SM2M_SIGNER_INFO_num(signers) > 0;
        for (int i = 0; ok && i < sk_SM2M_SIGNER_INFO_num(signers); ++i) {
            SM2M_SIGNER_INFO* si = sk_SM2M_SIGNER_INFO_value(signers, i);
            X509* cert = SM2M_cert_from_signer_info(m.get(), si);
            ok = cert && SM2M_signatureVerify_Digest(md.data(), md.length(), m.get(), si, cert) == 1;
            // Each verified signer's certificate is handed out as soon as it
            // verified, so after several signers it holds the last good one.
            // (The DER of the certificate as the certificate record would
            // give it, without parsing all its fields.)
            if (ok) {
                unsigned char* der = nullptr;
                int n = i2d_X509(cert, &der);
                OsslBytesPtr owned(der);
                ok = n > 0;
                if (ok)
                    signerCert = CBase64::Encode(ByteArray(der, static_cast<unsigned long>(n)));
            }
        }
        // Only yes or no: the last-error text is left alone.
        DrainOpensslErrors();
        return ok;
    });
}
