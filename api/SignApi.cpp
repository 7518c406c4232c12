// Exported signing functions and the PKCS#7 verification. Signing goes to the
// current token's operations; verification runs in software on the message
// alone (no token, no trust list: certificate validity is a separate call).
#include "api/zir_sign.h"

#include <openssl/pkcs7.h>

#include <vector>

#include "api/ApiSupport.h"
#include "core/CBase64.h"
#include "core/OsslPtr.h"
#include "crypto/CryptoPtr.h"
#include "crypto/Engine.h"
#include "device/SkfUKey.h"

using namespace zir_api;

namespace {

using TokenOp = CResult (*)(UsbKey&, ByteArray&, ByteArray&);

// The frame shared by the signing calls: token and PIN checks, Base64 in,
// one token operation, Base64 out on success. OpenSSL errors left by the
// operation go to the log, never into the next call.
template <typename Op>
bool signWith(const char* function, const std::string& in, std::string& out, Op op)
{
    return Boundary(function, false, [&] {
        auto token = Guard(kToken | kPin);
        if (!token)
            return false;
        ByteArray input = CBase64::Decode(in);
        ByteArray output;
        CResult r = op(*token, input, output);
        std::string pending = DrainOpensslErrors();
        if (!pending.empty())
            ZLOG_DEBUG(function << ": openssl: " << pending);
        if (!r.ok())
            return false;
        out = CBase64::Encode(output);
        return true;
    });
}

// PKCS#7 signing on an RSA token runs inside OpenSSL; the token engine is put
// back into OpenSSL's list when something removed it.
void ensureEngine()
{
    if (!Engine::Acquire())
        ZLOG_ERROR("token engine \"ZIV\" not available");
}

} // namespace

bool ZIRSignSeal(std::string data, std::string& signature)
{
    return Boundary("ZIRSignSeal", false, [&] {
        ZLOG_DEBUG("bool ZIRSignSeal(std::string, std::string &) start checknull");
        auto token = Guard(kToken);
        if (!token)
            return false;
        ZLOG_DEBUG("bool ZIRSignSeal(std::string, std::string &) start checkpin");
        if (!token->IsVerifyPin()) {
            g_USBLastError = kPinNotVerified;
            return false;
        }
        ByteArray input = CBase64::Decode(data);
        ByteArray output;
        ZLOG_DEBUG("bool ZIRSignSeal(std::string, std::string &) start SM2SignWithFormat");
        CResult r = token->SM2SignWithFormat(input, output);
        DrainOpensslErrors();
        if (!r.ok())
            return false;
        signature = CBase64::Encode(output);
        return true;
    });
}

bool ZIRSignDigest(std::string& digest, std::string& signature)
{
    return signWith("ZIRSignDigest", digest, signature, [](UsbKey& token, ByteArray& in, ByteArray& out) {
        if (token.getCertType() != 1) {
            ensureEngine();
            return token.SignDigest(in, out);
        }
        return token.SignSM2P7(in, out);
    });
}

bool ZIRSignData(std::string& data, std::string pin, std::string& signature)
{
    return Boundary("ZIRSignData", false, [&] {
        auto token = Guard(kToken | kPin);
        if (!token)
            return false;
        // The PIN is presented again for every data signature, even when the
        // token already accepted it earlier.
        int retries = -1;
        if (!token->VerifyPin(pin, retries).ok())
            return false;
        // The bytes as given: this call takes raw data, not Base64.
        ByteArray input(data);
        ByteArray output;
        CResult r = token->Sign(input, output);
        DrainOpensslErrors();
        if (!r.ok())
            return false;
        signature = CBase64::Encode(output);
        return true;
    });
}

bool ZIRSignP7(const std::string& data, std::string& signature, int detached)
{
    return signWith("ZIRSignP7", data, signature, [detached](UsbKey& token, ByteArray& in, ByteArray& out) {
        ensureEngine();
        return token.SignData(in, out, detached);
    });
}

bool ZIRSignSM2Digest(std::string digest, std::string& signature)
{
    return signWith("ZIRSignSM2Digest", digest, signature, [](UsbKey& token, ByteArray& in, ByteArray& out) {
        auto* skf = dynamic_cast<SkfUKey*>(&token);
        if (!skf) {
            CResult r;
            r = 51; // no text: only SKF tokens make SM2 messages over a digest
            return r;
        }
        return skf->SignSM2Digest(in, out);
    });
}

bool ZIREncryptDataByPrivKey(std::string& data, std::string& result)
{
    return signWith("ZIREncryptDataByPrivKey", data, result, [](UsbKey& token, ByteArray& in, ByteArray& out) {
        return token.EncryptDataByPrivKey(in, out);
    });
}

namespace {

// Strict DER: the whole input must be one signed-data PKCS#7.
Pkcs7Ptr decodeSignedData(const ByteArray& der)
{
    if (der.IsEmpty())
        return nullptr;
    const unsigned char* p = der.data();
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, der.length()));
    if (!p7 || p != der.data() + der.length() || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign ||
        !p7->d.sign->contents)
        return nullptr;
    return p7;
}

bool verifySignedData(const ByteArray& data, const ByteArray& sig)
{
    Pkcs7Ptr p7 = decodeSignedData(sig);
    if (!p7)
        return false;
    BioPtr detachedContent;
    if (PKCS7_get_detached(p7.get()) || !p7->d.sign->contents->d.ptr) {
        if (data.IsEmpty())
            return false;
        detachedContent.reset(BIO_new_mem_buf(data.data(), data.length()));
        if (!detachedContent)
            return false;
    }
    // dataInit chains the digest BIOs in front of the content; the chain owns
    // the content BIO from then on.
    BioPtr chain(PKCS7_dataInit(p7.get(), detachedContent.get()));
    if (!chain)
        return false;
    detachedContent.release();
    std::vector<unsigned char> buf(4096);
    int n;
    while ((n = BIO_read(chain.get(), buf.data(), static_cast<int>(buf.size()))) > 0) {
    }
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
    for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(signers); ++i) {
        PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(signers, i);
        X509* cert = PKCS7_cert_from_signer_info(p7.get(), si);
        if (cert && PKCS7_signatureVerify(chain.get(), p7.get(), si, cert) == 1)
            return true;
    }
    return false;
}

} // namespace

bool ZIRVerifySignData(const std::string& data, const std::string& signature, const std::string& /*extra*/)
{
    return Boundary("ZIRVerifySignData", false, [&] {
        // A verification only answers yes or no; it leaves the last-error
        // text alone and the OpenSSL queue empty.
        bool ok = verifySignedData(CBase64::Decode(data), CBase64::Decode(signature));
        std::string pending = DrainOpensslErrors();
        if (!ok && !pending.empty())
            ZLOG_DEBUG("ZIRVerifySignData: " << pending);
        return ok;
    });
}
