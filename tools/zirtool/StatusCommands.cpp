// Certificate status commands: the certificate's own OCSP responder and CRL
// (ZIRCertValidity), or the cloud's validity service (ZIRCheckValidityOnCloud).
// Certificates are read from PEM or DER files.
#include <iostream>

#include "Command.h"
#include "api/zir.h"

namespace zirtool {
namespace {

// Base64 of the DER certificate in path (PEM or DER); empty with `why` set
// when the file cannot be read or holds no certificate.
std::string CertificateBase64(const std::string& path, std::string& why)
{
    bool ok = false;
    std::string bytes = ReadFileOrEmpty(path, ok);
    if (!ok || bytes.empty()) {
        why = "cannot read " + path;
        return std::string();
    }
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::string end = "-----END CERTIFICATE-----";
    size_t b = bytes.find(begin);
    if (b == std::string::npos) {
        // DER: a certificate is one SEQUENCE.
        if (static_cast<unsigned char>(bytes[0]) != 0x30) {
            why = path + " is neither a PEM nor a DER certificate";
            return std::string();
        }
        return EncodeBase64(bytes);
    }
    size_t e = bytes.find(end, b);
    if (e == std::string::npos) {
        why = path + ": PEM certificate without its END line";
        return std::string();
    }
    std::string body;
    for (size_t i = b + begin.size(); i < e; ++i) {
        char c = bytes[i];
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t')
            body.push_back(c);
    }
    if (body.empty() || DecodeBase64(body).empty()) {
        why = path + ": PEM certificate body is not Base64";
        return std::string();
    }
    return body;
}

// The library writes a diagnostic line (a request body's size) through
// std::cout, which in zirtool is the results channel; while a library call
// runs, std::cout goes to standard error so that --json output stays clean.
class LibraryCall {
public:
    LibraryCall() : m_results(std::cout.rdbuf(std::cerr.rdbuf())) {}
    ~LibraryCall() { std::cout.rdbuf(m_results); }
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;

private:
    std::streambuf* m_results;
};

const char* StatusName(int code)
{
    switch (code) {
    case 0: return "good";
    case 2: return "revoked";
    default: return "unknown";
    }
}

const char* CloudName(int code)
{
    switch (code) {
    case 0: return "no answer";
    case 1: return "issuing CA not trusted";
    case 2: return "normal";
    case 3: return "unknown";
    case 4: return "revoked";
    case 5: return "accepted by issuer name (service not asked)";
    default: return "?";
    }
}

int cloudStatus(const Args& a, const std::string& cert)
{
    int code = 0;
    {
        LibraryCall call;
        code = ZIRCheckValidityOnCloud(cert);
    }
    if (a.json)
        std::cout << "{\"ok\":true,\"code\":" << code << ",\"status\":\"" << JsonEscape(CloudName(code)) << "\"}\n";
    else
        std::cout << CloudName(code) << " (" << code << ")\n";
    return kOk;
}

bool SaveEvidence(const std::string& dir, const char* name, const std::string& base64, std::string& written)
{
    if (base64.empty())
        return true;
    const std::string path = dir + "/" + name;
    if (!WriteFileAtomic(path, DecodeBase64(base64))) {
        std::cerr << "zirtool: cannot write " << path << "\n";
        return false;
    }
    written += (written.empty() ? "" : " ") + path;
    return true;
}

int status(const Args& a)
{
    if (!a.has("cert") || a.get("cert").empty())
        return std::cerr << "zirtool: status needs --cert FILE\n", kUsage;
    std::string why;
    std::string cert = CertificateBase64(a.get("cert"), why);
    if (cert.empty())
        return std::cerr << "zirtool: " << why << "\n", kFailed;
    if (a.has("cloud"))
        return cloudStatus(a, cert);

    std::string issuer;
    if (a.has("issuer")) {
        issuer = CertificateBase64(a.get("issuer"), why);
        if (issuer.empty())
            return std::cerr << "zirtool: " << why << "\n", kFailed;
    }
    std::string ocsp, crl;
    int code = 1;
    {
        LibraryCall call;
        code = ZIRCertValidity(cert, issuer, ocsp, crl);
    }
    // OCSP answers first; the CRL only runs (and so only yields evidence)
    // when OCSP gave no usable answer.
    const char* source = code == 1 ? "none" : (!crl.empty() ? "crl" : "ocsp");

    std::string written;
    if (a.has("save-evidence")) {
        const std::string dir = a.get("save-evidence", ".");
        if (!SaveEvidence(dir, "ocsp.der", ocsp, written) || !SaveEvidence(dir, "crl.der", crl, written))
            return kFailed;
    }
    if (a.json) {
        std::cout << "{\"ok\":true,\"code\":" << code << ",\"status\":\"" << StatusName(code) << "\",\"source\":\""
                  << source << "\",\"ocspAnswered\":" << (ocsp.empty() ? "false" : "true")
                  << ",\"crlFetched\":" << (crl.empty() ? "false" : "true") << "}\n";
        return kOk;
    }
    std::cout << StatusName(code) << " (" << code << "), answered by: " << source << "\n";
    if (!written.empty())
        std::cout << "evidence written: " << written << "\n";
    return kOk;
}

const bool registered = Register(
    {"status", "--cert FILE [--issuer FILE] [--save-evidence DIR] | --cloud --cert FILE",
     "certificate status (PEM or DER): OCSP, then the CRL, prints good/revoked/unknown and which answered "
     "(--save-evidence writes ocsp.der and crl.der); --cloud asks the cloud validity service",
     status});

} // namespace
} // namespace zirtool
