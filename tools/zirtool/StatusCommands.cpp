// Certificate status commands: the certificate's own OCSP responder and CRL
// (ZIRCertValidity), or the cloud's validity service (ZIRCheckValidityOnCloud).
// Certificates are read from PEM or DER files.
#include <iostream>

#include "Command.h"
#include "Explain.h"
#include "Input.h"
#include "api/zir.h"

namespace zirtool {
namespace {

// Base64 of the DER certificate in the file of option `option` (PEM or
// DER); empty with the failure reported (rc set) otherwise.
std::string CertificateBase64(Context& ctx, const std::string& option, int& rc)
{
    const std::string path = ctx.args().get(option);
    std::string bytes, der, why;
    if (!ReadInput(path, bytes, why)) {
        rc = ctx.Own(kCodeReadFile, "read --" + option, why);
        return std::string();
    }
    if (!CertificateDer(bytes, path, der, why)) {
        rc = ctx.Own(kCodeBadInput, "read --" + option, why);
        return std::string();
    }
    return EncodeBase64(der);
}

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

// The status is the result here, so "code" carries the library's answer
// (as it does for every command: the library's numeric result).
int report(Context& ctx, int code, const std::string& status, Json fields, const std::string& text)
{
    if (ctx.json()) {
        Json head;
        head.boolean("ok", true).num("code", code).str("error", "").str("message", status).str("status", status);
        std::cout << "{" << head.members() << (fields.empty() ? "" : "," + fields.members()) << "}\n";
        std::cout.flush();
        return kOk;
    }
    return ctx.Ok(status, fields, text);
}

int status(Context& ctx)
{
    if (ctx.args().get("cert").empty())
        return ctx.Usage("needs --cert FILE");
    const bool cloud = ctx.args().flag("cloud");
    if (cloud && (ctx.args().has("issuer") || ctx.args().has("save-evidence")))
        return ctx.Usage("--cloud asks the cloud service; --issuer and --save-evidence belong to the OCSP/CRL check");
    const std::string dir = ctx.args().get("save-evidence");
    std::string why;
    if (ctx.args().has("save-evidence") && !CheckOutputPath(dir + "/ocsp.der", why))
        return ctx.Own(kCodeWriteFile, "write --save-evidence", why);
    int rc = 0;
    const std::string cert = CertificateBase64(ctx, "cert", rc);
    if (cert.empty())
        return rc;
    if (cloud) {
        const int code = ZIRCheckValidityOnCloud(cert);
        return report(ctx, code, CloudName(code), Json(), std::string(CloudName(code)) + " (" + std::to_string(code) + ")\n");
    }
    std::string issuer;
    if (ctx.args().has("issuer")) {
        issuer = CertificateBase64(ctx, "issuer", rc);
        if (issuer.empty())
            return rc;
    }
    std::string ocsp, crl;
    const int code = ZIRCertValidity(cert, issuer, ocsp, crl);
    // OCSP answers first; the CRL only runs (and so only yields evidence)
    // when OCSP gave no usable answer.
    const char* source = code == 1 ? "none" : (!crl.empty() ? "crl" : "ocsp");
    std::string written;
    if (ctx.args().has("save-evidence")) {
        for (const auto& item : {std::make_pair("ocsp.der", &ocsp), std::make_pair("crl.der", &crl)}) {
            if (item.second->empty())
                continue;
            const std::string path = dir + "/" + item.first;
            if (!WriteOutput(path, DecodeBase64(*item.second), false, why))
                return ctx.Own(kCodeWriteFile, "write --save-evidence", why);
            written += (written.empty() ? "" : " ") + path;
        }
    }
    std::string text = std::string(StatusName(code)) + " (" + std::to_string(code) + "), answered by: " + source + "\n";
    if (!written.empty())
        text += "evidence written: " + written + "\n";
    return report(ctx, code, StatusName(code),
                  Json().str("source", source).boolean("ocspAnswered", !ocsp.empty()).boolean("crlFetched", !crl.empty()),
                  text);
}

const bool registered = Register(
    {"status",
     "--cert FILE [--issuer FILE] [--save-evidence DIR] | --cloud --cert FILE",
     "certificate status (PEM or DER): OCSP, then the CRL; or the cloud validity service",
     "Prints good/revoked/unknown and which answered; \"code\" in --json output is the\n"
     "library's result (0 good, 1 unknown, 2 revoked; --cloud: 0 to 5).",
     {{"cert", "FILE", "the certificate to check, PEM or DER"},
      {"issuer", "FILE", "its issuer's certificate (for the OCSP request and answer)"},
      {"save-evidence", "DIR", "write the OCSP answer (ocsp.der) and CRL (crl.der) there"},
      {"cloud", "", "ask the cloud validity service instead"}},
     status});

} // namespace
} // namespace zirtool
