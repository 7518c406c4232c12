// Feeds arbitrary bytes to the time-stamp response parser, both the plain
// token extraction and the checked path (against a fixed request and a small
// trust file made at start-up, so the verifier's parsing is reached too).
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "net/TimeStamp.h"
#include "core/OsslPtr.h"
#include "core/Settings.h"

namespace {

ByteArray g_request;
std::string g_trustFile;

void RemoveTrustFile()
{
    if (!g_trustFile.empty())
        unlink(g_trustFile.c_str());
}

// A self-signed certificate as the only trust anchor.
bool WriteTrustFile(const std::string& path)
{
    EvpPkeyPtr key(EVP_EC_gen("prime256v1"));
    X509Ptr cert(X509_new());
    if (!key || !cert)
        return false;
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("fuzz-anchor"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    X509_set_pubkey(cert.get(), key.get());
    if (!X509_sign(cert.get(), key.get(), EVP_sha256()))
        return false;
    BioPtr out(BIO_new_file(path.c_str(), "w"));
    return out && PEM_write_bio_X509(out.get(), cert.get());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_trustFile = "/tmp/zir-fuzz-tsa-anchor-" + std::to_string(getpid()) + ".pem";
    if (WriteTrustFile(g_trustFile)) {
        setenv("ZIR_TSA_TRUST_FILE", g_trustFile.c_str(), 1);
        std::atexit(RemoveTrustFile);
    }
    setenv("ZIR_USB_LISTENER", "0", 1);
    setenv("ZIR_LOG_LEVEL", "OFF", 1);
    Settings::Reload();
    TimeStamp::CreateTSAQuery(ByteArray(std::string("fuzz content")), g_request);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteArray response(data, static_cast<unsigned long>(size));
    ByteArray token;
    TimeStamp::GetTSFromResp(response, token);
    TimeStamp::GetTSFromResp(response, g_request, token);
    return 0;
}
