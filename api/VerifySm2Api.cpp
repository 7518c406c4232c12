// ZIRVerifySM2Digest: verification of an SM2 signed message over a given SM3
// digest, in software on the message alone (no token, no trust list).
#include <string>

#include "api/ApiSupport.h"
#include "api/StrictBase64.h"
#include "api/zir_sign.h"
#include "core/CBase64.h"
#include "crypto/CCrypto.h"
#include "crypto/SM2m.h"
#include "crypto/SignedMessageDecode.h"
#include "crypto/Sm2SignerVerify.h"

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
        // Verification is done in software: it needs the GM objects, not the
        // token engine (whose set-up takes a process-wide lock).
        CCrypto::CryptoNid_create();
        // The signers' certificates come from the certificate cache: decoded
        // once per distinct certificate, not on every call.
        SignedSm2Message msg;
        bool ok = !md.IsEmpty() && !sig.IsEmpty() && DecodeSignedSm2Message(sig.data(), sig.length(), msg);
        STACK_OF(SM2M_SIGNER_INFO)* signers = ok ? SM2M_get_signer_info(msg.msg.get()) : nullptr;
        ok = ok && sk_SM2M_SIGNER_INFO_num(signers) > 0;
        for (int i = 0; ok && i < sk_SM2M_SIGNER_INFO_num(signers); ++i) {
            SM2M_SIGNER_INFO* si = sk_SM2M_SIGNER_INFO_value(signers, i);
            const CachedCert* cert = msg.Record(SM2M_cert_from_signer_info(msg.msg.get(), si));
            ok = cert && Sm2VerifySignerDigest(md.data(), md.length(), msg.msg.get(), si, *cert) == 1;
            // Each verified signer's certificate is handed out as soon as it
            // verified, so after several signers it holds the last good one
            // (its DER, as the certificate record would give it).
            if (ok)
                signerCert = CBase64::Encode(cert->encoded);
        }
        // Only yes or no: the last-error text is left alone.
        DrainOpensslErrors();
        return ok;
    });
}
