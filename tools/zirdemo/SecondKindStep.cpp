// The second-kind step of the demo, through the exported API only; the
// openssl command line is the independent verifier.
#include "SecondKindStep.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "DemoFiles.h"
#include "api/zir.h"

namespace {

using demo::b64;
using demo::unb64;
using demo::writeFile;

// Path of the fake device. S6 uses it to send the remove uevent and to delete the device, so it
// must match the P: line of kDevice.
const char kSysfs[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-5";
// umockdev record of the device: P is its sysfs path, N the device node, E lines udev properties,
// A lines sysfs attributes, and H a binary attribute given as hex.
const char kDevice[] =
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-5\n"
    "N: bus/usb/001/006\n"
    "E: DEVNAME=/dev/bus/usb/001/006\n"
    "E: DEVTYPE=usb_device\n"
    "E: SUBSYSTEM=usb\n"
    "E: BUSNUM=001\n"
    "E: DEVNUM=006\n"
    "A: busnum=1\n"
    "A: devnum=6\n"
    "A: bConfigurationValue=1\n"
    "H: descriptors=1201000200000040a81e02c10001000000010902120001010080320904000000ff000000\n";
const char kPin[] = "13572468";

// Prints the failed step with the library's last error and returns false, so a step can end with
// return fail(...).
bool fail(const char* what)
{
    std::printf("FAILED: %s (last error: %s)\n", what, ZIRGetLastError().c_str());
    return false;
}

// Echoes the command, then runs it through the shell with all output discarded. Returns true only
// on exit status 0. Callers single-quote paths, so a path with spaces stays one word.
bool run(const std::string& command)
{
    std::printf("   $ %s\n", command.c_str());
    std::fflush(stdout);
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A person-data extension of the certificate: its UTF8String text, or "-".
std::string extensionText(const std::string& der, const char* oid)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> obj(OBJ_txt2obj(oid, 1), ASN1_OBJECT_free);
    // -1 starts the search at the first extension, so only the first match is read. A certificate
    // or OID that fails to parse also yields "-".
    int index = cert && obj ? X509_get_ext_by_OBJ(cert.get(), obj.get(), -1) : -1;
    if (index < 0)
        return "-";
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(cert.get(), index));
    const unsigned char* q = ASN1_STRING_get0_data(value);
    // The extension value is itself DER. Only a UTF8String decodes here; any other type gives "-".
    std::unique_ptr<ASN1_UTF8STRING, decltype(&ASN1_UTF8STRING_free)> text(
        d2i_ASN1_UTF8STRING(nullptr, &q, ASN1_STRING_length(value)), ASN1_UTF8STRING_free);
    if (!text)
        return "-";
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text.get())),
                       static_cast<size_t>(ASN1_STRING_length(text.get())));
}

} // namespace

// The steps depend on each other in order. The token made in S1 in d.store is the one the library
// finds when the fake device arrives in S2. S6 expects the departure event for the id reported on
// arrival. The function stops at the first failure.
bool RunSecondKindStep(const SecondKindDemo& d)
{
    const std::string pem = d.workDir + "/second-kind.pem";
    std::printf("S1. create a software second-kind token (RSA) with person data in its certificate\n");
    if (!run("'" + d.cli + "' make-test-token --type rsa --pin " + kPin +
             " --cn 'Demo Company Seal' --person-code 'LP-0001' --org-code 91310000DEMO0001X --cert-out '" + pem +
             "' --dir '" + d.store + "'"))
        return fail("softshe make-test-token");

    std::printf("S2. plug the fake USB device 1ea8:c102 at port 1-5, beside the SKF token\n");
    GError* error = nullptr;
    // Adding the device should make the library report a status event. nextEvent waits for it;
    // status 1 counts as arrival here and 0 as departure in S6.
    if (!umockdev_testbed_add_from_string(d.testbed, kDevice, &error))
        return fail("umockdev could not add the second-kind device");
    std::pair<int, std::string> event;
    if (!d.nextEvent(event) || event.first != 1)
        return fail("no arrival callback for the second-kind token");
    std::string id = event.second, type;
    std::printf("   callback: (%d, %s); tokens present:", event.first, id.c_str());
    for (const auto& each : ZIRGetDeviceIds())
        std::printf(" %s", each.c_str());
    std::printf("\n");
    // Selecting the token makes the following certificate, PIN and signing calls act on it.
    if (!ZIRChangeCurrentDeviceId(id) || !ZIRGetUkeyType(type))
        return fail("select the second-kind token");
    std::printf("   current token: %s, type %s, library %s\n", id.c_str(), type.c_str(), ZIRLibName().c_str());

    std::string cert;
    if (!ZIRGetCertData(cert))
        return fail("certificate read");
    // The certificate arrives as Base64; its DER is decoded here only to read the extensions
    // locally.
    const std::string der = unb64(cert);
    std::printf("S3. certificate: subject %s, organisation %s, serial %s, algorithm %s\n",
                ZIRGetCertDetail(cert, 17).c_str(), ZIRGetCertDetail(cert, 14).c_str(),
                ZIRGetCertDetail(cert, 2).c_str(), ZIRGetCertDetail(cert, 3).c_str());
    std::printf("   person data: 1.2.156.112570.11.210 = %s, 1.2.156.10260.4.1.2 = %s\n",
                extensionText(der, "1.2.156.112570.11.210").c_str(), extensionText(der, "1.2.156.10260.4.1.2").c_str());

    std::printf("S4. verify the PIN and sign the SHA-256 digest of a file (detached PKCS#7)\n");
    // -1 from ZIRVerifyPin is taken as success; any other value fails the step.
    if (ZIRVerifyPin(kPin, id) != -1)
        return fail("PIN verification");
    const std::string content = "contract signed with the second-kind token\n";
    const std::string contentFile = d.workDir + "/second-kind.txt", p7File = d.workDir + "/second-kind.p7";
    writeFile(contentFile, content);
    // The library receives only the Base64 SHA-256 digest, never the content. openssl is then
    // given the content file separately, which is why the signature is detached.
    unsigned char md[32];
    unsigned int n = 0;
    EVP_Digest(content.data(), content.size(), md, &n, EVP_sha256(), nullptr);
    std::string digest = b64(std::string(reinterpret_cast<char*>(md), n)), signature;
    if (!ZIRSignDigest(digest, signature))
        return fail("ZIRSignDigest");
    writeFile(p7File, unb64(signature));
    // The certificate made in S1 is the only trust anchor. -purpose any turns off purpose checks,
    // and -binary keeps openssl from converting the content's line endings.
    if (!run("openssl cms -verify -binary -purpose any -inform DER -in '" + p7File + "' -content '" + contentFile +
             "' -CAfile '" + pem + "' -out /dev/null"))
        return fail("openssl cms -verify of the second-kind signature");
    std::printf("   ok   openssl accepts the signature\n");

    std::printf("S5. a seal signature (SM2 with the token's format) is refused by this kind\n");
    std::string seal;
    // Here a true result fails the step, because this kind must refuse seal signatures.
    if (ZIRSignSeal(b64("seal data"), seal))
        return fail("ZIRSignSeal should have been refused");
    std::printf("   ZIRSignSeal: false, last error \"%s\"\n", ZIRGetLastError().c_str());

    std::printf("S6. unplug the second-kind token\n");
    // The remove uevent is sent before the device leaves the testbed. The departure event must
    // name the same id as the arrival.
    umockdev_testbed_uevent(d.testbed, kSysfs, "remove");
    umockdev_testbed_remove_device(d.testbed, kSysfs);
    if (!d.nextEvent(event) || event.first != 0 || event.second != id)
        return fail("no departure callback for the second-kind token");
    std::printf("   callback: (%d, %s)\n", event.first, event.second.c_str());
    return true;
}
