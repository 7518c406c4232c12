/*
 * Turns a parsed X.509 certificate into the texts the middleware answers: certFromDer parses
 * strictly, certDetail maps an item number to one field, and extensionValue returns an extension's
 * value as text or hex. Each static helper reads one field and returns an empty string when the
 * field is absent or its conversion fails, so a missing attribute never becomes an error. Nothing
 * is kept between calls.
 */
#include "softshe/crypto/CertText.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/objects.h>

#include <algorithm>

#include "softshe/common/Ossl.h"
#include "softshe/common/Secure.h"

namespace softshe {
namespace {

std::string asn1Text(const ASN1_STRING* value)
{
    unsigned char* utf8 = nullptr;
    // ASN1_STRING_to_UTF8 converts whatever string type the value has, such as BMPString or
    // PrintableString, into a newly allocated UTF-8 buffer, which is freed after copying.
    int n = value ? ASN1_STRING_to_UTF8(&utf8, value) : -1;
    if (n < 0)
        return std::string();
    std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    return text;
}

std::string nameEntry(const X509_NAME* name, int nid)
{
    int index = name ? X509_NAME_get_index_by_NID(name, nid, -1) : -1;
    if (index < 0)
        return std::string();
    return asn1Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

std::string oneLine(const X509_NAME* name)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // RFC 2253 ordering and escaping, but bytes with the top bit set are not escaped, so non-ASCII
    // names stay readable UTF-8 instead of becoming backslash escapes.
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return std::string();
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

std::string timeText(const ASN1_TIME* t)
{
    // Converting to GeneralizedTime gives one format, YYYYMMDDhhmmssZ, whether the certificate
    // stores UTCTime or GeneralizedTime.
    ASN1_GENERALIZEDTIME* g = t ? ASN1_TIME_to_generalizedtime(t, nullptr) : nullptr;
    if (!g)
        return std::string();
    std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g)),
                     static_cast<size_t>(ASN1_STRING_length(g)));
    ASN1_GENERALIZEDTIME_free(g);
    return text;
}

std::string serialText(X509* cert)
{
    BnPtr bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
    char* hex = bn ? BN_bn2hex(bn.get()) : nullptr;
    if (!hex)
        return std::string();
    std::string text(hex);
    OPENSSL_free(hex);
    return text;
}

std::string objectName(const ASN1_OBJECT* obj)
{
    char buf[128] = {0};
    int n = obj ? OBJ_obj2txt(buf, sizeof buf, obj, 0) : -1;
    // OBJ_obj2txt returns the length the full text needs, which can exceed the buffer; clamping to
    // 127 keeps the copy inside buf.
    return n > 0 ? std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1)) : std::string();
}

std::string keyAlgorithm(X509* cert)
{
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (!key)
        return std::string();
    if (EVP_PKEY_is_a(key, "SM2"))
        return "SM2";
    if (EVP_PKEY_is_a(key, "RSA"))
        return "RSA";
    // Other key types fall back to OpenSSL's type name, or to an empty text when there is none.
    const char* name = EVP_PKEY_get0_type_name(key);
    return name ? name : std::string();
}

} // namespace

X509Ptr certFromDer(const uint8_t* der, size_t length)
{
    if (!der || length == 0)
        return nullptr;
    const unsigned char* p = der;
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(length)));
    // d2i_X509 stops after one certificate; a pointer short of the end means trailing bytes, and
    // the certificate is dropped.
    if (cert && p != der + length)
        cert.reset();
    return cert;
}

bool certDetail(X509* cert, uint16_t item, std::string& text)
{
    const X509_NAME* subject = X509_get_subject_name(cert);
    const X509_NAME* issuer = X509_get_issuer_name(cert);
    switch (item) {
    // X509_get_version is zero-based, so a version-3 certificate (value 2) gives "V3".
    case 1: text = "V" + std::to_string(X509_get_version(cert) + 1); return true;
    case 2: text = serialText(cert); return true;
    case 3: {
        const X509_ALGOR* alg = nullptr;
        X509_get0_signature(nullptr, &alg, cert);
        const ASN1_OBJECT* obj = nullptr;
        if (alg)
            X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
        text = objectName(obj);
        return true;
    }
    case 4: text = oneLine(issuer); return true;
    case 5: text = timeText(X509_get0_notBefore(cert)); return true;
    case 6: text = timeText(X509_get0_notAfter(cert)); return true;
    case 7: text = oneLine(subject); return true;
    case 8: text = keyAlgorithm(cert); return true;
    case 9: text = nameEntry(subject, NID_countryName); return true;
    case 10: text = nameEntry(subject, NID_stateOrProvinceName); return true;
    case 11: text = nameEntry(subject, NID_localityName); return true;
    case 12: text = nameEntry(subject, NID_organizationName); return true;
    case 13: text = nameEntry(subject, NID_organizationalUnitName); return true;
    case 14: text = nameEntry(subject, NID_pkcs9_emailAddress); return true;
    case 15: text = nameEntry(issuer, NID_commonName); return true;
    case 16: text = nameEntry(issuer, NID_organizationName); return true;
    case 17: text = nameEntry(subject, NID_commonName); return true;
    default: return false;
    }
}

ExtResult extensionValue(X509* cert, const std::string& oid, std::string& text)
{
    // Dotted numbers only: a name such as "CN" is not an OID here.
    Asn1ObjPtr obj(oid.empty() ? nullptr : OBJ_txt2obj(oid.c_str(), 1));
    if (!obj)
        return ExtResult::BadOid;
    int index = X509_get_ext_by_OBJ(cert, obj.get(), -1);
    if (index < 0)
        return ExtResult::NotFound;
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(cert, index));
    const unsigned char* bytes = ASN1_STRING_get0_data(value);
    const long length = ASN1_STRING_length(value);
    const unsigned char* p = bytes;
    long contentLength = 0;
    int tag = 0, cls = 0;
    // ASN1_get_object sets bit 0x80 on a parse error and returns 0 only for a primitive element
    // with a definite length, so constructed or indefinite-length values fall through to hex.
    int ret = ASN1_get_object(&p, &contentLength, &tag, &cls, length);
    const bool isText = !(ret & 0x80) && ret == 0 && cls == V_ASN1_UNIVERSAL &&
                             (tag == V_ASN1_UTF8STRING || tag == V_ASN1_PRINTABLESTRING || tag == V_ASN1_IA5STRING) &&
                             p + contentLength == bytes + length;
    if (isText)
        text.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(contentLength));
    else
        text = toHex(bytes, static_cast<size_t>(length));
    return ExtResult::Ok;
}

} // namespace softshe
