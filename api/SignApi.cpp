// Exported signing functions and the PKCS#7 verification. Signing goes to the
// current token's operations; the time-stamp of a PKCS#7 is fetched and added
// here afterwards, while no token lock is held (SignTimeStamp.h).
// Verification runs in software on the message alone (no token, no trust
// list: certificate validity is a separate call).
#include "api/zir_sign.h"

#include <openssl/pkcs7.h>

#include <algorithm>
#include <vector>

#include "api/ApiSupport.h"
#include "api/SignTimeStamp.h"
#include "api/StrictBase64.h"
#include "core/CBase64.h"
#include "core/OsslPtr.h"
#include "core/SecureString.h"
#include "crypto/CryptoPtr.h"
#include "crypto/Engine.h"
#include "crypto/SignedMessageDecode.h"
#include "device/SkfUKey.h"

using namespace zir_api;

namespace {

using TokenOp = CResult (*)(UsbKey&, ByteArray&, ByteArray&);

// The frame shared by the signing calls: token and PIN checks, strict
// Base64 in (nothing to sign is refused), one token operation, Base64 out on
// success. OpenSSL errors left by the operation go to the log, never into
// the next call.
template <typename Op>
bool signWith(const char* function, const std::string& in, std::string& out, Op op)
{
    return Boundary(function, false, [&] {
        auto token = Guard(kToken | kPin);
        if (!token)
            return false;
        ByteArray input;
        if (!DecodeArgument(in, input, false))
            return false;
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

// PKCS#7 signing on an RSA token runs inside OpenSSL with a key of the
// token-key provider (and the engine, where it exists, is put back into
// OpenSSL's list when something removed it).
void ensureEngine()
{
    if (!Engine::Ready())
        ZLOG_ERROR("token-key provider not available");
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
        ByteArray input;
        if (!DecodeArgument(data, input, false))
            return false;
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
            CResult r = token.SignDigest(in, out);
            if (r.ok())
                AddTimeStamp(out);  // no token lock is held here
            return r;
        }
        return token.SignSM2P7(in, out);
    });
}

bool ZIRSignData(std::string& data, std::string pin, std::string& signature)
{
    bool ok = Boundary("ZIRSignData", false, [&] {
        auto token = Guard(kToken | kPin);
        if (!token)
            return false;
        // The bytes as given: this call takes raw data, not Base64.
        if (data.empty()) {
            g_USBLastError = kEmptyInput;
            return false;
        }
        // The PIN is presented again for every data signature, even when the
        // token already accepted it earlier; it is wiped as soon as the token
        // has answered, before anything is signed.
        int retries = -1;
        bool verified = token->VerifyPin(pin, retries).ok();
        WipeString(pin);
        if (!verified)
            return false;
        ByteArray input(data);
        ByteArray output;
        CResult r = token->Sign(input, output);
        DrainOpensslErrors();
        if (!r.ok())
            return false;
        signature = CBase64::Encode(output);
        return true;
    });
    WipeString(pin);  // also when the token threw
    return ok;
}

bool ZIRSignP7(const std::string& data, std::string& signature, int detached)
{
    return signWith("ZIRSignP7", data, signature, [detached](UsbKey& token, ByteArray& in, ByteArray& out) {
        ensureEngine();
        CResult r = token.SignData(in, out, detached);
        if (r.ok())
            AddTimeStamp(out);  // no token lock is held here
        return r;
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

// Strict DER: the whole input must be one signed-data PKCS#7. Its
// certificates come from the certificate cache (decoded once per distinct
// certificate, not on every call).
Pkcs7Ptr decodeSignedData(const ByteArray& der)
{
    if (der.IsEmpty())
        return nullptr;
    Pkcs7Ptr p7 = DecodeSignedPkcs7(der.data(), der.length());
    if (!p7 || !p7->d.sign->contents)
        return nullptr;
    return p7;
}

// A message that carries its content verifies the caller's data only when
// the two are the same bytes: otherwise any signed message, over anything,
// would "verify" whatever the caller passes. Empty data means "verify the
// content the message carries". A detached message needs the data.
bool verifySignedData(const ByteArray& data, const ByteArray& sig)
{
    Pkcs7Ptr p7 = decodeSignedData(sig);
    if (!p7)
        return false;
    BioPtr detachedContent;
    const bool detached = PKCS7_get_detached(p7.get()) || !p7->d.sign->contents->d.ptr;
    if (detached) {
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
    // Reading the chain to its end digests the content; an embedded content
    // is compared with the caller's data on the way.
    const bool compare = !detached && !data.IsEmpty();
    size_t offset = 0;
    bool same = true;
    std::vector<unsigned char> buf(4096);
    int n;
    while ((n = BIO_read(chain.get(), buf.data(), static_cast<int>(buf.size()))) > 0) {
        if (compare && same) {
            const size_t got = static_cast<size_t>(n);
            same = offset + got <= static_cast<size_t>(data.length()) &&
                   std::equal(buf.begin(), buf.begin() + n, data.data() + offset);
            offset += got;
        }
    }
    if (compare && (!same || offset != static_cast<size_t>(data.length())))
        return false;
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
        // Input that is not Base64 is refused with its text; otherwise a
        // verification only answers yes or no: it leaves the last-error text
        // alone and the OpenSSL queue empty.
        ByteArray bytes, sig;
        if (!DecodeArgument(data, bytes, true) || !DecodeArgument(signature, sig, false))
            return false;
        bool ok = verifySignedData(bytes, sig);
        std::string pending = DrainOpensslErrors();
        if (!ok && !pending.empty())
            ZLOG_DEBUG("ZIRVerifySignData: " << pending);
        return ok;
    });
}
