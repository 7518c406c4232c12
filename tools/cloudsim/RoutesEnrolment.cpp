// Certificate applications and downloads of the cloud API and the gateway.
#include "App.h"

#include "Enrollment.h"
#include "Json.h"

namespace cloudsim {
namespace {

// Example: "12" gives 365 days; "24", "" or "6" gives 730.
int daysFor(const std::string& validityMonths)
{
    // The client sends "12" or "24" (months); anything else gets the longer term.
    return validityMonths == "12" ? 365 : 730;
}

// The note and the JSON message carry the same text, and code goes into the JSON body.
std::string refusal(int code, const std::string& why, std::string& note)
{
    note = why;
    return jsonAnswer(code, why);
}

// The answer carries only the serial; the certificate itself is fetched later through the download
// routes.
std::string issuedAnswer(X509* cert)
{
    std::string serial = serialHex(X509_get0_serialNumber(cert));
    return jsonAnswer(0, "SUCCESS", [&](JsonWriter& w) { putString(w, "serialNo", serial); });
}

// Every application needs a device id and a well-formed, correctly signed p10.
bool checkApplication(const std::string& deviceId, const std::string& p10, CheckedRequest& checked,
                      std::string& answer, std::string& note)
{
    // An empty deviceId is refused before the p10 is looked at. Otherwise checkP10 fills checked
    // on success or err on failure.
    std::string err;
    if (deviceId.empty())
        err = "deviceId is empty";
    else if (checkP10(p10, checked, err))
        return true;
    answer = refusal(400, err, note);
    return false;
}

}  // namespace

// Returns false with answer holding a refusal: 400 for a bad application, 500 when issuance fails.
// On success the serial is recorded for revocation lookups and the certificate is stored under the
// device.
bool App::issueSingle(const std::string& deviceId, const std::string& orderId, const std::string& p10,
                      const std::string& validity, std::string& answer, std::string& note)
{
    CheckedRequest checked;
    if (!checkApplication(deviceId, p10, checked, answer, note))
        return false;
    std::string err;
    X509Ptr cert = pki_.issue(X509_REQ_get_subject_name(checked.req.get()), checked.publicKey.get(),
                              Usage::Signing, daysFor(validity), err);
    if (!cert) {
        answer = refusal(500, err, note);
        return false;
    }
    std::string serial = serialHex(X509_get0_serialNumber(cert.get()));
    // The serial is filed under the CRL name of the CA that matches the request's key kind, so
    // OCSP and CRL answers find it under that CA.
    store_.addIssued(serial, pki_.caFor(checked.sm2).crlName);
    Issued rec;
    rec.orderId = orderId;
    rec.cert = derOfCert(cert.get());
    // Stored by device together with orderId; the single-certificate download looks it up by both.
    store_.putSingle(deviceId, std::move(rec));
    note = std::string("issued ") + (checked.sm2 ? "SM2 " : "RSA ") + serial;
    answer = issuedAnswer(cert.get());
    return true;
}

bool App::issuePair(const std::string& deviceId, const std::string& orderId, const std::string& p10,
                    std::string& answer, std::string& note)
{
    CheckedRequest checked;
    if (!checkApplication(deviceId, p10, checked, answer, note))
        return false;
    std::string err;
    if (!checked.sm2) {
        answer = refusal(400, "a signing and encryption pair needs an SM2 request", note);
        return false;
    }
    X509_NAME* subject = X509_REQ_get_subject_name(checked.req.get());
    // The encryption key is made here, not by the client. It is handed with the request's public
    // key to sm2Envelope, and the envelope is later returned as encKey.
    PkeyPtr encKey = Pki::newKey(KeyKind::Sm2);
    // Both certificates of a pair always get 730 days; no validity is read for pairs.
    X509Ptr sign = pki_.issue(subject, checked.publicKey.get(), Usage::Signing, 730, err);
    // Each step runs only if the one before it succeeded, so a single empty-envelope check covers
    // every failure. If key generation failed, err stays empty and the fallback text is used.
    X509Ptr enc = (sign && encKey) ? pki_.issue(subject, encKey.get(), Usage::Encryption, 730, err) : nullptr;
    Bytes envelope = enc ? sm2Envelope(checked.publicKey.get(), encKey.get(), err) : Bytes{};
    if (envelope.empty()) {
        answer = refusal(500, err.empty() ? "key generation failed" : err, note);
        return false;
    }
    // Both serials are filed under the SM2 CA, since pairs are only issued for SM2 requests.
    const std::string& ca = pki_.sm2Ca().crlName;
    store_.addIssued(serialHex(X509_get0_serialNumber(sign.get())), ca);
    store_.addIssued(serialHex(X509_get0_serialNumber(enc.get())), ca);
    Issued rec;
    rec.orderId = orderId;
    rec.cert = derOfCert(sign.get());
    rec.encCert = derOfCert(enc.get());
    rec.envelope = std::move(envelope);
    store_.putPair(deviceId, std::move(rec));
    note = "issued SM2 pair " + serialHex(X509_get0_serialNumber(sign.get())) + " + " +
           serialHex(X509_get0_serialNumber(enc.get()));
    // The answer names only the signing certificate's serial.
    answer = issuedAnswer(sign.get());
    return true;
}

void App::enrolmentRoutes(httplib::Server& s)
{
    // Writes a 400 JSON refusal and note header and returns false so the handler stops. The HTTP
    // status is left unchanged.
    auto bodyOrRefuse = [](const httplib::Request& req, httplib::Response& res, rapidjson::Document& doc) {
        if (parseObject(req.body, doc)) return true;
        res.set_header(kNoteHeader, "body is not a JSON object");
        res.set_content(jsonAnswer(400, "body is not a JSON object"), "application/json");
        return false;
    };
    // The cloud API and the gateway take the same members for what is checked here.
    auto single = [this, bodyOrRefuse](const httplib::Request& req, httplib::Response& res, const Fault&) {
        rapidjson::Document doc;
        if (!bodyOrRefuse(req, res, doc)) return;
        std::string answer, note;
        issueSingle(member(doc, "deviceId"), member(doc, "orderId"), member(doc, "p10"),
                    member(doc, "validity"), answer, note);
        res.set_header(kNoteHeader, note);
        res.set_content(answer, "application/json");
    };
    route(s, true, "/cert/ukey/apply/signature", "apply", Body::Json, single);
    route(s, true, "/common/ukey/applyukeycert", "gwapply", Body::Json, single);

    route(s, true, "/private/ukey/order/applycert", "applydouble", Body::Json,
          [this, bodyOrRefuse](const httplib::Request& req, httplib::Response& res, const Fault&) {
              rapidjson::Document doc;
              if (!bodyOrRefuse(req, res, doc)) return;
              std::string answer, note;
              issuePair(member(doc, "deviceId"), member(doc, "orderId"), member(doc, "p10"), answer, note);
              res.set_header(kNoteHeader, note);
              res.set_content(answer, "application/json");
          });

    // Answers 404 for an empty deviceId or when nothing was stored for that device and order. On
    // success result holds the Base64 DER certificate and no note is set.
    auto downloadAnswer = [this](const std::string& deviceId, const std::string& orderId,
                                 httplib::Response& res) {
        Issued rec;
        if (deviceId.empty() || !store_.findSingle(deviceId, orderId, rec)) {
            res.set_header(kNoteHeader, "nothing issued for this device/order");
            res.set_content(jsonAnswer(404, "NOT_FOUND"), "application/json");
            return;
        }
        std::string b64 = base64Encode(rec.cert);
        res.set_content(jsonAnswer(0, "SUCCESS", [&](JsonWriter& w) { putString(w, "result", b64); }),
                        "application/json");
    };
    route(s, true, "/cert/ukey/download", "download", Body::Json,
          [downloadAnswer](const httplib::Request& req, httplib::Response& res, const Fault&) {
              // This download reads deviceId and orderId from request parameters, while the
              // gateway download below reads them from the JSON body.
              downloadAnswer(req.get_param_value("deviceId"), req.get_param_value("orderId"), res);
          });
    route(s, true, "/common/ukey/downloadukeycert", "gwdownload", Body::Json,
          [downloadAnswer, bodyOrRefuse](const httplib::Request& req, httplib::Response& res, const Fault&) {
              rapidjson::Document doc;
              if (!bodyOrRefuse(req, res, doc)) return;
              downloadAnswer(member(doc, "deviceId"), member(doc, "orderId"), res);
          });
    route(s, true, "/private/ukey/order/download", "downloaddouble", Body::Json,
          [this, bodyOrRefuse](const httplib::Request& req, httplib::Response& res, const Fault&) {
              rapidjson::Document doc;
              if (!bodyOrRefuse(req, res, doc)) return;
              Issued rec;
              // Pairs are looked up by device alone; any orderId in the body is not used.
              std::string deviceId = member(doc, "deviceId");
              if (deviceId.empty() || !store_.findPair(deviceId, rec)) {
                  res.set_header(kNoteHeader, "no pair issued for this device");
                  res.set_content(jsonAnswer(404, "NOT_FOUND"), "application/json");
                  return;
              }
              // The signing certificate, encryption certificate and key envelope each go out
              // Base64 encoded.
              std::string pub = base64Encode(rec.cert), enc = base64Encode(rec.encCert),
                          key = base64Encode(rec.envelope);
              res.set_content(jsonAnswer(0, "SUCCESS",
                                         [&](JsonWriter& w) {
                                             putString(w, "pubCert", pub);
                                             putString(w, "encCert", enc);
                                             putString(w, "encKey", key);
                                         }),
                              "application/json");
          });
}

}  // namespace cloudsim
