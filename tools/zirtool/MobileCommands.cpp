// mobile-sign: has a file signed on the user's phone through the gateway's
// mobile-seal service, the way a host drives it with the library's exported
// CHttpClient members: open a session, list the seals, upload the file's
// SHA-256 digest, wait for the phone's PKCS#7, close the session. The session
// is closed on every path once it is open.
#include <openssl/evp.h>
#include <rapidjson/document.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "Explain.h"
#include "Input.h"
#include "api/zir_mobile.h"

namespace zirtool {
namespace {

// A seal as listed by the service; entries without an id are dropped when the list is read.
struct Seal {
    std::string id;
    std::string name;
};

// What a session collected, for the final report.
struct Session {
    // Empty until the open-session answer yields a signSid; every later request names it.
    std::string sid;
    std::string seal;
    std::string digestHex;
    // Filled by uploadDigest and passed to getSignResult to name the signing action.
    std::string actionId;
};

bool parseObject(const std::string& body, rapidjson::Document& doc)
{
    // Iterative parsing avoids recursion, so deeply nested bodies do not grow the call stack.
    doc.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
    return !doc.HasParseError() && doc.IsObject();
}

// Returns an empty string for a non-object, a missing member or a non-string value, so callers
// cannot tell these cases apart and treat empty as absent.
std::string stringMember(const rapidjson::Value& v, const char* name)
{
    if (!v.IsObject())
        return {};
    auto it = v.FindMember(name);
    if (it == v.MemberEnd() || !it->value.IsString())
        return {};
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

// The service's own words about a refused request, for the error line.
std::string serviceMessage(const std::string& body)
{
    rapidjson::Document doc;
    if (!parseObject(body, doc))
        return body.empty() ? "no answer" : "answer is not a JSON object";
    std::string m = stringMember(doc, "message");
    return m.empty() ? "answer without a message" : "service said: " + m;
}

// The answer's "result" member when "code" is 0, else null.
const rapidjson::Value* okResult(const rapidjson::Document& doc)
{
    auto code = doc.FindMember("code");
    auto result = doc.FindMember("result");
    // Only an integer code of exactly 0 together with a present "result" counts as success; any
    // other shape is treated as a refusal.
    if (code == doc.MemberEnd() || !code->value.IsInt() || code->value.GetInt() != 0 || result == doc.MemberEnd())
        return nullptr;
    return &result->value;
}

// SHA-256 of a file, read in pieces.
bool fileDigest(const std::string& path, std::string& digest)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return false;
    std::vector<char> buf(64 * 1024);
    // The last short read sets eof and failbit, ending the loop, but its gcount bytes are still
    // hashed first; only bad() marks a real read error.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount())) != 1)
            return false;
    }
    if (in.bad())
        return false;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &n) != 1)
        return false;
    digest.assign(reinterpret_cast<char*>(md), n);
    return true;
}

std::string toHex(const std::string& bytes)
{
    static const char h[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // Each byte becomes two lowercase digits, high nibble first: 0xA7 gives "a7".
        out += h[c >> 4];
        out += h[c & 15];
    }
    return out;
}

std::string baseName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Failures default to the service code; local file problems pass kCodeReadFile or kCodeWriteFile
// instead.
int failStep(Context& ctx, const std::string& step, const std::string& why, int code = kCodeService)
{
    Failure f;
    f.code = code;
    f.step = step;
    f.english = why;
    f.headline = "mobile-sign: " + step + " failed";
    return ctx.Fail(f);
}

// Progress lines in text mode (the JSON object comes at the end).
void step(Context& ctx, const std::string& text)
{
    // In JSON mode nothing is printed here, so standard output carries only the final object.
    if (!ctx.json())
        std::cout << text << "\n" << std::flush;
}

// Steps 2 to 4 on an open session; fills s and the signature (Base64).
int signInSession(Context& ctx, const std::string& digest, Session& s, std::string& p7)
{
    std::string body;
    rapidjson::Document doc;
    if (!CHttpClient::getSealslist(s.sid, body))
        return failStep(ctx, "list seals", "request failed");
    const rapidjson::Value* list = parseObject(body, doc) ? okResult(doc) : nullptr;
    if (!list || !list->IsArray())
        return failStep(ctx, "list seals", serviceMessage(body));
    std::vector<Seal> seals;
    for (const auto& item : list->GetArray()) {
        Seal seal{stringMember(item, "sealId"), stringMember(item, "sealName")};
        if (!seal.id.empty())
            seals.push_back(seal);
    }
    std::string offered;
    for (const Seal& seal : seals)
        offered += (offered.empty() ? "" : ", ") + seal.id + " (" + seal.name + ")";
    step(ctx, "seals offered: " + (offered.empty() ? std::string("none") : offered));
    // Without --seal the first usable seal is taken; with --seal it must match an id or a name,
    // and a later match replaces an earlier one.
    const Seal* chosen = seals.empty() ? nullptr : &seals.front();
    const Args& a = ctx.args();
    if (a.has("seal")) {
        chosen = nullptr;
        for (const Seal& seal : seals)
            if (seal.id == a.get("seal") || seal.name == a.get("seal"))
                chosen = &seal;
    }
    if (!chosen)
        return failStep(ctx, "choose seal",
                        a.has("seal") ? "no seal named " + a.get("seal") + " is offered" : "no seal is offered");
    s.seal = chosen->id;

    // One use of the chosen seal is requested, keyed by its id.
    std::map<std::string, long> counts = {{chosen->id, 1}};
    // The raw 32-byte digest is sent as Base64 together with the file's base name; the service's
    // action id comes back in s.actionId.
    if (!CHttpClient::uploadDigest(s.sid, EncodeBase64(digest), counts, false, s.actionId, baseName(a.get("file"))))
        return failStep(ctx, "upload digest", "the service did not accept the digest");
    step(ctx, "digest uploaded: SHA-256 " + s.digestHex + " with seal " + s.seal + ", signActionId " + s.actionId);

    step(ctx, "waiting for the phone to sign ...");
    if (!CHttpClient::getSignResult(s.sid, s.actionId, p7))
        return failStep(ctx, "wait for the signature", "no signature arrived (see the library's log)");
    return kOk;
}

// mobile-sign --file F [--seal NAME] [--out SIG.p7] [--suffix S]
int mobileSign(Context& ctx)
{
    const Args& a = ctx.args();
    // Arguments are checked, the output path is tested and the file is hashed before any request,
    // so a local problem never leaves a session open or a phone request pending.
    if (a.get("file").empty())
        return ctx.Usage("needs --file");
    // The library keeps its deployment for anything but a domain-name
    // fragment; say so here instead of signing against another one.
    const std::string suffix = a.get("suffix");
    // An empty suffix or one with characters outside letters, digits, '-' and '.' is a usage
    // error.
    if (a.has("suffix") &&
        (suffix.empty() ||
         suffix.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") != std::string::npos))
        return ctx.Usage("--suffix takes a domain-name fragment (letters, digits, '-', '.')");
    // Defaults to the input path plus ".p7", so "a/b.pdf" writes "a/b.pdf.p7".
    const std::string out = a.get("out", a.get("file") + ".p7");
    std::string why;
    if (!CheckOutputPath(out, why))
        return failStep(ctx, "write signature", why, kCodeWriteFile);
    Session s;
    std::string digest;
    if (!fileDigest(a.get("file"), digest))
        return failStep(ctx, "read file", "cannot read " + a.get("file"), kCodeReadFile);
    s.digestHex = toHex(digest);
    // The service address is changed only when --suffix was given; otherwise the library keeps its
    // own.
    if (a.has("suffix"))
        CHttpClient::setMobileUrl(suffix);

    const char* user = std::getenv("USER");
    const std::string userName = user && *user ? user : "zirtool";
    const std::string title = baseName(a.get("file"));
    // A business id built from the process id and the first 16 hex digits of the digest, for
    // example "zirtool-4242-3f2a9c0d11be4e70".
    const std::string bizId = "zirtool-" + std::to_string(getpid()) + "-" + s.digestHex.substr(0, 16);
    std::string body;
    if (!CHttpClient::generateSignsid(bizId, body, title, userName, s.digestHex.substr(0, 32), 0, userName, "", "",
                                      "127.0.0.1"))
        return failStep(ctx, "open session", "request failed");
    rapidjson::Document doc;
    const rapidjson::Value* result = parseObject(body, doc) ? okResult(doc) : nullptr;
    s.sid = result ? stringMember(*result, "signSid") : std::string();
    // An empty sid means no session exists, so returning here needs no close.
    if (s.sid.empty())
        return failStep(ctx, "open session", serviceMessage(body));
    step(ctx, "session opened: signSid " + s.sid);

    std::string p7;
    int rc = signInSession(ctx, digest, s, p7);
    // Close the session whatever happened inside it.
    std::string closing;
    // finishSign runs before rc is looked at, so a failure inside signInSession still closes the
    // session; that inner failure is reported ahead of a failed close.
    bool closed = CHttpClient::finishSign(s.sid, closing);
    if (rc != kOk)
        return rc;
    if (!closed)
        return failStep(ctx, "close session", "request failed");
    step(ctx, "session closed");

    std::string der = DecodeBase64(p7);
    // The service returns Base64 text; an empty decode is reported as not Base64.
    if (der.empty())
        return failStep(ctx, "decode signature", "the result is not Base64");
    // Not secret, so the signature file gets the usual umask-derived permissions.
    if (!WriteOutput(out, der, false, why))
        return failStep(ctx, "write signature", why, kCodeWriteFile);
    return ctx.Ok("signature written to " + out,
                  Json()
                      .str("signSid", s.sid)
                      .str("seal", s.seal)
                      .str("digest", s.digestHex)
                      .str("signActionId", s.actionId)
                      .str("out", out)
                      .num("bytes", static_cast<long long>(der.size())),
                  "signature (PKCS#7, detached, over the digest) written to " + out + " (" +
                      std::to_string(der.size()) + " bytes)\n");
}

// Registration happens during static initialization; the flag exists only to give the Register
// call a place to run.
const bool registered =
    Register({"mobile-sign",
              "--file F [--seal NAME] [--out SIG.p7] [--suffix S]",
              "have the file's SHA-256 digest signed on the phone through the gateway (PKCS#7 to --out, "
              "default F.p7)",
              "",
              {{"file", "F", "the document"},
               {"seal", "NAME", "the seal to use, by id or name (default: the first offered)"},
               {"out", "FILE", "where to write the PKCS#7 (default F.p7)"},
               {"suffix", "S", "domain suffix of the service (ZIRSetURL-style fragment)"}},
              mobileSign});

} // namespace
} // namespace zirtool
