// CertInfo parsing. The record is filled once by the constructor; the item
// table is a snapshot of the members taken at the end of parsing.
#include "cert/CertInfo.h"

#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdio>
#include <ctime>

#include "cert/SignatureAlgorithms.h"
#include "core/CBase64.h"
#include "core/QLogger.h"
#include "core/utils.h"

namespace {

// A name entry's value as UTF-8 text. UTF8String is taken as is, the wide
// string types are converted, and the single-byte types are cut at the first
// zero byte (a stray NUL must not end up inside a std::string).
std::string entryText(const ASN1_STRING* value)
{
    // A null value gives empty text instead of reaching the ASN1_STRING accessors below.
    if (!value)
        return std::string();
    const int type = ASN1_STRING_type(value);
    const auto* bytes = reinterpret_cast<const char*>(ASN1_STRING_get0_data(value));
    const int length = ASN1_STRING_length(value);
    if (type == V_ASN1_UTF8STRING)
        return std::string(bytes, static_cast<size_t>(length));
    // BMPString holds UTF-16 and UniversalString holds UTF-32 code units, so the raw bytes are not
    // UTF-8; ASN1_STRING_to_UTF8 allocates the converted text and returns its length, or a
    // negative value on failure.
    if (type == V_ASN1_BMPSTRING || type == V_ASN1_UNIVERSALSTRING) {
        unsigned char* utf8 = nullptr;
        int n = ASN1_STRING_to_UTF8(&utf8, value);
        if (n < 0)
            return std::string();
        OsslBytesPtr owned(utf8);
        return std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    }
    // PrintableString, IA5String, T61String and the like are copied byte for byte; bytes "AB\0C"
    // end up as "AB".
    std::string text(bytes, static_cast<size_t>(length));
    size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    return text;
}

// Only the first entry with the NID is read, since the search starts after index -1; a name with
// two OU entries yields the first one. A missing name or attribute gives empty text.
std::string nameEntry(X509_NAME* name, int nid)
{
    if (!name)
        return std::string();
    int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return std::string();
    return entryText(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

// Reads exactly count decimal digits at p with no bound of its own, so callers check the string
// length first; "07" gives 7, and "0a" fails at the 'a'.
bool readDigits(const char* p, int count, int& value)
{
    value = 0;
    for (int i = 0; i < count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(p[i])))
            return false;
        value = value * 10 + (p[i] - '0');
    }
    return true;
}

} // namespace

// The caller's certificate is encoded to DER, and that DER is decoded into a new X509 that the
// record owns, so the record never shares the caller's object. If encoding fails, m_cert stays
// null and every text is empty.
CertInfo::CertInfo(X509* cert)
{
    if (cert) {
        unsigned char* der = nullptr;
        int n = i2d_X509(cert, &der);
        if (n > 0) {
            OsslBytesPtr owned(der);
            m_der = ByteArray(der, static_cast<unsigned long>(n));
            const unsigned char* p = m_der.data();
            m_cert.reset(d2i_X509(nullptr, &p, m_der.length()));
        }
    }
    parse_cert();
}

// m_der keeps the input exactly as given, even when it does not decode, so getByteCertData returns
// the caller's bytes unchanged.
CertInfo::CertInfo(const ByteArray& der) : m_der(der)
{
    if (!m_der.IsEmpty()) {
        const unsigned char* p = m_der.data();
        m_cert.reset(d2i_X509(nullptr, &p, m_der.length()));
        // Trailing bytes after the certificate mean the input was not one
        // certificate; treat it like any other undecodable input.
        if (m_cert && p != m_der.data() + m_der.length())
            m_cert.reset();
    }
    if (!m_cert)
        DrainOpensslErrors();
    parse_cert();
}

CertInfo::~CertInfo() = default;

// The parsers run only when a certificate decoded, but initMap always runs. So the item table
// holds the same 15 ids in every case, with empty texts for input that did not decode.
void CertInfo::parse_cert()
{
    if (m_cert) {
        parse_version();
        parse_SN();
        parse_ValidDate();
        parse_Issuer();
        parse_User();
        parse_CertAlg();
        parse_AuthorityKeyId();
        parse_SubjectKeyId();
    }
    initMap();
}

void CertInfo::parse_version()
{
    // The version field is zero-based: 0 gives "V1" and 2 gives "V3". Any other value leaves
    // m_version empty.
    switch (X509_get_version(m_cert.get())) {
    case 0: m_version = "V1"; break;
    case 1: m_version = "V2"; break;
    case 2: m_version = "V3"; break;
    default: break;
    }
}

void CertInfo::parse_SN()
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(m_cert.get());
    // Converting through a BIGNUM lets BN_bn2hex print uppercase hex, two digits per byte with no
    // leading zero bytes: serial 1 gives "01", and a negative serial gets a leading '-'.
    BignumPtr bn(ASN1_INTEGER_to_BN(serial, nullptr));
    if (!bn)
        return;
    char* hex = BN_bn2hex(bn.get());
    if (!hex)
        return;
    m_serial = hex;
    OPENSSL_free(hex);
}

void CertInfo::parse_ValidDate()
{
    // An unparsable bound gives an empty string; the rest of the record is still filled.
    m_validStart = ASN1_TimeConvert(X509_get0_notBefore(m_cert.get()));
    m_validEnd = ASN1_TimeConvert(X509_get0_notAfter(m_cert.get()));
}

void CertInfo::parse_Issuer()
{
    X509_NAME* issuer = X509_get_issuer_name(m_cert.get());
    m_issuerCN = nameEntry(issuer, NID_commonName);
    m_issuerCountry = nameEntry(issuer, NID_countryName);
    m_issuerEmail = nameEntry(issuer, NID_pkcs9_emailAddress);
    m_issuerLocality = nameEntry(issuer, NID_localityName);
    m_issuerState = nameEntry(issuer, NID_stateOrProvinceName);
    m_issuerOrganization = nameEntry(issuer, NID_organizationName);
    m_issuerOrganizationalUnit = nameEntry(issuer, NID_organizationalUnitName);
}

void CertInfo::parse_User()
{
    X509_NAME* subject = X509_get_subject_name(m_cert.get());
    // Only the subject's CN, C and O are kept; they feed getCN and items 13, 14 and 17.
    m_subjectCN = nameEntry(subject, NID_commonName);
    m_subjectCountry = nameEntry(subject, NID_countryName);
    m_subjectOrganization = nameEntry(subject, NID_organizationName);
}

void CertInfo::parse_CertAlg()
{
    const X509_ALGOR* alg = nullptr;
    // Reads the outer signatureAlgorithm of the certificate, not the copy inside tbsCertificate. A
    // null alg leaves m_certAlg empty.
    X509_get0_signature(nullptr, &alg, m_cert.get());
    if (!alg)
        return;
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
    char text[129] = {0};
    // The last argument 1 forces dotted numeric form, so the text can match the keys of
    // SignatureAlgorithmNames.
    if (OBJ_obj2txt(text, sizeof(text), oid, 1) <= 0)
        return;
    const auto& names = SignatureAlgorithmNames();
    auto it = names.find(text);
    if (it != names.end()) {
        // CertSnapshot compares this name with "SM2" to set the certificate type, so the SM2 OID
        // must keep mapping to exactly that name.
        m_certAlg = it->second;
    } else {
        // Not in the name table (e.g. RSASSA-PSS): keep the dotted OID so the
        // client still sees which algorithm it is; it never equals "SM2".
        m_certAlg = text;
        ZLOG_DEBUG("certificate signature algorithm without a name: " << text);
    }
}

void CertInfo::parse_AuthorityKeyId()
{
    // X509_get_ext_d2i decodes the extension into a new structure that akid frees. A missing
    // extension, or one holding only the issuer and serial, leaves m_authorityKeyId empty.
    OsslPtr<AUTHORITY_KEYID, AUTHORITY_KEYID_free> akid(static_cast<AUTHORITY_KEYID*>(
        X509_get_ext_d2i(m_cert.get(), NID_authority_key_identifier, nullptr, nullptr)));
    if (akid && akid->keyid)
        m_authorityKeyId = ToHex(ASN1_STRING_get0_data(akid->keyid),
                                 static_cast<size_t>(ASN1_STRING_length(akid->keyid)));
}

void CertInfo::parse_SubjectKeyId()
{
    // X509_get0_subject_key_id returns a pointer into data the certificate holds, so nothing is
    // freed here.
    const ASN1_OCTET_STRING* skid = X509_get0_subject_key_id(m_cert.get());
    if (skid)
        m_subjectKeyId = ToHex(ASN1_STRING_get0_data(skid), static_cast<size_t>(ASN1_STRING_length(skid)));
    // This runs after the last parser, so it also clears whatever the earlier parsers left on
    // OpenSSL's error queue.
    DrainOpensslErrors();
}

void CertInfo::initMap()
{
    // The table is a copy of the texts at this moment, so a later change to a member would not
    // show in it. Ids 15 and 16 have no entry.
    m_items = {
        {kVersion, m_version},
        {kSerialNumber, m_serial},
        {kSignatureAlgorithm, m_certAlg},
        {kIssuerCountry, m_issuerCountry},
        {kIssuerOrganization, m_issuerOrganization},
        {kIssuerOrganizationalUnit, m_issuerOrganizationalUnit},
        {kIssuerState, m_issuerState},
        {kIssuerCommonName, m_issuerCN},
        {kIssuerLocality, m_issuerLocality},
        {kIssuerEmail, m_issuerEmail},
        {kValidStart, m_validStart},
        {kValidEnd, m_validEnd},
        {kSubjectCountry, m_subjectCountry},
        {kSubjectOrganization, m_subjectOrganization},
        {kSubjectCommonName, m_subjectCN},
    };
}

std::string CertInfo::getCertItem(int id) const
{
    return m_items.at(id);
}

bool CertInfo::findCertItem(int id, std::string& text) const
{
    auto it = m_items.find(id);
    if (it == m_items.end())
        return false;
    text = it->second;
    return true;
}

std::string CertInfo::getCertBase64Data() const
{
    // m_cert is re-encoded rather than m_der being Base64-encoded, so the result is DER even when
    // the input bytes were kept in another form.
    if (!m_cert)
        return std::string();
    unsigned char* der = nullptr;
    int n = i2d_X509(m_cert.get(), &der);
    if (n <= 0)
        return std::string();
    OsslBytesPtr owned(der);
    return CBase64::Encode(ByteArray(der, static_cast<unsigned long>(n)));
}

// Only the first 14 (GeneralizedTime) or 12 (UTCTime) characters are read. Fractional seconds and
// any trailing zone text are ignored, and the fields are taken as UTC.
std::string CertInfo::ASN1_TimeConvert(const ASN1_TIME* time)
{
    if (!time)
        return std::string();
    const auto* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(time));
    const int length = ASN1_STRING_length(time);
    struct tm utc {};
    int year = 0;
    const char* rest = nullptr;
    if (ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME) {
        if (length < 14 || !readDigits(text, 4, year))
            return std::string();
        rest = text + 4;
    } else if (ASN1_STRING_type(time) == V_ASN1_UTCTIME) {
        if (length < 12 || !readDigits(text, 2, year))
            return std::string();
        // Two-digit years pivot at 70: "69" gives 2069 and "70" gives 1970.
        year += year < 70 ? 2000 : 1900;
        rest = text + 2;
    } else {
        return std::string();
    }
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(rest, 2, month) || !readDigits(rest + 2, 2, day) || !readDigits(rest + 4, 2, hour)
        || !readDigits(rest + 6, 2, minute) || !readDigits(rest + 8, 2, second))
        return std::string();
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    utc.tm_isdst = 0;

    // The certificate's instant, shown in local time with the zone offset in
    // force at that instant (so summer time and zones west of UTC come out
    // right: "-05'00'", not "+-5'00'").
    const time_t instant = timegm(&utc);
    struct tm local {};
    if (!localtime_r(&instant, &local))
        return std::string();
    // tm_gmtoff is seconds east of UTC. For example, -18000 gives absOffset 18000, 18000/3600 = 5
    // hours and 0 minutes, printed as "-05'00'"; +19800 gives "+05'30'".
    const long offset = local.tm_gmtoff;
    const long absOffset = offset < 0 ? -offset : offset;
    char out[64];
    std::snprintf(out, sizeof(out), "%d/%02d/%02d %02d:%02d:%02d %c%02ld'%02ld'", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  offset < 0 ? '-' : '+', absOffset / 3600, (absOffset % 3600) / 60);
    return out;
}
