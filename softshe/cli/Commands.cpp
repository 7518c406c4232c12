// softshe init, info and delete, and the step both creating commands end
// with: checking a certificate, key, PIN and stamp and writing the token.
#include <openssl/pem.h>

#include <iostream>

#include "softshe/cli/Cli.h"
#include "softshe/cli/Provision.h"
#include "softshe/common/Ossl.h"
#include "softshe/crypto/CertText.h"
#include "softshe/crypto/KeySeal.h"
#include "softshe/store/TokenStore.h"

namespace softshe::cli {
namespace {

std::string jsonText(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

X509Ptr readCert(const std::string& bytes)
{
    // PEM is tried first; when that gives nothing, the same bytes are decoded as DER through
    // certFromDer.
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert)
        cert = certFromDer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return cert;
}

PkeyPtr readKey(const std::string& bytes)
{
    // PEM is tried first, then DER through d2i_AutoPrivateKey, which works out the key type from
    // the encoding.
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
        key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(bytes.size())));
        // A DER key that does not use every byte of the file is rejected, so trailing data never
        // passes as a key file.
        if (key && p != reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size())
            key.reset();
    }
    return key;
}

} // namespace

// Returns an empty string on success, otherwise the message to print. All key and certificate
// checks run before the store is opened, so a bad key is reported even when a token already
// exists, and nothing is written unless sealKey fills the record.
std::string saveToken(const std::string& root, X509* cert, EVP_PKEY* key, const std::string& pin,
                      const std::string& stamp)
{
    const std::string type = keyType(key);
    if (type.empty())
        return "the key is neither RSA nor SM2";
    // RSA keys outside 1024 to 4096 bits are refused: a 512-bit key fails here and a 2048-bit one
    // passes. SM2 keys get no size check.
    if (type == "rsa" && (EVP_PKEY_get_bits(key) < 1024 || EVP_PKEY_get_bits(key) > 4096))
        return "RSA keys must have 1024 to 4096 bits";
    if (X509_check_private_key(cert, key) != 1)
        return "the key does not belong to the certificate";
    if (stamp.size() > kMaxStampLength)
        return "the stamp image is larger than 4 MiB";
    TokenStore store(root);
    if (store.exists())
        return "a token exists in " + root + " (softshe delete removes it)";
    TokenRecord t;
    t.type = type;
    // The first i2d_X509 call only measures. The second writes into t.cert once it has been sized,
    // advancing p past the end.
    const int n = i2d_X509(cert, nullptr);
    if (n <= 0 || static_cast<size_t>(n) > kMaxCertLength)
        return "the certificate cannot be stored (empty, or larger than 65535 bytes)";
    t.cert.resize(static_cast<size_t>(n));
    unsigned char* p = t.cert.data();
    i2d_X509(cert, &p);
    t.stamp.assign(stamp.begin(), stamp.end());
    // sealKey seals the private key under the PIN into the record; the type, certificate and stamp
    // are already in t.
    if (!sealKey(pin, key, t))
        return "the key cannot be sealed";
    std::string error;
    return store.save(t, error) ? std::string() : error;
}

int cmdInit(const Options& o)
{
    // A missing required option is a usage error (exit 2), unlike the failures below, which exit
    // 1.
    if (!o.has("cert") || !o.has("key") || !o.has("pin"))
        return std::cerr << "softshe init: --cert, --key and --pin are needed\n", kUsage;
    std::string certBytes, keyBytes, stamp, pin, error;
    if (!readFile(o.get("cert"), certBytes))
        return fail("cannot read " + o.get("cert"));
    if (!readFile(o.get("key"), keyBytes))
        return fail("cannot read " + o.get("key"));
    if (o.has("stamp") && !readFile(o.get("stamp"), stamp))
        return fail("cannot read " + o.get("stamp"));
    X509Ptr cert = readCert(certBytes);
    if (!cert)
        return fail(o.get("cert") + " is not an X.509 certificate (PEM or DER)");
    PkeyPtr key = readKey(keyBytes);
    // The key file bytes are wiped as soon as they are parsed, before any check that could return
    // early.
    OPENSSL_cleanse(&keyBytes[0], keyBytes.size());
    if (!key)
        return fail(o.get("key") + " is not an unencrypted private key (PEM or DER)");
    if (!pinOption(o, pin, error))
        return fail(error);
    error = saveToken(storeRoot(o), cert.get(), key.get(), pin, stamp);
    // The PIN is wiped whether or not the token was saved.
    OPENSSL_cleanse(&pin[0], pin.size());
    if (!error.empty())
        return fail(error);
    std::cout << "token created in " << storeRoot(o) << "\n";
    return kOk;
}

int cmdInfo(const Options& o)
{
    const std::string root = storeRoot(o);
    TokenRecord t;
    // Every LoadResult is handled; only Ok goes on to decode the stored certificate.
    switch (TokenStore(root).load(t)) {
    case LoadResult::Missing:
        return fail("no token in " + root);
    case LoadResult::Corrupt:
        return fail("the token in " + root + " is unreadable or has been tampered with");
    case LoadResult::Ok:
        break;
    }
    X509Ptr cert = certFromDer(t.cert.data(), t.cert.size());
    if (!cert)
        return fail("the token's certificate does not decode");
    auto item = [&](uint16_t n) {
        std::string text;
        certDetail(cert.get(), n, text);
        return text;
    };
    // ext yields an empty string unless extensionValue returns ExtResult::Ok, so a certificate
    // without that extension shows an empty code.
    auto ext = [&](const char* oid) {
        std::string text;
        return extensionValue(cert.get(), oid, text) == ExtResult::Ok ? text : std::string();
    };
    const std::string personCode = ext(kPersonCodeOid), orgCode = ext(kOrgCodeOid);
    // --json prints one object on one line, with each string passed through jsonText and
    // stampBytes as a bare number.
    if (o.flag("json")) {
        std::cout << "{\"ok\":true,\"store\":" << jsonText(root) << ",\"type\":" << jsonText(t.type)
                  << ",\"deviceId\":" << jsonText(item(2)) << ",\"subject\":" << jsonText(item(7))
                  << ",\"issuer\":" << jsonText(item(4)) << ",\"notBefore\":" << jsonText(item(5))
                  << ",\"notAfter\":" << jsonText(item(6)) << ",\"personCode\":" << jsonText(personCode)
                  << ",\"orgCode\":" << jsonText(orgCode) << ",\"stampBytes\":" << t.stamp.size() << "}\n";
        return kOk;
    }
    std::cout << "store:      " << root << "\n"
              << "key type:   " << t.type << "\n"
              << "device id:  " << item(2) << "\n"
              << "subject:    " << item(7) << "\n"
              << "issuer:     " << item(4) << "\n"
              << "valid:      " << item(5) << " to " << item(6) << "\n"
              << "person code (" << kPersonCodeOid << "): " << personCode << "\n"
              << "org code (" << kOrgCodeOid << "): " << orgCode << "\n"
              << "stamp:      " << (t.stamp.empty() ? std::string("none") : std::to_string(t.stamp.size()) + " bytes")
              << "\n";
    return kOk;
}

int cmdDelete(const Options& o)
{
    std::string error;
    // When remove fails, its own message is printed.
    if (!TokenStore(storeRoot(o)).remove(error))
        return fail(error);
    std::cout << "token deleted from " << storeRoot(o) << "\n";
    return kOk;
}

} // namespace softshe::cli
