// Software SKF tokens for tests: a store folder administered with the
// `softskf` CLI, and the environment that points the library under test at
// libsoftskf (ZIR_SKF_LIBRARY, ZIR_SOFTSKF_DIR, a short ZIR_SETTLE_MS, a log
// file in the store folder) followed by Settings::Reload().
//
// The test's CMakeLists passes the two paths as compile definitions:
//   ZIR_TEST_SOFTSKF_LIB="$<TARGET_FILE:softskf>"
//   ZIR_TEST_SOFTSKF_CLI="$<TARGET_FILE:softskf_cli>"
#pragma once

#include <cstdlib>
#include <string>

#include "core/Settings.h"
#include "tests/support/TempDir.h"

namespace testsupport {

class SoftTokenStore {
public:
    static constexpr const char* kUserPin = "36925814";   // the CLI's default user PIN
    static constexpr const char* kAdminPin = "47104710";  // and administrator PIN

    SoftTokenStore() = default;

    const std::string& dir() const { return m_dir.path(); }
    static std::string Library() { return ZIR_TEST_SOFTSKF_LIB; }
    static std::string Cli() { return ZIR_TEST_SOFTSKF_CLI; }

    // Runs `softskf ARGS --dir STORE`: its exit status; output (standard
    // output and error) into *output when given.
    int Run(const std::string& args, std::string* output = nullptr) const
    {
        return RunCommand("'" + Cli() + "' " + args + " --dir '" + dir() + "'", output);
    }
    // A plugged device with one application and no containers.
    bool Init(const std::string& serial) const { return Run("init --serial " + serial)== 0; }
    // A plugged device with an SM2 (or "rsa") key pair and a self-signed
    // signing certificate; certOut (optional) receives the certificate PEM.
    bool MakeTestToken(const std::string& serial, const std::string& type = "sm2",
                       const std::string& certOut = "") const
    {
        std::string args = "make-test-token --serial " + serial + " --type " + type;
        if (!certOut.empty())
            args += " --cert-out '" + certOut + "'";
        return Run(args)== 0;
    }
    bool Plug(const std::string& serial) const { return Run("plug --serial " + serial)== 0; }
    bool Unplug(const std::string& serial) const { return Run("unplug --serial " + serial)== 0; }
    bool Delete(const std::string& serial) const { return Run("delete --serial " + serial)== 0; }

    // Points the library under test at this store and libsoftskf, with the
    // given settle delay, and re-reads the settings.
    void UseForLibrary(int settleMs, const std::string& skfLibrary = Library()) const
    {
        setenv("ZIR_SOFTSKF_DIR", dir().c_str(), 1);
        setenv("ZIR_SKF_LIBRARY", skfLibrary.c_str(), 1);
        setenv("ZIR_SETTLE_MS", std::to_string(settleMs).c_str(), 1);
        if (!std::getenv("ZIR_LOG_FILE"))
            setenv("ZIR_LOG_FILE", m_dir.file("ZIRUKeyDriver.log").c_str(), 1);
        Settings::Reload();
    }

private:
    TempDir m_dir;
};

} // namespace testsupport
