// Signing, verification and encryption commands: files in, files out, so a
// user can script signing with the current token. Inputs are PEM or DER
// where they are certificates or signed messages.
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>

#include "Command.h"
#include "Explain.h"
#include "Input.h"
#include "Token.h"
#include "api/zir.h"

namespace zirtool {
namespace {

// Lets unique_ptr release OpenSSL objects with their own free functions, so every early return in
// the commands frees what was parsed.
template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

// Shared by the option tables of sign and decrypt, which both read the PIN through ReadPin.
const char kPinHelp[] = "user PIN; - reads one line of standard input; without it, asked on a terminal";

Pkcs7Ptr parsePkcs7(const std::string& der)
{
    // d2i_PKCS7 advances its pointer, so a local copy is passed and the string stays untouched.
    // The result is null when the bytes are not DER PKCS#7.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
}

// Whether every signer of a PKCS#7 carries an RFC 3161 time-stamp token.
bool hasTimeStamp(const std::string& der)
{
    Pkcs7Ptr p7 = parsePkcs7(der);
    // Unparsable input, a non-signed type, or a message with no signers all count as not
    // time-stamped.
    if (!p7 || !PKCS7_type_is_signed(p7.get()))
        return false;
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
    if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) == 0)
        return false;
    // One signer without the time-stamp attribute is enough to return false.
    for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(signers); ++i)
        if (!PKCS7_get_attribute(sk_PKCS7_SIGNER_INFO_value(signers, i), NID_id_smime_aa_timeStampToken))
            return false;
    return true;
}

std::string subjectOf(X509* cert)
{
    // No certificate gives an empty subject, which the callers treat as "no signer line".
    if (!cert)
        return std::string();
    char line[512];
    // Writes OpenSSL's one-line form of the subject name into the fixed 512-byte buffer.
    X509_NAME_oneline(X509_get_subject_name(cert), line, sizeof line);
    return line;
}

// Validates an output option without writing anything. A missing option is a usage error (exit 2),
// and a path that CheckOutputPath rejects is a write-file failure. In both cases rc holds the
// reported exit and the result is false.
bool writable(Context& ctx, const std::string& option, int& rc)
{
    std::string why;
    if (ctx.args().get(option).empty()) {
        rc = ctx.Usage("needs --" + option + " FILE");
        return false;
    }
    if (!CheckOutputPath(ctx.args().get(option), why)) {
        rc = ctx.Own(kCodeWriteFile, "write --" + option, why);
        return false;
    }
    return true;
}

// Like writable, but reads the file's bytes into `bytes`. A read failure is reported with
// kCodeReadFile.
bool readable(Context& ctx, const std::string& option, std::string& bytes, int& rc)
{
    std::string why;
    if (ctx.args().get(option).empty()) {
        rc = ctx.Usage("needs --" + option + " FILE");
        return false;
    }
    if (!ReadInput(ctx.args().get(option), bytes, why)) {
        rc = ctx.Own(kCodeReadFile, "read --" + option, why);
        return false;
    }
    return true;
}

// fields is taken by value, so adding out and bytes here leaves the caller's Json unchanged. The
// text-mode line looks like "signature written to sig.der (71 bytes)" followed by extraText.
// `secret` is passed on to WriteOutput, and decrypt sets it for plaintext.
int writeResult(Context& ctx, const std::string& bytes, bool secret, const std::string& message, Json fields,
                const std::string& extraText = "")
{
    const std::string out = ctx.args().get("out");
    std::string why;
    if (!WriteOutput(out, bytes, secret, why))
        return ctx.Own(kCodeWriteFile, "write --out", why);
    fields.str("out", out).num("bytes", static_cast<long long>(bytes.size()));
    return ctx.Ok(message, fields,
                  message + " written to " + out + " (" + std::to_string(bytes.size()) + " bytes)\n" + extraText);
}

// One row per --kind: which key type it needs and which token kinds and input sizes it accepts.
struct SignKind {
    const char* name;
    // Read together with both: when both is set, this flag is not checked against the token's key.
    bool sm2;         // needs an SM2 key (else RSA), unless both
    bool both;        // works on either key
    bool digest32;    // --in must hold a 32-byte digest
    bool secondKind;  // the second token kind can do it
};

// Names must stay unique: the lookup in sign keeps the last row whose name matches.
const SignKind kKinds[] = {
    {"seal", true, false, false, false},        // SM2 signature (DER r,s) over the data, hashed on the token
    {"digest", false, true, false, true},       // RSA: PKCS#7 over a SHA-256 digest; SM2: SM2 message over the bytes
    {"data", false, false, false, false},       // raw RSA PKCS#1 over SHA-256 of the data
    {"p7", false, false, false, true},          // RSA PKCS#7 with the content
    {"p7-detached", false, false, false, true}, // RSA PKCS#7 without it
    {"sm2-digest", true, false, true, false},   // SM2 message over an SM3 digest
};

// sign --kind K --in FILE --out FILE [--pin PIN]
int sign(Context& ctx)
{
    const std::string kindName = ctx.args().get("kind");
    const SignKind* kind = nullptr;
    for (const SignKind& k : kKinds)
        if (kindName == k.name)
            kind = &k;
    // An absent --kind and an unknown one get different messages, and both are usage errors.
    if (!kind)
        return ctx.Usage(kindName.empty() ? "needs --kind seal|digest|data|p7|p7-detached|sm2-digest"
                                          : "unknown --kind '" + kindName + "' (seal, digest, data, p7, p7-detached or sm2-digest)");
    std::string in;
    int rc = 0;
    // Short-circuits, so rc holds the first problem. --in is read before --out is checked, and
    // nothing is written yet.
    if (!readable(ctx, "in", in, rc) || !writable(ctx, "out", rc))
        return rc;
    if (in.empty())
        return ctx.Usage("--in " + ctx.args().get("in") + " is empty");
    // Only sm2-digest sets digest32; for example, a 33-byte --in is rejected with "not 33".
    if (kind->digest32 && in.size() != 32)
        return ctx.Usage("--kind " + kindName + " signs an SM3 digest: --in must hold its 32 bytes (openssl dgst "
                                                "-sm3 -binary FILE), not " + std::to_string(in.size()));
    // The PIN is read before the token is opened, so a bad --pin is a usage error that never
    // touches the token.
    Secret pin;
    std::string why = ReadPin(ctx.args(), "pin", "User PIN", pin);
    if (!why.empty())
        return ctx.Usage(why);

    TokenView token;
    // OpenToken and Login return a value of 0 or more when they have already reported and the run
    // must end with it. A negative value means go on.
    rc = OpenToken(ctx, "sign " + kindName, token, true);
    if (rc >= 0)
        return rc;
    // Token type "2" can only make the kinds whose secondKind flag is set: digest, p7 and
    // p7-detached.
    if (token.type == "2" && !kind->secondKind)
        return ctx.Own(kCodeNotSupported, "sign " + kindName,
                       "the second token kind does not make --kind " + kindName + " signatures (use digest, p7 or p7-detached)");
    // For example, --kind seal needs SM2, so on an RSA token it fails here with a hint listing the
    // RSA kinds.
    if (!kind->both && kind->sm2 != token.sm2)
        return ctx.Own(kCodeWrongKeyKind, "sign " + kindName,
                       "--kind " + kindName + " needs an " + (kind->sm2 ? "SM2" : "RSA") + " key; this token's certificate is " +
                           (token.sm2 ? "SM2 (use seal, digest or sm2-digest)" : "RSA (use data, p7, p7-detached or digest)"));
    // digest is the only kind with both set. On RSA it signs a SHA-256 digest and so needs exactly
    // 32 bytes; on SM2 any length is signed.
    if (kind->both && !token.sm2 && in.size() != 32)
        return ctx.Usage("--kind digest on an RSA token signs a SHA-256 digest: --in must hold its 32 bytes (openssl "
                         "dgst -sha256 -binary FILE), not " + std::to_string(in.size()));
    rc = Login(ctx, token, pin.value);
    if (rc >= 0)
        return rc;

    // Most signing calls take the input as Base64. The data kind takes the raw bytes and the PIN
    // instead.
    std::string sig, b = EncodeBase64(in);
    bool ok = false;
    if (kindName == "seal")
        ok = ZIRSignSeal(b, sig);
    else if (kindName == "digest")
        ok = ZIRSignDigest(b, sig);
    else if (kindName == "data")
        ok = ZIRSignData(in, pin.value, sig);
    else if (kindName == "sm2-digest")
        ok = ZIRSignSM2Digest(b, sig);
    else
        ok = ZIRSignP7(b, sig, kindName == "p7-detached" ? 1 : 0);
    if (!ok)
        return ctx.Library("sign " + kindName);

    // The library returns the signature as Base64, and the file gets the decoded DER or binary.
    const std::string der = DecodeBase64(sig);
    Json fields;
    std::string format, stamp;
    // Only RSA p7, p7-detached and digest produce PKCS#7, so only they are checked for a
    // time-stamp.
    const bool pkcs7 = !token.sm2 && (kindName == "p7" || kindName == "p7-detached" || kindName == "digest");
    if (pkcs7) {
        const bool stamped = hasTimeStamp(der);
        // ZIR_TIMESTAMP is only read here to explain a missing stamp: exactly "0" gives the
        // opt-out message, and any other value or no value blames the service.
        const char* off = std::getenv("ZIR_TIMESTAMP");
        format = "pkcs7";
        stamp = stamped ? "time-stamp: added (RFC 3161 token as unsigned attribute)"
                        : off && std::string(off) == "0"
                              ? "time-stamp: not added (ZIR_TIMESTAMP=0)"
                              : "time-stamp: not added (the time-stamp service gave no usable answer; see the log)";
        fields.str("format", format).boolean("timeStamp", stamped);
    } else {
        // Names the format in the JSON: seal gives an SM2 signature, data an RSA signature, and
        // the SM2 digest kinds an SM2 signed message.
        format = kindName == "seal" ? "sm2-signature" : kindName == "data" ? "rsa-signature" : "sm2-message";
        stamp = "time-stamp: none (" + std::string(kindName == "data" ? "a bare RSA signature" : "SM2 signatures") +
                " carry none)";
        fields.str("format", format).boolean("timeStamp", false);
    }
    // The signature is not secret, and the time-stamp line is appended to the text-mode output.
    return writeResult(ctx, der, false, "signature", fields, stamp + "\n");
}

// verify --sig FILE [--data FILE] [--digest FILE] [--kind p7|sm2-digest] [--cert-out FILE]
int verify(Context& ctx)
{
    // --kind only cross-checks the detected kind. With sm2-digest it also makes --data count as
    // the digest.
    const std::string kindOpt = ctx.args().get("kind");
    if (!kindOpt.empty() && kindOpt != "p7" && kindOpt != "sm2-digest")
        return ctx.Usage("unknown --kind '" + kindOpt + "' (p7 or sm2-digest; without --kind the signature tells)");
    std::string raw, sig, data, digest;
    int rc = 0;
    // Inputs are read in order: --sig, then --data and --digest when present, then --cert-out is
    // checked before any verification.
    if (!readable(ctx, "sig", raw, rc))
        return rc;
    if (ctx.args().has("data") && !readable(ctx, "data", data, rc))
        return rc;
    if (ctx.args().has("digest") && !readable(ctx, "digest", digest, rc))
        return rc;
    if (ctx.args().has("cert-out") && !writable(ctx, "cert-out", rc))
        return rc;
    const std::string sigPath = ctx.args().get("sig");
    // MessageDer fills sig from the PEM or DER in raw. When it fails, the input is reported as PEM
    // that cannot be read.
    if (!MessageDer(raw, sig))
        return ctx.Own(kCodeBadInput, "read --sig", sigPath + " holds PEM that cannot be read");
    const SignatureKind kind = KindOfSignature(sig);
    // A bare SM2 signature is refused with an openssl command to check it, since it names no
    // signer to report.
    if (kind == SignatureKind::BareSignature)
        return ctx.Own(kCodeBadInput, "read --sig",
                       sigPath + " is a bare SM2 signature (zirtool sign --kind seal), which names no signer: check it "
                                 "with openssl dgst -sm3 -verify PUBKEY -sigopt distid:1234567812345678 -signature " +
                           sigPath + " DATA");
    if (kind == SignatureKind::Unknown)
        return ctx.Own(kCodeBadInput, "read --sig", sigPath + " is neither a PKCS#7 nor an SM2 signed message (PEM or DER)");
    const bool isSm2 = kind == SignatureKind::Sm2Message;
    // For example, --kind p7 on an SM2 message is a usage error that names the kind the file
    // really is.
    if (!kindOpt.empty() && (kindOpt == "sm2-digest") != isSm2)
        return ctx.Usage(sigPath + " is " + (isSm2 ? "an SM2 signed message (--kind sm2-digest)" : "a PKCS#7 message (--kind p7)"));

    bool ok = false;
    std::string signer, certB64, english;
    bool stamped = false;
    if (!isSm2) {
        Pkcs7Ptr p7 = parsePkcs7(sig);
        if (!p7 || !PKCS7_type_is_signed(p7.get()))
            return ctx.Own(kCodeBadInput, "read --sig", sigPath + " is a PKCS#7 message but not signed data");
        const bool detached = PKCS7_get_detached(p7.get()) != 0;
        // A detached PKCS#7 has no content of its own, so it cannot be checked without --data.
        if (detached && !ctx.args().has("data"))
            return ctx.Usage("the signature is detached: give the signed file with --data FILE");
        // Signers are looked up in the message's own certificates. Only the first signer's subject
        // is shown, and the stack is freed without freeing the certificates it points to.
        if (STACK_OF(X509)* signers = PKCS7_get0_signers(p7.get(), nullptr, 0)) {
            if (sk_X509_num(signers) > 0)
                signer = subjectOf(sk_X509_value(signers, 0));
            sk_X509_free(signers);
        }
        stamped = hasTimeStamp(sig);
        // When --data is absent, the data string is empty and an empty Base64 is passed, so an
        // attached message is checked against its own content.
        ok = ZIRVerifySignData(EncodeBase64(data), EncodeBase64(sig), "");
        // Picks the English reported if the check fails. The attached case with --data also allows
        // that --data differs from the embedded content.
        english = detached || data.empty()
                      ? "the signature does not match the data: the data or the signature was altered"
                      : "the message carries its own content, and --data differs from it or the signature does not match";
    } else {
        // An SM2 message needs either the digest directly or the data to hash.
        if (digest.empty() && !ctx.args().has("data"))
            return ctx.Usage("give --data FILE (the signed file) or --digest FILE (its SM3 digest)");
        // With --kind sm2-digest, --data has always been the digest itself.
        if (digest.empty())
            digest = kindOpt == "sm2-digest" ? data : Sm3(data);
        // For example, --kind sm2-digest with a 20-byte --data reaches here and is rejected as a
        // usage error.
        if (digest.size() != 32)
            return ctx.Usage("an SM3 digest has 32 bytes; the one given has " + std::to_string(digest.size()));
        // On success, certB64 receives the signer's certificate as Base64; only this path fills
        // it.
        ok = ZIRVerifySM2Digest(EncodeBase64(digest), EncodeBase64(sig), certB64);
        // The subject is read only after a valid signature and a returned certificate.
        if (ok && !certB64.empty()) {
            const std::string der = DecodeBase64(certB64);
            const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
            X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
            signer = subjectOf(cert.get());
        }
        english = "the signature does not match the digest: the data or the signature was altered";
    }
    if (!ok) {
        // Reported as a failure with exit 1 and no library text. Text mode prints "zirtool:
        // signature NOT valid: <english> (code N)", and JSON adds "valid": false.
        Failure f;
        f.code = kCodeInvalidSignature;
        f.step = "verify";
        f.headline = "signature NOT valid";
        f.english = english;
        f.extra.boolean("valid", false);
        return ctx.Fail(f);
    }
    // certB64 is only set on the SM2 path, so for PKCS#7 --cert-out writes nothing.
    if (ctx.args().has("cert-out") && !certB64.empty()) {
        std::string why;
        if (!WriteOutput(ctx.args().get("cert-out"), DecodeBase64(certB64), false, why))
            return ctx.Own(kCodeWriteFile, "write --cert-out", why);
    }
    std::string text = "signature valid\n";
    if (!signer.empty())
        text += "signer: " + signer + "\n";
    // The time-stamp line appears only for PKCS#7; SM2 messages leave stamped false.
    if (!isSm2)
        text += std::string("time-stamp: ") + (stamped ? "present" : "none") + "\n";
    return ctx.Ok("signature valid",
                  Json().boolean("valid", true).str("format", isSm2 ? "sm2-message" : "pkcs7").str("signer", signer).boolean(
                      "timeStamp", stamped),
                  text);
}

// encrypt --cert FILE --in FILE --out FILE  (RSA to a certificate)
int encrypt(Context& ctx)
{
    std::string certBytes, in, der, why;
    int rc = 0;
    // The certificate and input are read and the output is checked before anything is parsed or
    // encrypted.
    if (!readable(ctx, "cert", certBytes, rc) || !readable(ctx, "in", in, rc) || !writable(ctx, "out", rc))
        return rc;
    // CertificateDer accepts PEM or DER and reports why in the path's terms when it cannot.
    if (!CertificateDer(certBytes, ctx.args().get("cert"), der, why))
        return ctx.Own(kCodeBadInput, "read --cert", why);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // The key belongs to the certificate (get0), so it needs no free of its own; a failed
    // certificate parse falls into the non-RSA message.
    EVP_PKEY* key = cert ? X509_get0_pubkey(cert.get()) : nullptr;
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        return ctx.Own(kCodeWrongKeyKind, "encrypt",
                       "encrypt works with RSA certificates; this one's key is not RSA (for SM2: openssl pkeyutl "
                       "-encrypt -certin -inkey CERT -in FILE -out FILE)");
    // PKCS#1 v1.5 padding takes 11 bytes of the block; for example, a 2048-bit key has 256 - 11 =
    // 245 bytes of room.
    const int room = EVP_PKEY_get_size(key) - 11;
    if (static_cast<long>(in.size()) > room)
        return ctx.Usage("--in has " + std::to_string(in.size()) + " bytes; at most " + std::to_string(room) +
                         " fit one block of this " + std::to_string(EVP_PKEY_get_bits(key)) + "-bit key");
    std::string out;
    // The library gets the certificate as Base64 DER and returns the ciphertext as Base64, which
    // is decoded for the file.
    if (!ZIREncDataPubKey(in, EncodeBase64(der), out))
        return ctx.Library("encrypt", "the library could not encrypt to this certificate");
    return writeResult(ctx, DecodeBase64(out), false, "ciphertext", Json());
}

// decrypt --in FILE --out FILE [--pin PIN] [--raw-sm2]
int decrypt(Context& ctx)
{
    std::string in;
    int rc = 0;
    if (!readable(ctx, "in", in, rc) || !writable(ctx, "out", rc))
        return rc;
    // An empty ciphertext is rejected before the PIN is read or the token is opened.
    if (in.empty())
        return ctx.Usage("--in " + ctx.args().get("in") + " is empty");
    Secret pin;
    std::string why = ReadPin(ctx.args(), "pin", "User PIN", pin);
    if (!why.empty())
        return ctx.Usage(why);
    TokenView token;
    rc = OpenToken(ctx, "decrypt", token, true);
    if (rc >= 0)
        return rc;
    const bool raw = ctx.args().flag("raw-sm2");
    // Checked before Login, so a raw request to an RSA token is reported without logging in.
    if (raw && !token.sm2)
        return ctx.Own(kCodeWrongKeyKind, "decrypt", "--raw-sm2 needs an SM2 token; this token's certificate is RSA");
    rc = Login(ctx, token, pin.value);
    if (rc >= 0)
        return rc;
    std::string c = EncodeBase64(in), out;
    // The hint names the ciphertext form the token expects: raw C1C3C2 with --raw-sm2, DER for
    // other SM2 tokens, and no form for RSA. It replaces the table's English in the library
    // failure.
    const std::string hint = std::string("the token could not decrypt it: is it encrypted to this token's encryption "
                                         "certificate (zirtool cert-export --enc)") +
                             (token.sm2 ? (raw ? ", as raw C1C3C2 SM2 ciphertext?" : ", as DER SM2 ciphertext "
                                                                                     "(openssl pkeyutl -encrypt)?")
                                        : "?");
    // Only the raw SM2 call's output is Base64-decoded before writing. The ZIRDecDataPriKey output
    // is written as it comes back.
    if (raw) {
        if (!ZIREccDeCrypt(c, out))
            return ctx.Library("decrypt", hint);
        out = DecodeBase64(out);
    } else if (!ZIRDecDataPriKey(c, out)) {
        return ctx.Library("decrypt", hint);
    }
    // The plaintext is written as secret and then wiped. The result is kept so the wipe happens
    // before returning.
    const int result = writeResult(ctx, out, true, "plaintext", Json());
    WipeText(out);
    return result;
}

// The commands register when this file's statics are initialised. && stops at the first Register
// that returns false, so the later commands in the chain are not registered.
const bool registered =
    Register({"sign",
              "--kind KIND --in FILE --out FILE [--pin PIN]",
              "sign a file with the current token (the signature is written as DER/binary)",
              "Kinds, by the token's key (the certificate is read first to tell):\n"
              "  SM2:  seal        SM2 signature (DER r,s) over the data, SM3 with the Z value of\n"
              "                    the id 1234567812345678, made on the token\n"
              "        digest      SM2 signed message (GM/T 0010) over the bytes of --in\n"
              "        sm2-digest  SM2 signed message over an SM3 digest (--in: 32 bytes)\n"
              "  RSA:  p7          PKCS#7 signed data with the content and, when the time-stamp\n"
              "                    service answers, an RFC 3161 time-stamp\n"
              "        p7-detached the same without the content\n"
              "        digest      detached PKCS#7 over a SHA-256 digest (--in: 32 bytes)\n"
              "        data        raw RSA PKCS#1 v1.5 signature over SHA-256 of the data\n"
              "zirtool says whether a time-stamp was added. Check an SM2 seal signature with\n"
              "openssl dgst -sm3 -verify PUB -sigopt distid:1234567812345678 -signature SIG FILE.",
              {{"kind", "KIND", "seal, digest, sm2-digest (SM2); p7, p7-detached, digest, data (RSA)"},
               {"in", "FILE", "what to sign"},
               {"out", "FILE", "where to write the signature"},
               {"pin", "PIN", kPinHelp}},
              sign}) &&
    Register({"verify",
              "--sig FILE [--data FILE | --digest FILE] [--kind p7|sm2-digest] [--cert-out FILE]",
              "verify a PKCS#7 signature or an SM2 signed message (PEM or DER); no token needed",
              "The kind is read from the signature. A PKCS#7 message without its content needs\n"
              "--data. An SM2 message is checked against --digest (its 32-byte SM3 digest) or\n"
              "--data (zirtool computes the digest); with --kind sm2-digest, --data is the digest\n"
              "itself. --cert-out writes the SM2 signer's certificate (DER). The certificate is\n"
              "not checked against any trust list here (zirtool status does that).",
              {{"sig", "FILE", "the signature, PEM or DER"},
               {"data", "FILE", "the signed data"},
               {"digest", "FILE", "the SM3 digest an SM2 message was made over"},
               {"kind", "KIND", "p7 or sm2-digest (optional: the signature tells)"},
               {"cert-out", "FILE", "write the signer's certificate (SM2 messages)"}},
              verify}) &&
    Register({"encrypt",
              "--cert FILE --in FILE --out FILE",
              "RSA-encrypt a file (one block, PKCS#1 v1.5) to a certificate, PEM or DER; no token needed",
              "",
              {{"cert", "FILE", "the recipient's RSA certificate, PEM or DER"},
               {"in", "FILE", "what to encrypt (at most the key size - 11 bytes)"},
               {"out", "FILE", "where to write the ciphertext"}},
              encrypt}) &&
    Register({"decrypt",
              "--in FILE --out FILE [--pin PIN] [--raw-sm2]",
              "decrypt a file with the current token's encryption key",
              "RSA tokens: PKCS#1 v1.5 ciphertext. SM2 tokens: DER SM2 ciphertext (what openssl\n"
              "pkeyutl -encrypt writes), or with --raw-sm2 the raw C1C3C2 form. The plaintext\n"
              "file is readable by its owner only.",
              {{"in", "FILE", "the ciphertext"},
               {"out", "FILE", "where to write the plaintext"},
               {"pin", "PIN", kPinHelp},
               {"raw-sm2", "", "the ciphertext is raw C1C3C2 SM2, not DER"}},
              decrypt});

} // namespace
} // namespace zirtool
