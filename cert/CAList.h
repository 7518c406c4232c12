// CAList: the process-wide index of CA certificates by subject common name,
// used to append the issuing CAs after a signer's certificate. Holds the two
// built-in certificates plus any PEM certificates found in the folder named by
// ZIR_TRUSTED_CA_DIR; a certificate from that folder takes precedence over a
// built-in one with the same common name.
//
// Threads: the instance is built once under the function-local static guard
// and only read afterwards, so any thread may look up without a lock.
#pragma once

#include <map>
#include <memory>
#include <string>

class CertInfo;

class CAList {
public:
    static CAList* getInstance();

    // Builds a list from the built-in certificates and the PEM files of
    // trustedDir (empty: built-ins only). getInstance() uses the setting.
    explicit CAList(const std::string& trustedDir);
    CAList(const CAList&) = delete;
    CAList& operator=(const CAList&) = delete;
    virtual ~CAList();

    // The certificate whose subject common name equals name exactly (same
    // length, same bytes); null when there is none. Owned by the list.
    CertInfo* GetCACertInfoByName(const std::string& name) const;

    // Number of certificates indexed (tests, diagnostics).
    size_t size() const { return m_certs.size(); }

private:
    void LoadTrustedDir(const std::string& dir);
    void LoadBuiltins();

    std::map<std::string, std::unique_ptr<CertInfo>> m_certs;
};
