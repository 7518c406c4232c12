// Small OpenSSL helpers of the simulator (see Ossl.h).
#include "Ossl.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace cloudsim {

// Pops every queued error, so a later call reports only errors raised after this one. Entries are
// joined with "; ", and the fixed text is returned when the queue was already empty.
std::string opensslErrors()
{
    std::string out;
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out.empty() ? "no OpenSSL detail" : out;
}

// Each full 3-byte group becomes 4 characters; a last group of 1 or 2 bytes is zero-filled and
// padded with "=". For example, 2 bytes give 3 characters and one "=". The reserve is the exact
// output size: 5 bytes give (5+2)/3*4 = 8.
std::string base64Encode(const unsigned char* data, size_t len)
{
    static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((len + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < len; i += 3) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += tbl[(v >> 6) & 63];
        out += tbl[v & 63];
    }
    if (i < len) {
        unsigned v = data[i] << 16;
        if (i + 1 < len) v |= data[i + 1] << 8;
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += (i + 1 < len) ? tbl[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Whitespace is removed first, so the length check counts only Base64 characters.
bool base64Decode(const std::string& text, Bytes& out)
{
    std::string clean;
    for (char c : text)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean += c;
    if (clean.size() % 4 != 0) return false;
    out.clear();
    unsigned acc = 0;
    int bits = 0;
    size_t pad = 0;
    for (size_t i = 0; i < clean.size(); ++i) {
        char c = clean[i];
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=' && i >= clean.size() - 2) { ++pad; v = 0; }
        else return false;
        if (pad && c != '=') return false;  // data after padding
        acc = (acc << 6) | unsigned(v);
        bits += 6;
        // Every 8 bits gathered give one byte. The zero bits from "=" also make bytes, and the
        // resize below drops them. For example, "TQ==" gives 24 bits, so 3 bytes are pushed and
        // pad is 2, which leaves 1 byte.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((acc >> bits) & 0xff));
        }
    }
    out.resize(out.size() - pad);
    return true;
}

std::string hexLower(const unsigned char* data, size_t len)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    s.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        s += d[data[i] >> 4];
        s += d[data[i] & 15];
    }
    return s;
}

// An EC key whose group is named SM2 is treated the same as a key typed "SM2".
bool isSm2Key(const EVP_PKEY* key)
{
    if (key == nullptr) return false;
    if (EVP_PKEY_is_a(key, "SM2")) return true;
    if (!EVP_PKEY_is_a(key, "EC")) return false;
    char group[64] = {0};
    size_t len = 0;
    if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len))
        return false;
    return std::string(group) == "SM2";
}

// The first call only measures the encoding. The second writes it into the buffer and advances p.
Bytes derOfCert(X509* cert)
{
    int n = i2d_X509(cert, nullptr);
    if (n <= 0) return {};
    Bytes out(static_cast<size_t>(n));
    unsigned char* p = out.data();
    i2d_X509(cert, &p);
    return out;
}

// Memory BIO data has no terminating zero, so the returned length bounds the copy.
std::string pemOfCert(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_X509(bio.get(), cert)) return {};
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

X509Ptr certFromDer(const Bytes& der)
{
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // Trailing bytes after the certificate mean the input is not one certificate.
    if (cert && p != der.data() + der.size()) return nullptr;
    return cert;
}

X509Ptr certFromPem(const std::string& pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Both spellings "00AB" and "AB" come out as "AB", and a serial that is all zeros comes out as
// "0".
std::string serialHex(const ASN1_INTEGER* serial)
{
    BnPtr bn(ASN1_INTEGER_to_BN(serial, nullptr));
    if (!bn) return {};
    char* hex = BN_bn2hex(bn.get());
    if (hex == nullptr) return {};
    std::string s(hex);
    OPENSSL_free(hex);
    // One spelling per number, however the caller wrote it (CertStore::revoke
    // normalises the same way).
    size_t nz = s.find_first_not_of('0');
    return nz == std::string::npos ? "0" : s.substr(nz);
}

bool readFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// The ".tmp" sibling is in the same directory, so the rename replaces path in one step on POSIX.
bool writeFileAtomic(const std::string& path, const std::string& data, bool secret)
{
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        // The mode is narrowed before any data is written, so a secret never sits in a file with
        // the default permissions.
        if (secret) ::chmod(tmp.c_str(), 0600);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.flush();
        if (!out) return false;
    }
    // The inner scope has already closed the stream, so the data is flushed before the rename.
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace cloudsim
