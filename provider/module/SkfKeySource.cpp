/*
 * Resolves a zir: URI to a token key by driving the SKF library named in the settings. Find loads
 * that library, then runs connect, openContainer, publicKey, certificate and, when asked, login
 * over one shared Session, each step using the handles the step before stored there. After a login
 * the Session moves into SkfKeyOps, which runs the private operations with the SKF signing and
 * decryption calls while holding the Session mutex. Every failure goes onto the OpenSSL error
 * queue with a provider reason code and a readable message, and Find then returns false.
 */
#include "provider/module/SkfKeySource.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/proverr.h>

#include <cstring>
#include <mutex>

#include "core/Settings.h"
#include "device/RsaPublicBlob.h"
#include "device/Sm2CipherBlob.h"
#include "device/SkfUKeyHelpers.h"
#include "device/skf/SkfHandles.h"

namespace zir_module {

using zir_provider::FoundKey;
using zir_provider::KeyUri;
using zir_provider::PinSupplier;
using zir_provider::DescribeKey;
using zir_provider::TokenKeyData;

namespace {

// Values compared with what SKF_GetContainerType reports; publicKey uses them to choose between
// the RSA and the SM2 reading of the exported blob.
constexpr ULONG kContainerRsa = 1;
constexpr ULONG kContainerEcc = 2;
// Byte length of one SM2 coordinate or signature half. Blob fields are read from their last
// kCoordLen bytes, so for a field of N bytes only bytes N−32 to N−1 are used.
constexpr size_t kCoordLen = 32;

// One logged-in connection to a container; the key's operations share it.
struct Session {
    std::mutex mutex;  // serialises the SKF calls on these handles
    // Declared before the handles, so members are destroyed in reverse: container, then
    // application, then device go first, while the library they came from is still held.
    std::shared_ptr<const SkfLibrary> library;
    SkfDevice device;
    SkfApplication app;
    SkfContainer container;
    const SkfFunctionTable& fn() const { return library->fn(); }
};

// Wraps an SKF failure as a CResult whose custom message names the call and gives the SKF code in
// hex; the missing-function cases pass SAR_NOTSUPPORTYETERR so the message still carries a code.
CResult skfFailed(const char* call, ULONG rv)
{
    CResult r;
    r.SetCustomizedMessage((std::string(call) + " failed with SKF code 0x" + SkfCodeHex(rv)).c_str());
    r = CRESULT_CUSTOMISED;
    return r;
}

// Private operations of one found key. Each call holds the Session mutex for its whole SKF
// exchange, so concurrent callers on the same key take turns.
class SkfKeyOps : public TokenKeyOps {
public:
    // signingKey is true for the container's signing pair; the decrypt calls pass it to SKF to
    // pick which pair decrypts.
    SkfKeyOps(std::shared_ptr<Session> session, bool signingKey)
        : m_session(std::move(session)), m_signingKey(signingKey)
    {
    }

    CResult RsaPrivateEncrypt(const ByteArray& in, ByteArray& out) override
    {
        std::lock_guard<std::mutex> lock(m_session->mutex);
        if (!m_session->fn().RSASignData)
            return skfFailed("SKF_RSASignData (missing)", SAR_NOTSUPPORTYETERR);
        // 1024 bytes fit the signature of a key of up to 8192 bits. A length of zero or one beyond
        // the buffer counts as failure even when SKF returns SAR_OK.
        std::vector<BYTE> sig(1024);
        ULONG len = static_cast<ULONG>(sig.size());
        // The SKF call receives a writable copy, so the caller's const input is never handed to
        // it.
        ByteArray copy(in);
        ULONG rv = m_session->fn().RSASignData(m_session->container.get(), copy.data(),
                                               static_cast<ULONG>(copy.length()), sig.data(), &len);
        if (rv != SAR_OK || len == 0 || len > sig.size())
            return skfFailed("SKF_RSASignData", rv);
        out = ByteArray(sig.data(), len);
        return CResult();
    }

    CResult Sm2SignDigest(const ByteArray& e32, ByteArray& der) override
    {
        std::lock_guard<std::mutex> lock(m_session->mutex);
        if (!m_session->fn().ECCSignData)
            return skfFailed("SKF_ECCSignData (missing)", SAR_NOTSUPPORTYETERR);
        ECCSIGNATUREBLOB blob{};
        ByteArray copy(e32);
        ULONG rv = m_session->fn().ECCSignData(m_session->container.get(), copy.data(),
                                               static_cast<ULONG>(copy.length()), &blob);
        if (rv != SAR_OK)
            return skfFailed("SKF_ECCSignData", rv);
        // SKF returns r and s in a fixed blob; derSignature turns them into the DER SEQUENCE of r
        // and s, and if that fails the signing fails with SAR_FAIL.
        return derSignature(blob, der) ? CResult() : skfFailed("SKF_ECCSignData (no signature)", SAR_FAIL);
    }

    // Always false for SKF keys; RsaPrivateEncrypt hands its input to SKF_RSASignData without
    // padding it here.
    bool NeedsPkcs1Padding() const override { return false; }

    CResult RsaDecrypt(const ByteArray& cipher, ByteArray& plain) override
    {
        std::lock_guard<std::mutex> lock(m_session->mutex);
        if (!m_session->fn().RSADecrypt)
            return skfFailed("SKF_RSADecrypt (missing)", SAR_NOTSUPPORTYETERR);
        // The plaintext stays in SecureBytes until it is copied out; 1024 bytes bound it as in
        // RsaPrivateEncrypt, and a returned length beyond that is rejected.
        SecureBytes out(1024);
        ULONG len = static_cast<ULONG>(out.size());
        ByteArray copy(cipher);
        ULONG rv = m_session->fn().RSADecrypt(m_session->container.get(), m_signingKey ? TRUE : FALSE, copy.data(),
                                              static_cast<ULONG>(copy.length()), out.data(), &len);
        if (rv != SAR_OK || len > out.size())
            return skfFailed("SKF_RSADecrypt", rv);
        plain = ByteArray(out.data(), len);
        return CResult();
    }

    CResult Sm2Decrypt(const ByteArray& cipher, ByteArray& plain) override
    {
        std::vector<unsigned char> blob;
        // The DER SM2Ciphertext is turned into an SKF cipher blob before the lock is taken, so
        // malformed input fails with SAR_INDATAERR without touching the token.
        if (sm2cipher::BlobFromDer(cipher, blob) != sm2cipher::Outcome::kOk)
            return skfFailed("SM2 ciphertext (not a DER SM2Ciphertext)", SAR_INDATAERR);
        std::lock_guard<std::mutex> lock(m_session->mutex);
        if (!m_session->fn().ECCDecrypt)
            return skfFailed("SKF_ECCDecrypt (missing)", SAR_NOTSUPPORTYETERR);
        // The output is sized to the ciphertext length plus 64 spare bytes; for example a 150-byte
        // ciphertext gets a 214-byte buffer.
        SecureBytes out(static_cast<size_t>(cipher.length()) + 64);
        ULONG len = static_cast<ULONG>(out.size());
        ULONG rv = m_session->fn().ECCDecrypt(m_session->container.get(), m_signingKey ? TRUE : FALSE,
                                              reinterpret_cast<ECCCIPHERBLOB*>(blob.data()), out.data(), &len);
        if (rv != SAR_OK || len > out.size())
            return skfFailed("SKF_ECCDecrypt", rv);
        plain = ByteArray(out.data(), len);
        return CResult();
    }

private:
    // Builds an ECDSA_SIG from the last kCoordLen bytes of r and s and DER-encodes it into der.
    static bool derSignature(const ECCSIGNATUREBLOB& blob, ByteArray& der)
    {
        using SigPtr = OsslPtr<ECDSA_SIG, ECDSA_SIG_free>;
        SigPtr sig(ECDSA_SIG_new());
        BIGNUM* r = BN_bin2bn(blob.r + sizeof blob.r - kCoordLen, kCoordLen, nullptr);
        BIGNUM* s = BN_bin2bn(blob.s + sizeof blob.s - kCoordLen, kCoordLen, nullptr);
        // ECDSA_SIG_set0 takes ownership of r and s only on success, so here they are freed by
        // hand; sig itself is freed by SigPtr.
        if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r, s)) {
            BN_free(r);
            BN_free(s);
            return false;
        }
        unsigned char* out = nullptr;
        const int n = i2d_ECDSA_SIG(sig.get(), &out);
        // i2d_ECDSA_SIG allocated out; hold frees it on every return, after the bytes have been
        // copied into der.
        OsslBytesPtr hold(out);
        if (n <= 0)
            return false;
        der = ByteArray(out, static_cast<unsigned long>(n));
        return true;
    }

    std::shared_ptr<Session> m_session;
    bool m_signingKey;
};

// Text of a fixed-width field that may lack a terminating NUL. It stops at the first NUL, else
// takes all size bytes; for example "AB\0\0" of size 4 gives "AB".
std::string fixedText(const char* field, size_t size)
{
    const void* nul = std::memchr(field, '\0', size);
    return std::string(field, nul ? static_cast<const char*>(nul) - field : size);
}

// Raises the text on the OpenSSL error queue under ERR_LIB_PROV with the given reason and returns
// false, so callers can write return fail(...).
bool fail(int reason, const std::string& text)
{
    ERR_raise_data(ERR_LIB_PROV, reason, "%s", text.c_str());
    return false;
}

// The present device whose serial number is `serial`.
bool connect(Session& s, const std::string& serial)
{
    const SkfFunctionTable& f = s.fn();
    if (!f.EnumDev || !f.ConnectDev || !f.GetDevInfo)
        return fail(PROV_R_NOT_SUPPORTED, "the SKF library lacks SKF_EnumDev, SKF_ConnectDev or SKF_GetDevInfo");
    std::vector<std::string> names;
    ULONG rv = skf_manage::ReadNameList([&](LPSTR list, ULONG* size) { return f.EnumDev(TRUE, list, size); }, 1024,
                                        names);
    if (rv != SAR_OK)
        return fail(PROV_R_INVALID_STATE, "SKF_EnumDev failed with SKF code 0x" + SkfCodeHex(rv));
    // Devices are tried in list order, and those that do not connect are skipped. The first whose
    // DEVINFO serial equals serial is kept, so of two equal serials the earlier one wins.
    for (const auto& name : names) {
        DEVHANDLE dev = nullptr;
        if (f.ConnectDev(skf_manage::Text(name), &dev) != SAR_OK || !dev)
            continue;
        // Each connected device is held in an SkfDevice for the check; only the match is moved
        // into the Session.
        SkfDevice device(s.library, dev);
        DEVINFO info{};
        if (f.GetDevInfo(device.get(), &info) == SAR_OK &&
            fixedText(info.SerialNumber, sizeof info.SerialNumber) == serial) {
            s.device = std::move(device);
            return true;
        }
    }
    return fail(PROV_R_INVALID_DATA, "no token with serial " + serial + " is present");
}

// The application that lists the container, and the container opened.
bool openContainer(Session& s, const KeyUri& uri)
{
    const SkfFunctionTable& f = s.fn();
    if (!f.EnumApplication || !f.OpenApplication || !f.EnumContainer || !f.OpenContainer)
        return fail(PROV_R_NOT_SUPPORTED, "the SKF library lacks the application or container functions");
    std::vector<std::string> apps;
    ULONG rv = skf_manage::EnumNames(f.EnumApplication, s.device.get(), 1024, apps);
    if (rv != SAR_OK)
        return fail(PROV_R_INVALID_STATE, "SKF_EnumApplication failed with SKF code 0x" + SkfCodeHex(rv));
    // Applications that fail to open or to list their containers are skipped; the first one
    // listing a container of exactly that name is used.
    for (const auto& name : apps) {
        HAPPLICATION app = nullptr;
        if (f.OpenApplication(s.device.get(), skf_manage::Text(name), &app) != SAR_OK || !app)
            continue;
        SkfApplication application(s.library, app);
        std::vector<std::string> containers;
        if (skf_manage::EnumNames(f.EnumContainer, app, 1024, containers) != SAR_OK)
            continue;
        for (const auto& container : containers) {
            if (container != uri.container)
                continue;
            HCONTAINER handle = nullptr;
            rv = f.OpenContainer(app, skf_manage::Text(container), &handle);
            // Once the name is found, a failure to open that container ends the search instead of
            // trying later applications.
            if (rv != SAR_OK || !handle)
                return fail(PROV_R_INVALID_STATE, "container " + uri.container + " of token " + uri.serial +
                                                      " does not open (SKF code 0x" + SkfCodeHex(rv) + ")");
            // The application handle stays in the Session because login verifies the PIN against
            // it.
            s.app = std::move(application);
            s.container = SkfContainer(s.library, handle);
            return true;
        }
    }
    return fail(PROV_R_INVALID_DATA, "token " + uri.serial + " has no container " + uri.container);
}

std::shared_ptr<TokenKeyData> rsaOfBlob(const RSAPUBLICKEYBLOB& blob)
{
    BignumPtr n, e;
    // Null when rsablob::Read cannot take a modulus and an exponent from the blob.
    if (!rsablob::Read(blob, n, e))
        return nullptr;
    return zir_provider::RsaKeyData(n.get(), e.get());
}

std::shared_ptr<TokenKeyData> sm2OfBlob(OSSL_LIB_CTX* libctx, const ECCPUBLICKEYBLOB& blob)
{
    // Only 256-bit ECC keys are accepted; any other BitLen gives null, and publicKey then reports
    // a key that is neither RSA nor SM2.
    if (blob.BitLen != 256)
        return nullptr;
    unsigned char point[1 + 2 * kCoordLen];
    // Builds the 65-byte uncompressed point: 0x04, then X, then Y, each taken from the last 32
    // bytes of its field.
    point[0] = 0x04;
    std::memcpy(point + 1, blob.XCoordinate + sizeof blob.XCoordinate - kCoordLen, kCoordLen);
    std::memcpy(point + 1 + kCoordLen, blob.YCoordinate + sizeof blob.YCoordinate - kCoordLen, kCoordLen);
    return zir_provider::Sm2KeyData(libctx, point, sizeof point);
}

// The public half of the container's key pair.
std::shared_ptr<TokenKeyData> publicKey(Session& s, const zir_provider::ProviderContext& prov, const KeyUri& uri)
{
    const SkfFunctionTable& f = s.fn();
    // TRUE exports the signing pair, so a URI naming the encryption key passes FALSE.
    const BOOL signFlag = uri.encryptionKey ? FALSE : TRUE;
    const std::string what = std::string(uri.encryptionKey ? "encryption" : "signing") + " key of container " +
                             uri.container + " on token " + uri.serial;
    if (!f.ExportPublicKey) {
        fail(PROV_R_NOT_SUPPORTED, "the SKF library lacks SKF_ExportPublicKey");
        return nullptr;
    }
    ULONG type = 0;
    // The container type is optional: without SKF_GetContainerType, or when that call fails, the
    // exported length decides instead.
    const bool typed = f.GetContainerType && f.GetContainerType(s.container.get(), &type) == SAR_OK;
    // Room for an RSAPUBLICKEYBLOB plus 16 spare bytes; a reported length beyond the buffer counts
    // as failure.
    std::vector<BYTE> blob(sizeof(RSAPUBLICKEYBLOB) + 16, 0);
    ULONG len = static_cast<ULONG>(blob.size());
    ULONG rv = f.ExportPublicKey(s.container.get(), signFlag, blob.data(), &len);
    if (rv != SAR_OK || len > blob.size()) {
        fail(PROV_R_MISSING_KEY, "no " + what + " (SKF code 0x" + SkfCodeHex(rv) + ")");
        return nullptr;
    }
    std::shared_ptr<TokenKeyData> key;
    // When the type is known it alone decides, and a type other than the two leaves key null. When
    // it is unknown, a length that reaches an RSAPUBLICKEYBLOB is read as RSA first.
    if ((typed && type == kContainerRsa) || (!typed && len >= sizeof(RSAPUBLICKEYBLOB)))
        key = rsaOfBlob(*reinterpret_cast<const RSAPUBLICKEYBLOB*>(blob.data()));
    else if ((typed && type == kContainerEcc) || (!typed && len >= sizeof(ECCPUBLICKEYBLOB)))
        key = sm2OfBlob(prov.libctx, *reinterpret_cast<const ECCPUBLICKEYBLOB*>(blob.data()));
    if (!key)
        fail(PROV_R_INVALID_KEY, "the " + what + " is neither an RSA nor an SM2 public key");
    return key;
}

std::vector<unsigned char> certificate(Session& s, bool signFlag)
{
    const SkfFunctionTable& f = s.fn();
    // A 16384-byte buffer bounds the certificate. A missing function, a failed call, or a zero or
    // oversize length gives an empty vector, which Find stores without treating it as an error.
    std::vector<unsigned char> der(16384);
    ULONG len = static_cast<ULONG>(der.size());
    if (!f.ExportCertificate || f.ExportCertificate(s.container.get(), signFlag ? TRUE : FALSE, der.data(), &len) != SAR_OK ||
        len == 0 || len > der.size())
        return {};
    der.resize(len);
    return der;
}

bool login(Session& s, const KeyUri& uri, const PinSupplier& supply)
{
    const SkfFunctionTable& f = s.fn();
    if (!f.VerifyPIN)
        return fail(PROV_R_NOT_SUPPORTED, "the SKF library lacks SKF_VerifyPIN");
    std::string text;
    // When the supplier returns false, login fails without adding an error of its own.
    if (!supply(text))
        return false;
    // The PIN moves into a SecureString at once; retries receives the count SKF reports after a
    // wrong PIN.
    SecureString pin(std::move(text));
    ULONG retries = 0;
    const ULONG rv = f.VerifyPIN(s.app.get(), USER_TYPE, skf_manage::Text(pin), &retries);
    if (rv == SAR_OK)
        return true;
    if (rv == SAR_PIN_INCORRECT)
        return fail(PROV_R_INVALID_DATA, "wrong PIN for token " + uri.serial + " (" + std::to_string(retries) +
                                             " tries left)");
    if (rv == SAR_PIN_LOCKED)
        return fail(PROV_R_INVALID_STATE, "the PIN of token " + uri.serial + " is locked");
    return fail(PROV_R_INVALID_DATA, "token " + uri.serial + " refused the PIN (SKF code 0x" + SkfCodeHex(rv) + ")");
}

} // namespace

bool SkfKeySource::Find(const zir_provider::ProviderContext& prov, const KeyUri& uri, bool withLogin,
                        const PinSupplier& pin, FoundKey& found)
{
    // SkfLibrary::Open is called on every Find with the path from Settings; the Session and its
    // handles share the result.
    const std::string path = Settings::Get()->skfLibrary;
    CResult r;
    auto session = std::make_shared<Session>();
    session->library = SkfLibrary::Open(path, r);
    if (!session->library)
        return fail(PROV_R_NOT_SUPPORTED, "the SKF library " + path + " (ZIR_SKF_LIBRARY) cannot be loaded");
    // The steps must run in this order: openContainer needs the device, publicKey and certificate
    // need the container, and login needs the application.
    if (!connect(*session, uri.serial) || !openContainer(*session, uri))
        return false;
    std::shared_ptr<TokenKeyData> key = publicKey(*session, prov, uri);
    if (!key)
        return false;
    // The certificate is read before any login and may be empty.
    found.certificate = certificate(*session, !uri.encryptionKey);
    if (withLogin && !login(*session, uri, pin))
        return false;
    key->label = DescribeKey(uri);
    // Without a login the key gets no ops, and the Session goes out of scope when Find returns, so
    // only the public half and the certificate remain. With a login the ops take over the Session
    // and keep the connection open.
    if (withLogin) {
        key->ops = std::make_shared<SkfKeyOps>(std::move(session), !uri.encryptionKey);
        // SKF signs with a container's signing key only; both keys decrypt.
        key->signs = !uri.encryptionKey;
        key->decrypts = true;
    }
    found.key = std::move(key);
    return true;
}

} // namespace zir_module
