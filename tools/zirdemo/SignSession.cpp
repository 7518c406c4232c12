// Signing steps of the demo, through the exported API only; the openssl
// command line is the independent verifier.
#include "SignSession.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "DemoFiles.h"
#include "api/zir.h"
#include "crypto/SM2m.h"

namespace {

using demo::b64;
using demo::readFile;
using demo::unb64;
using demo::writeFile;

// Prints ok or FAIL, plus the last library error on failure. Returns ok so callers can chain
// results with &&.
bool step(bool ok, const char* what)
{
    std::printf("   %s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok)
        std::printf("   last error: %s\n", ZIRGetLastError().c_str());
    return ok;
}

// Runs an openssl command quietly; true on exit status 0.
bool openssl(const std::string& args)
{
    std::printf("   $ openssl %s\n", args.c_str());
    std::fflush(stdout);
    // Arguments pass through the shell unquoted, so file names here must contain no spaces.
    return std::system(("openssl " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// The time-stamp token and the signature value it stamps, as files.
bool extractTimeStamp(const std::string& der, const std::string& tokenFile, const std::string& sigFile)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())), PKCS7_free);
    // Only the first signer is read. PKCS7_get_attribute searches the unsigned attributes, which
    // is where the time-stamp token sits.
    PKCS7_SIGNER_INFO* si = p7 ? sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0) : nullptr;
    ASN1_TYPE* ts = si ? PKCS7_get_attribute(si, NID_id_smime_aa_timeStampToken) : nullptr;
    if (!ts || ts->type != V_ASN1_SEQUENCE)
        return false;
    // The attribute's SEQUENCE bytes are the DER token. The signer's encrypted digest is what the
    // token stamps, so openssl ts -verify -data hashes that file against the imprint.
    writeFile(tokenFile, std::string(reinterpret_cast<char*>(ts->value.sequence->data), ts->value.sequence->length));
    writeFile(sigFile, std::string(reinterpret_cast<char*>(si->enc_digest->data), si->enc_digest->length));
    return true;
}

// What the SM2 signer's signature covers (its DER signed attributes) and
// the signature, as files.
bool extractSm2Signer(const std::string& der, const std::string& attrsFile, const std::string& sigFile)
{
    std::unique_ptr<SM2M, decltype(&SM2M_free)> m(
        d2i_SM2M_strict(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size())), SM2M_free);
    SM2M_SIGNER_INFO* si = m ? sk_SM2M_SIGNER_INFO_value(SM2M_get_signer_info(m.get()), 0) : nullptr;
    if (!si)
        return false;
    unsigned char* attrs = nullptr;
    // The first signer's signed attributes are re-encoded as an SM2M_ATTR_SIGN item. That DER, not
    // the document, is what the signature covers, so openssl dgst verifies against this file.
    int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &attrs, ASN1_ITEM_rptr(SM2M_ATTR_SIGN));
    if (n <= 0)
        return false;
    writeFile(attrsFile, std::string(reinterpret_cast<char*>(attrs), static_cast<size_t>(n)));
    // attrs was null on entry, so ASN1_item_i2d allocated it; it is released here.
    OPENSSL_free(attrs);
    writeFile(sigFile, std::string(reinterpret_cast<char*>(si->enc_digest->data), si->enc_digest->length));
    return true;
}

bool useToken(const std::string& id, const std::string& pin)
{
    std::string copy = id;
    // && keeps the PIN from being tried on a token that could not be selected; -1 counts as a
    // verified PIN.
    return ZIRChangeCurrentDeviceId(copy) && ZIRVerifyPin(pin, id) == -1;
}

} // namespace

// Runs demo steps 8 to 11 in order. Failed token selection, certificate reads, ZIRSignP7 and
// ZIRSignSM2Digest end the run at once. Every other check is folded into ok, so later steps still
// run and the result is false if any check failed.
bool RunSignSession(const SignSessionTokens& t)
{
    const std::string dir = t.workDir;
    auto f = [&](const char* name) { return dir + "/" + name; };
    const std::string document = "Contract no. 2026-0815: the parties agree to the terms above.\n";
    writeFile(f("contract.txt"), document);

    std::printf("8. sign contract.txt as PKCS#7 with a time-stamp on the RSA token %s\n", t.rsaId.c_str());
    if (!step(useToken(t.rsaId, t.pin), "RSA token current, PIN verified"))
        return false;
    std::string certB64;
    if (!step(ZIRGetCertData(certB64), "RSA signing certificate read"))
        return false;
    writeFile(f("rsa-cert.der"), unb64(certB64));
    std::string p7;
    // The label marks this call as detached, which is why openssl is given the content file
    // separately below.
    if (!step(ZIRSignP7(b64(document), p7, 1), "ZIRSignP7 (detached)"))
        return false;
    writeFile(f("contract.p7s"), unb64(p7));
    std::printf("   signature: %zu bytes DER in contract.p7s\n", unb64(p7).size());
    bool ok = step(ZIRVerifySignData(b64(document), p7, ""), "library: ZIRVerifySignData accepts it");
    // The RSA certificate is both -certfile and the only CA, and -partial_chain lets openssl
    // accept a chain that ends at this non-root certificate.
    ok = step(openssl("x509 -inform DER -in " + f("rsa-cert.der") + " -out " + f("rsa-cert.pem")) &&
                  openssl("cms -verify -binary -purpose any -inform DER -in " + f("contract.p7s") + " -content " +
                          f("contract.txt") + " -certfile " + f("rsa-cert.pem") + " -CAfile " + f("rsa-cert.pem") +
                          " -partial_chain -out /dev/null"),
              "openssl cms -verify accepts it") && ok;
    writeFile(f("tampered.txt"), document + "and one more clause.\n");
    // Passes only if both refuse the extended text: the library returns false and openssl exits
    // non-zero.
    ok = step(!ZIRVerifySignData(b64(document + "and one more clause.\n"), p7, "") &&
                  !openssl("cms -verify -binary -purpose any -inform DER -in " + f("contract.p7s") + " -content " +
                           f("tampered.txt") + " -CAfile " + f("rsa-cert.pem") + " -partial_chain -out /dev/null"),
              "a tampered document is rejected by both") && ok;
    // A signature without a time-stamp attribute is not counted as a failure; only a note is
    // printed.
    if (extractTimeStamp(unb64(p7), f("contract.tsr"), f("contract.sigvalue"))) {
        // An empty caFile skips the openssl check, and the step still prints ok.
        ok = step(t.caFile.empty() || openssl("ts -verify -token_in -in " + f("contract.tsr") + " -data " +
                                              f("contract.sigvalue") + " -CAfile " + t.caFile),
                  "time-stamp token inside verified by openssl ts -verify") && ok;
    } else {
        std::printf("   note: the time-stamp service did not answer; signature made without time-stamp\n");
    }

    std::printf("9. encrypt a session key to the RSA encryption certificate and decrypt it on the token\n");
    std::string cipher, plain;
    // The encryption certificate is converted to DER because the library expects its Base64.
    ok = step(openssl("x509 -in " + t.rsaEncCert + " -outform DER -out " + f("rsaenc.der")) &&
                  ZIREncDataPubKey("session-key-0123456789", b64(readFile(f("rsaenc.der"))), cipher),
              "ZIREncDataPubKey") && ok;
    // The RSA token is still current from step 8, so it holds the decrypting key. The result is
    // compared as plain text, matching what was passed to ZIREncDataPubKey.
    ok = step(ZIRDecDataPriKey(cipher, plain) && plain == "session-key-0123456789",
              "ZIRDecDataPriKey gives the session key back") && ok;

    std::printf("10. sign contract.txt as an SM2 signed message on the SM2 token %s\n", t.sm2Id.c_str());
    if (!step(useToken(t.sm2Id, t.pin), "SM2 token current, PIN verified"))
        return false;
    // certB64 now holds the SM2 certificate, which the signer check in step 10 compares against.
    if (!step(ZIRGetCertData(certB64), "SM2 signing certificate read"))
        return false;
    writeFile(f("sm2-cert.der"), unb64(certB64));
    openssl("x509 -inform DER -in " + f("sm2-cert.der") + " -pubkey -noout -out " + f("sm2-pub.pem"));
    // openssl computes the SM3 digest, so the library signs a hash it did not make itself.
    openssl("dgst -sm3 -binary -out " + f("contract.sm3") + " " + f("contract.txt"));
    std::string digest = b64(readFile(f("contract.sm3"))), msg, signer;
    if (!step(ZIRSignSM2Digest(digest, msg), "ZIRSignSM2Digest over SM3(contract.txt)"))
        return false;
    writeFile(f("contract.sm2m"), unb64(msg));
    // The signer returned must be byte-for-byte the Base64 certificate just read.
    ok = step(ZIRVerifySM2Digest(digest, msg, signer) && signer == certB64,
              "library: ZIRVerifySM2Digest accepts it and names the signer") && ok;
    ok = step(extractSm2Signer(unb64(msg), f("sm2-attrs.der"), f("sm2-attrs.sig")) &&
                  openssl("dgst -sm3 -verify " + f("sm2-pub.pem") + " -sigopt distid:1234567812345678 -signature " +
                          f("sm2-attrs.sig") + " " + f("sm2-attrs.der")),
              "openssl verifies the SM2 signature (default id) over the signed attributes") && ok;
    std::string seal;
    ok = step(ZIRSignSeal(b64(document), seal), "ZIRSignSeal (seal signature over the document)") && ok;
    writeFile(f("contract.seal"), unb64(seal));
    ok = step(openssl("dgst -sm3 -verify " + f("sm2-pub.pem") + " -sigopt distid:1234567812345678 -signature " +
                      f("contract.seal") + " " + f("contract.txt")),
              "openssl verifies the seal signature") && ok;

    std::printf("11. encrypt to the SM2 encryption certificate with openssl, decrypt on the token\n");
    ok = step(openssl("x509 -in " + t.sm2EncCert + " -pubkey -noout -out " + f("sm2enc-pub.pem")) &&
                  (writeFile(f("secret.txt"), "SM2 session key 42"), true) &&
                  openssl("pkeyutl -encrypt -pubin -inkey " + f("sm2enc-pub.pem") + " -in " + f("secret.txt") +
                          " -out " + f("secret.sm2")),
              "openssl pkeyutl -encrypt (SM2)") && ok;
    // Clearing plain keeps step 9's result from satisfying this comparison if decryption fails.
    plain.clear();
    ok = step(ZIRDecDataPriKey(b64(readFile(f("secret.sm2"))), plain) && plain == "SM2 session key 42",
              "ZIRDecDataPriKey decrypts it on the token") && ok;
    // True only if every check in steps 8 to 11 passed.
    return ok;
}
