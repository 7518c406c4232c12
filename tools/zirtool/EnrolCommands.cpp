// Enrolment commands: have the certificate service issue a certificate for a
// key pair made on the current token and install it, make a request to send
// elsewhere, or install certificates given as files. Each command checks its
// arguments, reads the token's certificate as a client does before it asks
// for another one (that also opens the certified container, so a new RSA
// container takes the next free number), verifies the PIN, then acts.
#include "Command.h"
#include "Explain.h"
#include "Input.h"
#include "Token.h"
#include "api/zir.h"

namespace zirtool {
namespace {

// Help text of --pin, used through kPin by every enrol command.
const char kPinHelp[] = "user PIN; - reads one line of standard input; without it, asked on a terminal";

// The usage error for the first required option that is missing or empty.
std::string missing(Context& ctx, std::initializer_list<const char*> names)
{
    // Checks in the order given and stops at the first empty one. Example: {"name", "doc-id"} with
    // only --name set gives "needs --doc-id". An empty string means all are present.
    for (const char* n : names)
        if (ctx.args().get(n).empty())
            return std::string("needs --") + n;
    return std::string();
}

// Reads the PIN, opens the token (certificate read; none yet is fine) and
// verifies the PIN. -1 when ready, else the exit status.
int prepare(Context& ctx, const std::string& step, TokenView& token)
{
    // The PIN is read before the token is opened, so a bad --pin fails without touching the token.
    Secret pin;
    const std::string why = ReadPin(ctx.args(), "pin", "User PIN", pin);
    if (!why.empty())
        return ctx.Usage(why);
    int rc = OpenToken(ctx, step, token, false);
    if (rc >= 0)
        return rc;
    // Login's result is passed through as it is: -1 when the PIN is verified, else the exit
    // status.
    return Login(ctx, token, pin.value);
}

// A certificate file (DER or PEM) as Base64 text; the failure reported
// (rc set) otherwise.
bool certFile(Context& ctx, const std::string& option, std::string& base64, int& rc)
{
    // The option names the file. A read failure is reported as kCodeReadFile and a failed
    // conversion to DER as kCodeBadInput, both under the step "read --" plus the option name.
    const std::string path = ctx.args().get(option);
    std::string bytes, der, why;
    if (!ReadInput(path, bytes, why)) {
        rc = ctx.Own(kCodeReadFile, "read --" + option, why);
        return false;
    }
    if (!CertificateDer(bytes, path, der, why)) {
        rc = ctx.Own(kCodeBadInput, "read --" + option, why);
        return false;
    }
    // The library's import calls take Base64 text, so the DER is encoded here.
    base64 = EncodeBase64(der);
    return true;
}

// Splits the ';'-separated list from ZIRGetContainers into a JSON array of quoted names. Example:
// "A;B" gives ["A","B"], "" gives [], and "A;" gives ["A",""], because start reaches size 2, which
// is still allowed, and the empty tail is added.
std::string jsonContainers()
{
    const std::string joined = ZIRGetContainers();
    std::string out = "[";
    size_t start = 0;
    while (!joined.empty() && start <= joined.size()) {
        size_t end = joined.find(';', start);
        // start is 0 only for the first piece, so every later piece is preceded by a comma.
        out += std::string(start ? "," : "") +
               Json::Quote(joined.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out + "]";
}

// The end of a request-and-install command.
int done(Context& ctx, bool installed)
{
    std::string text = "request accepted by the certificate service\n";
    text += installed ? "certificate installed; containers now: " + ZIRGetContainers() + "\n"
                      : "install it when issued: zirtool enrol-install ...\n";
    return ctx.Ok(installed ? "certificate requested and installed" : "certificate requested",
                  Json().boolean("requested", true).boolean("installed", installed).raw("containers", jsonContainers()),
                  text);
}

// what names the thing installed in the message, the JSON and the text, for example "certificate
// pair".
int installed(Context& ctx, const std::string& what)
{
    return ctx.Ok(what + " installed", Json().str("installed", what).raw("containers", jsonContainers()),
                  what + " installed; containers now: " + ZIRGetContainers() + "\n");
}

// Empty is accepted because the callers then pass the default "24".
bool validityOk(const std::string& v) { return v.empty() || v == "12" || v == "24"; }

// enrol-rsa: corporate (or --personal) RSA application, then the download.
int enrolRsa(Context& ctx)
{
    std::string why = missing(ctx, {"name", "doc-id"});
    if (why.empty() && !validityOk(ctx.args().get("validity")))
        why = "--validity is 12 or 24 (months)";
    if (!why.empty())
        return ctx.Usage(why);
    TokenView token;
    int rc = prepare(ctx, "certificate request", token);
    if (rc >= 0)
        return rc;
    const std::string orderId = ctx.args().get("order-id");
    // --personal picks between two library calls with the same parameters.
    auto request = ctx.args().flag("personal") ? ZIRPersonalRequestCert : ZIRRequestCert;
    const Args& a = ctx.args();
    if (!request(a.get("name"), a.get("doc-id"), a.get("telephone"), a.get("email"), a.get("validity", "24"), orderId,
                 a.get("ca-type"), a.get("platform"), a.get("customer-id")))
        return ctx.Library("certificate request");
    // With --no-install the command stops after a successful request; done prints the
    // enrol-install hint.
    if (a.flag("no-install"))
        return done(ctx, false);
    // The same order id is used for the request and the download. --seal-id is used only here.
    if (!ZIRImportCertFromJava(orderId, a.get("seal-id")))
        return ctx.Library("certificate download and import");
    return done(ctx, true);
}

// enrol-pair: SM2 signing + encryption pair with the enveloped encryption key.
int enrolPair(Context& ctx)
{
    const std::string why = missing(ctx, {"name", "doc-id", "order-id"});
    if (!why.empty())
        return ctx.Usage(why);
    TokenView token;
    int rc = prepare(ctx, "certificate pair request", token);
    if (rc >= 0)
        return rc;
    const Args& a = ctx.args();
    if (!ZIRRequestDoubleCert(a.get("name"), a.get("unit"), a.get("doc-id"), a.get("order-id")))
        return ctx.Library("certificate pair request");
    if (a.flag("no-install"))
        return done(ctx, false);
    if (!ZIRImportDoubleCert())
        return ctx.Library("certificate pair download and import");
    return done(ctx, true);
}

// enrol-gw: the same single certificate through the gateway.
int enrolGateway(Context& ctx)
{
    // All five gateway options are required. --validity is checked as in enrol-rsa.
    std::string why = missing(ctx, {"name", "doc-id", "order-id", "contact", "ukey-order-cert-id"});
    if (why.empty() && !validityOk(ctx.args().get("validity")))
        why = "--validity is 12 or 24 (months)";
    if (!why.empty())
        return ctx.Usage(why);
    TokenView token;
    int rc = prepare(ctx, "gateway certificate request", token);
    if (rc >= 0)
        return rc;
    const Args& a = ctx.args();
    // Unset options default to "PERSONAL" for the tenant and "24" for the validity; the rest pass
    // as given.
    std::string name = a.get("name"), docId = a.get("doc-id"), tenant = a.get("tenant-type", "PERSONAL"),
                customer = a.get("customer-id"), caType = a.get("ca-type"), validity = a.get("validity", "24"),
                orderId = a.get("order-id"), contact = a.get("contact"), orderCert = a.get("ukey-order-cert-id");
    if (!ZIRRequestCertOnGW(name, docId, tenant, customer, caType, validity, orderId, contact, orderCert))
        return ctx.Library("gateway certificate request");
    if (a.flag("no-install"))
        return done(ctx, false);
    // The download reuses the order id, contact and order certificate id of the request.
    if (!ZIRImportCertOnGW(orderId, contact, orderCert))
        return ctx.Library("gateway certificate download and import");
    return done(ctx, true);
}

// enrol-install: download and install what was requested earlier.
int enrolInstall(Context& ctx)
{
    // Three modes: --pair, --gw, or the plain download, which takes optional --order-id and
    // --seal-id. All are checked before prepare, so a usage error never logs in.
    const Args& a = ctx.args();
    if (a.flag("pair") && a.flag("gw"))
        return ctx.Usage("--pair and --gw exclude each other");
    // Only --gw has required options. The plain mode passes whatever --order-id and --seal-id
    // hold.
    if (a.flag("gw")) {
        const std::string why = missing(ctx, {"order-id", "contact", "ukey-order-cert-id"});
        if (!why.empty())
            return ctx.Usage(why + " (with --gw)");
    }
    TokenView token;
    int rc = prepare(ctx, "certificate download", token);
    if (rc >= 0)
        return rc;
    // --pair ignores every order option.
    if (a.flag("pair"))
        return ZIRImportDoubleCert() ? installed(ctx, "certificate pair") : ctx.Library("certificate pair download");
    if (a.flag("gw")) {
        std::string contact = a.get("contact"), orderCert = a.get("ukey-order-cert-id");
        return ZIRImportCertOnGW(a.get("order-id"), contact, orderCert) ? installed(ctx, "certificate")
                                                                        : ctx.Library("gateway certificate download");
    }
    return ZIRImportCertFromJava(a.get("order-id"), a.get("seal-id")) ? installed(ctx, "certificate")
                                                                      : ctx.Library("certificate download");
}

// enrol-p10: a request to hand to a certificate service by other means.
int enrolP10(Context& ctx)
{
    // --kind defaults to rsa. Any value other than rsa or sm2 is a usage error.
    const std::string kind = ctx.args().get("kind", "rsa");
    if (kind != "rsa" && kind != "sm2")
        return ctx.Usage("--kind is rsa or sm2");
    const bool sm2 = kind == "sm2";
    // The second required option depends on the kind: sm2 needs --org and rsa needs --doc-id.
    std::string why = missing(ctx, {"name", sm2 ? "org" : "doc-id"});
    if (!why.empty())
        return ctx.Usage(why);
    const std::string out = ctx.args().get("out");
    // The output path is checked before the token is opened. An unusable --out then fails before a
    // key pair is made on the token.
    if (ctx.args().has("out") && !CheckOutputPath(out, why))
        return ctx.Own(kCodeWriteFile, "write --out", why);
    TokenView token;
    int rc = prepare(ctx, "certificate request", token);
    if (rc >= 0)
        return rc;
    // For sm2 the container name is fixed. For rsa, container and current start empty and go to
    // ZIRRequestP10FromWEB; the printed container is what it holds afterwards.
    std::string device, request, current, container = sm2 ? "CntSM2256" : "";
    const bool ok = sm2 ? ZIRRequestP10(ctx.args().get("name"), ctx.args().get("org"), device, request)
                        : ZIRRequestP10FromWEB(ctx.args().get("name"), ctx.args().get("doc-id"), device, request,
                                               current, container);
    if (!ok)
        return ctx.Library("certificate request");
    // The request is Base64 text. The file gets the decoded DER, and standard output shows the
    // Base64. The file is written only after the library succeeded.
    if (ctx.args().has("out") && !WriteOutput(out, DecodeBase64(request), false, why))
        return ctx.Own(kCodeWriteFile, "write --out", why);
    return ctx.Ok("certificate request made", Json().str("device", device).str("container", container).str("request", request),
                  "device:    " + device + "\ncontainer: " + container + "\nrequest (Base64 PKCS#10):\n" + request + "\n");
}

// enrol-import: certificates given as files (DER or PEM).
int enrolImport(Context& ctx)
{
    const Args& a = ctx.args();
    if (a.get("cert").empty())
        return ctx.Usage("needs --cert");
    const bool pair = a.has("enc-cert") || a.has("envelope");
    if (pair) {
        const std::string why = missing(ctx, {"enc-cert", "envelope"});
        if (!why.empty())
            return ctx.Usage(why + " (a pair needs both)");
    } else if (a.flag("sm2")) {
        return ctx.Usage("--sm2 installs a pair: it needs --enc-cert and --envelope");
    }
    std::string sign, enc, envelope, why;
    int rc = 0;
    // certFile sets rc on failure. Short-circuiting reads --enc-cert only for a pair and returns
    // the status of the first failure.
    if (!certFile(ctx, "cert", sign, rc) || (pair && !certFile(ctx, "enc-cert", enc, rc)))
        return rc;
    if (pair) {
        std::string bytes;
        // The envelope is read as raw bytes and Base64-encoded, with no certificate conversion.
        if (!ReadInput(a.get("envelope"), bytes, why))
            return ctx.Own(kCodeReadFile, "read --envelope", why);
        envelope = EncodeBase64(bytes);
    }
    // Every file is read and converted before the token is touched, so bad input never uses up a
    // PIN try.
    TokenView token;
    rc = prepare(ctx, "certificate import", token);
    if (rc >= 0)
        return rc;
    bool ok;
    // A single certificate and the non-SM2 pair take --container. The SM2 pair call does not.
    if (!pair)
        ok = ZIRImportCertFromWEB(sign, a.get("container"));
    else if (a.flag("sm2"))
        ok = ZIRImportSM2DoubleCert(sign, enc, envelope);
    else
        ok = ZIRImportDoubleCertFromWEB(sign, enc, envelope, a.get("container"));
    return ok ? installed(ctx, pair ? "certificate pair" : "certificate") : ctx.Library("certificate import");
}

// Option descriptors shared by several commands' option lists.
const Option kPin{"pin", "PIN", kPinHelp};
const Option kNoInstall{"no-install", "", "request only; install later with enrol-install"};

// Same registration chain as the device commands: it stops at the first Register that returns
// false.
const bool registered =
    Register({"enrol-rsa",
              "--name N --doc-id D [--pin PIN] [--order-id O] [--seal-id S] [--validity 12|24] [--telephone T] "
              "[--email E] [--ca-type C] [--platform P] [--customer-id C] [--personal] [--no-install]",
              "request an RSA certificate for a new key pair on the token and install it when issued",
              "",
              {{"name", "N", "applicant's name"},
               {"doc-id", "D", "applicant's document number"},
               kPin,
               {"order-id", "O", "order id"},
               {"seal-id", "S", "seal id (download)"},
               {"validity", "MONTHS", "12 or 24 (default 24)"},
               {"telephone", "T", "telephone"},
               {"email", "E", "e-mail"},
               {"ca-type", "C", "CA type"},
               {"platform", "P", "platform name"},
               {"customer-id", "C", "customer id"},
               {"personal", "", "a personal application"},
               kNoInstall},
              enrolRsa}) &&
    Register({"enrol-pair",
              "--name N --doc-id D --order-id O [--pin PIN] [--unit U] [--no-install]",
              "request an SM2 signing + encryption certificate pair and install it with the enveloped encryption key",
              "",
              {{"name", "N", "applicant's name"},
               {"doc-id", "D", "applicant's document number"},
               {"order-id", "O", "order id"},
               {"unit", "U", "organisational unit"},
               kPin,
               kNoInstall},
              enrolPair}) &&
    Register({"enrol-gw",
              "--name N --doc-id D --order-id O --contact C --ukey-order-cert-id U [--pin PIN] [--tenant-type T] "
              "[--customer-id C] [--ca-type C] [--validity 12|24] [--no-install]",
              "request a certificate through the gateway and install it when issued",
              "",
              {{"name", "N", "applicant's name"},
               {"doc-id", "D", "applicant's document number"},
               {"order-id", "O", "order id"},
               {"contact", "C", "contact"},
               {"ukey-order-cert-id", "U", "order certificate id"},
               kPin,
               {"tenant-type", "T", "tenant type (default PERSONAL)"},
               {"customer-id", "C", "customer id"},
               {"ca-type", "C", "CA type"},
               {"validity", "MONTHS", "12 or 24 (default 24)"},
               kNoInstall},
              enrolGateway}) &&
    Register({"enrol-install",
              "[--pin PIN] [--order-id O] [--seal-id S] | --pair | --gw --order-id O --contact C --ukey-order-cert-id U",
              "download a certificate (or pair) requested earlier and install it",
              "",
              {kPin,
               {"order-id", "O", "order id"},
               {"seal-id", "S", "seal id"},
               {"pair", "", "the SM2 certificate pair"},
               {"gw", "", "through the gateway"},
               {"contact", "C", "contact (--gw)"},
               {"ukey-order-cert-id", "U", "order certificate id (--gw)"}},
              enrolInstall}) &&
    Register({"enrol-p10",
              "--name N --doc-id D [--pin PIN] [--out FILE] | --kind sm2 --name N --org O [--pin PIN] [--out FILE]",
              "make a key pair and PKCS#10 request on the token; print the Base64 request and the device id",
              "",
              {{"kind", "KIND", "rsa (default) or sm2"},
               {"name", "N", "subject name"},
               {"doc-id", "D", "document number (rsa)"},
               {"org", "O", "organisation (sm2)"},
               kPin,
               {"out", "FILE", "also write the request (DER) there"}},
              enrolP10}) &&
    Register({"enrol-import",
              "--cert FILE [--pin PIN] [--container NAME] [--enc-cert FILE --envelope FILE [--sm2]]",
              "install a certificate (or a pair with its enveloped key) given as DER or PEM files",
              "",
              {{"cert", "FILE", "the signing certificate, PEM or DER"},
               kPin,
               {"container", "NAME", "container (default: the one holding the key)"},
               {"enc-cert", "FILE", "the encryption certificate of a pair"},
               {"envelope", "FILE", "the enveloped encryption key (ENVELOPEDKEYBLOB)"},
               {"sm2", "", "an SM2 pair"}},
              enrolImport});

} // namespace
} // namespace zirtool
