// Test setup for signing against the software token: a store with an RSA and
// an SM2 token (each with an encryption key pair), their certificates as PEM
// files, and SkfUKey objects over the software SKF library registered with
// the token registry as the USB listener would.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "core/LastError.h"
#include "core/Settings.h"
#include "device/SkfUKey.h"
#include "device/UKeyManager.h"
#include "support/TempDir.h"

namespace signingtest {

struct SoftTokens {
    TempDir dir;
    std::string error;
    std::shared_ptr<SkfUKey> rsa, sm2;

    std::string file(const std::string& n) const { return dir.file(n); }

    bool make()
    {
        setenv("ZIR_SOFTSKF_DIR", dir.file("store").c_str(), 1);
        setenv("ZIR_SETTLE_MS", "0", 1);
        Settings::Reload();
        const std::string cli = std::string(SOFTSKF_CLI) + " ";
        // An RSA CA issues the RSA token's certificates, so `openssl cms
        // -verify` can check the chain to a root of the test's own.
        std::string out;
        if (RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=SignTest-CA -days 2 -keyout " +
                           file("ca.key") + " -out " + file("ca.pem"), &out) != 0)
            return fail("CA: " + out);
        if (RunCommand(cli + "make-test-token --serial RSA001 --type rsa --with-enc --ca-key " + file("ca.key") +
                           " --ca-cert " + file("ca.pem") + " --cert-out " + file("rsa.pem") + " --enc-cert-out " +
                           file("rsaenc.pem"), &out) != 0)
            return fail("rsa token: " + out);
        if (RunCommand(cli + "make-test-token --serial SM2001 --type sm2 --with-enc --cert-out " + file("sm2.pem") +
                           " --enc-cert-out " + file("sm2enc.pem"), &out) != 0)
            return fail("sm2 token: " + out);
        rsa = open("RSA001");
        sm2 = open("SM2001");
        if (!rsa || !sm2)
            return false;
        return true;
    }

    // Makes `token` the current one with its PIN verified.
    static void use(const std::shared_ptr<SkfUKey>& token)
    {
        UKeyManager::getInstance()->RemoveAll();
        UKeyManager::getInstance()->AddUKey(token);
        std::string pin = "36925814";
        int retries = -1;
        token->VerifyPin(pin, retries);
    }

private:
    std::shared_ptr<SkfUKey> open(const std::string& serial)
    {
        auto t = std::make_shared<SkfUKey>("softskf", [serial](const std::string& s) { return s != serial; },
                                           SOFTSKF_LIBRARY);
        if (!t->IsInit() || !t->GetCertData().ok()) {
            fail("token " + serial + " did not open: " + g_USBLastError.get());
            return nullptr;
        }
        return t;
    }
    bool fail(const std::string& what)
    {
        error = what;
        return false;
    }
};

} // namespace signingtest
