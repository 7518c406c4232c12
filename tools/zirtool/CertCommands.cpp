// Certificate, container and seal commands.
#include "Command.h"
#include "Explain.h"
#include "Input.h"
#include "Token.h"
#include "api/zir.h"

namespace zirtool {
namespace {

// Splits on ';' and keeps empty items. For example, "a;;b" gives ["a","","b"] and "a;" gives
// ["a",""], while an empty input gives no items at all.
std::vector<std::string> split(const std::string& joined)
{
    std::vector<std::string> items;
    size_t start = 0;
    while (!joined.empty() && start <= joined.size()) {
        size_t end = joined.find(';', start);
        // When no ';' remains, the rest of the string is taken as the last item.
        items.push_back(joined.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return items;
}

// Builds a JSON array and one text line per item. For example, "A;B" gives ["A","B"], text
// "A\nB\n" and the message "2 <what>". An empty list prints "(none)".
int printList(Context& ctx, const char* key, const std::string& joined, const std::string& what)
{
    std::string json = "[", text;
    for (const std::string& item : split(joined)) {
        // A comma is added only once the array holds more than the opening bracket.
        json += (json.size() > 1 ? "," : "") + Json::Quote(item);
        text += item + "\n";
    }
    json += "]";
    const size_t n = split(joined).size();
    return ctx.Ok(std::to_string(n) + " " + what, Json().raw(key, json), text.empty() ? "(none)\n" : text);
}

// The two tables map the 15 fields that ZIRGetCertInfo fills, in order, to text labels and JSON
// keys. The index i must mean the same field in labels, keys and v.
int certInfo(Context& ctx)
{
    static const char* const labels[] = {"device",     "subject CN", "subject C", "subject O", "serial",
                                         "valid from", "valid to",   "algorithm", "issuer CN", "issuer C",
                                         "issuer L",   "issuer ST",  "issuer O",  "issuer OU", "issuer email"};
    static const char* const keys[] = {"device",    "subjectCN", "subjectC",  "subjectO", "serial",
                                       "validFrom", "validTo",   "algorithm", "issuerCN", "issuerC",
                                       "issuerL",   "issuerST",  "issuerO",   "issuerOU", "issuerEmail"};
    TokenView token;
    int rc = OpenToken(ctx, "read certificate", token, true);
    // OpenToken returns a non-negative exit status to stop with, or a negative value to go on.
    // Every command here follows the same pattern.
    if (rc >= 0)
        return rc;
    std::string v[15];
    if (!ZIRGetCertInfo(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13],
                        v[14], std::string(), std::string()))
        return ctx.Library("read certificate");
    Json fields;
    std::string text;
    for (int i = 0; i < 15; ++i) {
        fields.str(keys[i], v[i]);
        // Pads each label to 14 columns. The longest label, "issuer email", has 12 characters, so
        // 14 - size never underflows.
        text += std::string(labels[i]) + std::string(14 - std::string(labels[i]).size(), ' ') + v[i] + "\n";
    }
    fields.boolean("sm2", token.sm2);
    // This literal is "SM2" padded by hand to the same 14 columns.
    text += std::string("SM2           ") + (token.sm2 ? "yes" : "no") + "\n";
    return ctx.Ok("certificate of " + token.id, fields, text);
}

int certExport(Context& ctx)
{
    const std::string out = ctx.args().get("out");
    std::string why;
    // --out is checked before the token is opened, so a bad path never touches the token.
    if (out.empty())
        return ctx.Usage("needs --out FILE");
    if (!CheckOutputPath(out, why))
        return ctx.Own(kCodeWriteFile, "write --out", why);
    const bool enc = ctx.args().flag("enc"), pem = ctx.args().flag("pem");
    TokenView token;
    int rc = OpenToken(ctx, "read certificate", token, !enc);
    if (rc >= 0)
        return rc;
    std::string cert;
    // The second token kind is refused here, before any read.
    if (enc && token.type == "2")
        return ctx.Own(kCodeNotSupported, "read encryption certificate", "the second token kind holds no encryption certificate");
    if (enc ? !ZIRGetEncCertData(cert) : !ZIRGetCertData(cert))
        return ctx.Library(enc ? "read encryption certificate" : "read certificate");
    // The library hands the certificate over as Base64. It is decoded to DER and wrapped as PEM
    // only with --pem.
    const std::string der = DecodeBase64(cert);
    const std::string bytes = pem ? CertificatePem(der) : der;
    if (!WriteOutput(out, bytes, false, why))
        return ctx.Own(kCodeWriteFile, "write --out", why);
    const std::string which = enc ? "encryption" : "signing";
    return ctx.Ok(which + " certificate (" + (pem ? "PEM" : "DER") + ") written to " + out,
                  Json().str("out", out).num("bytes", static_cast<long long>(bytes.size())).str("format", pem ? "pem" : "der").str("certificate", which));
}

int containers(Context& ctx)
{
    TokenView token;
    int rc = OpenToken(ctx, "list containers", token, false);
    if (rc >= 0)
        return rc;
    if (token.type == "2")
        return ctx.Own(kCodeNotSupported, "list containers", "the second token kind has no containers");
    return printList(ctx, "containers", ZIRGetContainers(), "containers");
}

int seals(Context& ctx)
{
    TokenView token;
    int rc = OpenToken(ctx, "list seal images", token, false);
    if (rc >= 0)
        return rc;
    const std::string names = ZIRGetUkeyStampImgNames();
    // An empty name list counts as a failure only when checkZIR() reports false. Otherwise it is
    // printed as an empty list.
    if (names.empty() && !checkZIR())
        return ctx.Library("list seal images");
    return printList(ctx, "seals", names, "seal files");
}

int sealExport(Context& ctx)
{
    std::string name = ctx.args().get("name"), why;
    const std::string out = ctx.args().get("out");
    if (name.empty())
        return ctx.Usage("needs --name NAME");
    if (out.empty())
        return ctx.Usage("needs --out FILE");
    if (!CheckOutputPath(out, why))
        return ctx.Own(kCodeWriteFile, "write --out", why);
    TokenView token;
    int rc = OpenToken(ctx, "read seal image", token, false);
    if (rc >= 0)
        return rc;
    std::string image;
    // When the explained library code is 18, the failure adds a hint naming the seal and the seals
    // command.
    if (!ZIRGetImgWithName(name, image))
        return ctx.Library("read seal image", ExplainLibraryText(ZIRGetLastError()).code == 18
                                                  ? "no seal named " + name + " on the token (zirtool seals lists them)"
                                                  : "");
    const std::string bytes = DecodeBase64(image);
    if (!WriteOutput(out, bytes, false, why))
        return ctx.Own(kCodeWriteFile, "write --out", why);
    return ctx.Ok(std::to_string(bytes.size()) + " bytes of " + name + " written to " + out,
                  Json().str("name", name).str("out", out).num("bytes", static_cast<long long>(bytes.size())));
}

int sealImport(Context& ctx)
{
    const std::string file = ctx.args().get("file"), name = ctx.args().get("name");
    if (file.empty())
        return ctx.Usage("needs --file FILE");
    // The name must be 1 to 31 bytes, checked before the file is read.
    if (name.empty() || name.size() > 31)
        return ctx.Usage("needs --name NAME of 1 to 31 bytes");
    std::string bytes, why;
    if (!ReadInput(file, bytes, why))
        return ctx.Own(kCodeReadFile, "read --file", why);
    // The image size is bounded to 1 byte up to 1 << 20 = 1048576 bytes.
    if (bytes.empty() || bytes.size() > (1u << 20))
        return ctx.Usage("a seal image holds 1 byte to 1 MiB; " + file + " has " + std::to_string(bytes.size()));
    Secret pin;
    // The PIN is read last among the checks, and before OpenToken, so a bad argument never costs a
    // PIN try.
    why = ReadPin(ctx.args(), "pin", "User PIN", pin);
    if (!why.empty())
        return ctx.Usage(why);
    TokenView token;
    int rc = OpenToken(ctx, "import seal", token, false);
    if (rc >= 0)
        return rc;
    if (token.type == "2")
        return ctx.Own(kCodeNotSupported, "import seal", "the second token kind holds its stamp image itself");
    // Login follows the same return pattern as OpenToken. It runs only once the token kind is
    // known to accept seals.
    rc = Login(ctx, token, pin.value);
    if (rc >= 0)
        return rc;
    // The file's bytes go to the library re-encoded as Base64.
    if (!ZIRImportSeal(EncodeBase64(bytes), name))
        return ctx.Library("import seal");
    return ctx.Ok("seal " + name + " imported (" + std::to_string(bytes.size()) + " bytes)",
                  Json().str("name", name).num("bytes", static_cast<long long>(bytes.size())));
}

// A namespace-scope initializer, so these commands are registered during static initialization,
// before Run looks them up. Register always returns true, so the && chain never stops early.
const bool registered =
    Register({"cert-info", "", "show the items of the current token's signing certificate", "", {}, certInfo}) &&
    Register({"cert-export",
              "--out FILE [--enc] [--pem]",
              "write the signing (or encryption) certificate to a file, DER or PEM",
              "",
              {{"out", "FILE", "where to write the certificate"},
               {"enc", "", "the encryption certificate instead of the signing one"},
               {"pem", "", "PEM instead of DER"}},
              certExport}) &&
    Register({"containers", "", "list the containers of the current token", "", {}, containers}) &&
    Register({"seals", "", "list the seal files (images and seal.dat) of the current token", "", {}, seals}) &&
    Register({"seal-export",
              "--name NAME --out FILE",
              "write one seal image to a file",
              "",
              {{"name", "NAME", "the seal's name (zirtool seals lists them)"}, {"out", "FILE", "where to write it"}},
              sealExport}) &&
    Register({"seal-import",
              "--file FILE --name NAME [--pin PIN]",
              "verify the PIN and write FILE (1 byte to 1 MiB) to the token as seal NAME (1-31 bytes)",
              "",
              {{"file", "FILE", "the seal image"},
               {"name", "NAME", "its name on the token"},
               {"pin", "PIN", "user PIN; - reads standard input; without it, asked on a terminal"}},
              sealImport});

} // namespace
} // namespace zirtool
