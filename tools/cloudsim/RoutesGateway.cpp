// Signed gateway endpoints: the certificate validity check and the mobile
// signing session.
#include "App.h"

#include "Json.h"

namespace cloudsim {
namespace {

// Common prefix of every mobile signing path.
const char* kMobileBase = "/app/cert/mobileSeal";

// Sets the note header and a JSON body with the given code. It does not touch res.status, so 401
// from signedHeadersOk is set by the caller.
void refuse(httplib::Response& res, int code, const std::string& why)
{
    res.set_header(kNoteHeader, why);
    res.set_content(jsonAnswer(code, why), "application/json");
}

// A JSON value written compactly (what get/status echoes).
std::string compact(const rapidjson::Value& v)
{
    // Writes without whitespace; the stored text is later inserted unparsed into get/status
    // answers.
    rapidjson::StringBuffer sb;
    JsonWriter w(sb);
    v.Accept(w);
    return std::string(sb.GetString(), sb.GetSize());
}

// The named members are present and strings; empty when so, else the refusal.
std::string needStrings(const rapidjson::Value& doc, std::initializer_list<const char*> names)
{
    // Reports the first failing name only. Empty strings pass, so callers check emptiness
    // themselves where it matters.
    for (const char* k : names) {
        auto it = doc.FindMember(k);
        if (it == doc.MemberEnd()) return std::string(k) + " is missing";
        if (!it->value.IsString()) return std::string(k) + " is not a string";
    }
    return {};
}

}  // namespace

bool App::signedHeadersOk(bool mobile, const httplib::Request& req, httplib::Response& res)
{
    std::string err;
    // On failure auth_->check fills err, which becomes the 401 refusal text.
    if (auth_->check(mobile, req.get_header_value("x-zir-app-key"), req.get_header_value("x-zir-app-nonce"),
                     req.get_header_value("x-zir-app-sign"), err))
        return true;
    res.status = 401;
    refuse(res, 401, err);
    return false;
}

void App::gatewayRoutes(httplib::Server& s)
{
    route(s, true, "/cert/ukey/app/check/cert/validity", "validity", Body::Json,
          [this](const httplib::Request& req, httplib::Response& res, const Fault&) {
              // The signature headers are checked before the body is even parsed.
              if (!signedHeadersOk(false, req, res)) return;
              rapidjson::Document doc;
              if (!parseObject(req.body, doc)) return refuse(res, 400, "body is not a JSON object");
              auto list = doc.FindMember("validityRequestList");
              // An empty array passes and gives SUCCESS with an empty result.
              if (list == doc.MemberEnd() || !list->value.IsArray())
                  return refuse(res, 400, "validityRequestList is missing");
              // serial echoes the request's serialNo. ours means one of our CAs issued the
              // certificate and its signature verifies. status stays null for foreign
              // certificates.
              struct Entry {
                  std::string serial;
                  bool ours = false;
                  const char* status = nullptr;
              };
              std::vector<Entry> entries;
              std::string note;
              for (const auto& item : list->value.GetArray()) {
                  Bytes der;
                  X509Ptr cert;
                  if (base64Decode(member(item, "certBase64"), der)) cert = certFromDer(der);
                  // A bad Base64 text and bad DER both leave cert empty, and the first such item
                  // refuses the whole request with no partial result.
                  if (!cert) return refuse(res, 400, "certBase64 is not a certificate");
                  Entry e;
                  e.serial = member(item, "serialNo");
                  const Ca* ca = pki_.issuerOf(cert.get());
                  // The signature check catches a certificate that carries one of our CA names but
                  // was signed by another key.
                  e.ours = ca != nullptr && Pki::verifyCert(cert.get(), ca->key.get());
                  if (e.ours) {
                      // Status is looked up by the certificate's own serial; the serialNo member
                      // is only echoed.
                      CertStatus st = store_.status(serialHex(X509_get0_serialNumber(cert.get())), nullptr);
                      e.status = st == CertStatus::Good ? "NORMAL" : st == CertStatus::Revoked ? "REVOKE" : "UNKNOWN";
                  }
                  // The note lists serial=status for each item, or serial=foreign when not ours.
                  note += (note.empty() ? "" : ",") + serialHex(X509_get0_serialNumber(cert.get())) + "=" +
                          (e.status ? e.status : "foreign");
                  entries.push_back(e);
              }
              res.set_header(kNoteHeader, note);
              res.set_content(jsonAnswer(0, "SUCCESS",
                                         [&](JsonWriter& w) {
                                             w.Key("result");
                                             w.StartArray();
                                             for (const auto& e : entries) {
                                                 w.StartObject();
                                                 putString(w, "serialNo", e.serial);
                                                 // existRootCert and trustCaIssue both carry the same
                                                 // value, and certCurrentStatus is left out for
                                                 // foreign certificates.
                                                 w.Key("existRootCert");
                                                 w.Bool(e.ours);
                                                 w.Key("trustCaIssue");
                                                 w.Bool(e.ours);
                                                 if (e.status) putString(w, "certCurrentStatus", e.status);
                                                 w.EndObject();
                                             }
                                             w.EndArray();
                                         }),
                              "application/json");
          });
}

void App::mobileRoutes(httplib::Server& s)
{
    const std::string base = kMobileBase;
    // Every mobile route: signed headers, a JSON object body, and (except
    // generate-signSid) a known signSid.
    auto mobileRoute = [this, &s, base](const std::string& path, const std::string& ep, bool needsSid,
                                        std::function<void(const rapidjson::Document&, const std::string&,
                                                           httplib::Response&)> h) {
        route(s, true, base + path, ep, Body::Json,
              [this, needsSid, h](const httplib::Request& req, httplib::Response& res, const Fault&) {
                  if (!signedHeadersOk(true, req, res)) return;
                  rapidjson::Document doc;
                  if (!parseObject(req.body, doc)) return refuse(res, 400, "body is not a JSON object");
                  std::string sid = member(doc, "signSid");
                  MobileSession session;
                  // The session is fetched here only to prove it exists; handlers that need its
                  // contents fetch it again.
                  if (needsSid && !mobile_->get(sid, session)) return refuse(res, 404, "unknown signSid");
                  h(doc, sid, res);
              });
    };

    mobileRoute("/generate-signSid", "signsid", false,
                [this](const rapidjson::Document& doc, const std::string&, httplib::Response& res) {
                    // All nine members must be strings, but only the six checked below must be
                    // non-empty. callbackUrl, previewUrl and signIp may be empty strings.
                    std::string bad = needStrings(doc, {"bizId", "title", "signName", "docId", "customerId", "userName",
                                                        "callbackUrl", "previewUrl", "signIp"});
                    if (!bad.empty()) return refuse(res, 400, bad);
                    for (const char* k : {"bizId", "title", "signName", "docId", "customerId", "userName"})
                        if (member(doc, k).empty()) return refuse(res, 400, std::string(k) + " is missing");
                    // The whole request body is kept in compact form; get/status later returns it
                    // verbatim under "request".
                    std::string sid = mobile_->open(compact(doc));
                    res.set_header(kNoteHeader, "session " + sid);
                    res.set_content(jsonAnswer(0, "SUCCESS",
                                               [&](JsonWriter& w) {
                                                   w.Key("result");
                                                   w.StartObject();
                                                   putString(w, "signSid", sid);
                                                   w.EndObject();
                                               }),
                                    "application/json");
                });
    mobileRoute("/get-sealList", "seallist", true,
                [](const rapidjson::Document&, const std::string&, httplib::Response& res) {
                    res.set_content(jsonAnswer(0, "SUCCESS",
                                               [&](JsonWriter& w) {
                                                   w.Key("result");
                                                   w.StartArray();
                                                   // Always the same two seals, named "test seal-1" and
                                                   // "test seal-2", whatever the session.
                                                   for (const char* id : {"seal-1", "seal-2"}) {
                                                       w.StartObject();
                                                       putString(w, "sealId", id);
                                                       putString(w, "sealName", std::string("test ") + id);
                                                       w.EndObject();
                                                   }
                                                   w.EndArray();
                                               }),
                                    "application/json");
                });
    mobileRoute("/get/status", "status", true,
                [this](const rapidjson::Document&, const std::string& sid, httplib::Response& res) {
                    MobileSession session;
                    // The return value is ignored because the wrapper has already found this sid.
                    mobile_->get(sid, session);
                    res.set_content(jsonAnswer(0, "SUCCESS",
                                               [&](JsonWriter& w) {
                                                   w.Key("result");
                                                   w.StartObject();
                                                   putString(w, "status", session.status);
                                                   putString(w, "signActionId", session.signActionId);
                                                   w.Key("request");
                                                   // RawValue inserts the stored text unchecked,
                                                   // relying on it being the compact JSON saved by open
                                                   // or upload. upload is included only once a digest
                                                   // has been uploaded.
                                                   w.RawValue(session.request.data(), session.request.size(),
                                                              rapidjson::kObjectType);
                                                   if (!session.upload.empty()) {
                                                       w.Key("upload");
                                                       w.RawValue(session.upload.data(), session.upload.size(),
                                                                  rapidjson::kObjectType);
                                                   }
                                                   w.EndObject();
                                               }),
                                    "application/json");
                });
    mobileRoute("/upload-digest", "upload", true,
                [this](const rapidjson::Document& doc, const std::string& sid, httplib::Response& res) {
                    // The digest's encoding belongs to the host; Base64 is taken
                    // as such, any other text is signed as its bytes.
                    std::string bad = needStrings(doc, {"signDigest", "fileName", "borderSign"});
                    if (!bad.empty()) return refuse(res, 400, bad);
                    std::string text = member(doc, "signDigest");
                    if (text.empty()) return refuse(res, 400, "signDigest is missing");
                    Bytes digest;
                    // Text that fails to decode, or decodes to no bytes, is signed as its raw
                    // characters.
                    if (!base64Decode(text, digest) || digest.empty()) digest.assign(text.begin(), text.end());
                    auto map = doc.FindMember("sealCountMap");
                    if (map == doc.MemberEnd() || !map->value.IsObject())
                        return refuse(res, 400, "sealCountMap is not an object");
                    // An empty map passes; every count present must be an integer that fits in 64
                    // bits.
                    for (const auto& seal : map->value.GetObject())
                        if (!seal.value.IsInt64()) return refuse(res, 400, "sealCountMap counts must be integers");
                    std::string border = member(doc, "borderSign");
                    // borderSign is a JSON string holding "true" or "false", not a JSON boolean;
                    // needStrings has already required a string.
                    if (border != "true" && border != "false")
                        return refuse(res, 400, "borderSign must be \"true\" or \"false\"");
                    std::string actionId;
                    // A false upload answers 409 with "session finished". The compacted body is
                    // stored as the session's upload.
                    if (!mobile_->upload(sid, digest, compact(doc), actionId)) return refuse(res, 409, "session finished");
                    res.set_header(kNoteHeader, "action " + actionId);
                    res.set_content(jsonAnswer(0, "SUCCESS", [&](JsonWriter& w) { putString(w, "result", actionId); }),
                                    "application/json");
                });
    mobileRoute("/get-signResult", "signresult", true,
                [this](const rapidjson::Document& doc, const std::string& sid, httplib::Response& res) {
                    std::string p7;
                    // An unknown action answers 404. A known but unsigned one still answers
                    // SUCCESS, with the text "null" as p7SignResult and "pending" in the note.
                    if (!mobile_->result(sid, member(doc, "signActionId"), p7))
                        return refuse(res, 404, "unknown signActionId");
                    res.set_header(kNoteHeader, p7 == "null" ? "pending" : "signed");
                    res.set_content(jsonAnswer(0, "SUCCESS",
                                               [&](JsonWriter& w) {
                                                   w.Key("result");
                                                   w.StartObject();
                                                   putString(w, "p7SignResult", p7);
                                                   w.EndObject();
                                               }),
                                    "application/json");
                });
    mobileRoute("/finish-sign", "finish", true,
                [this](const rapidjson::Document&, const std::string& sid, httplib::Response& res) {
                    // The result of finish is not checked, so every known sid gets SUCCESS.
                    mobile_->finish(sid);
                    res.set_content(jsonAnswer(0, "SUCCESS"), "application/json");
                });
}

}  // namespace cloudsim
