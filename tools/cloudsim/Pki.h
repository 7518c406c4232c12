// The simulator's certification authority: the RSA root (ca.pem) that signs
// the TLS, time-stamp and issued RSA certificates and answers OCSP for them,
// and an SM2 intermediate (ca-sm2.pem, issued by the root) that signs the SM2
// certificates, and a delegated OCSP responder of the root. All key material
// is made on the first start and reused later.
//
// Thread use: init() runs on the main thread before any server thread starts;
// afterwards the object is read-only, except setPkiBase() which also runs
// before serving. OpenSSL objects held here are only read by the handlers.
#pragma once

#include "Ossl.h"

#include <string>
#include <vector>

namespace cloudsim {

enum class Usage { Signing, Encryption, Tls, TimeStamping, SubCa, OcspSigning };
enum class KeyKind { Rsa, Sm2, P256 };

struct Ca {
    X509Ptr cert;
    PkeyPtr key;
    bool sm2 = false;
    std::string crlName;  // file name served under /crl/
};

class Pki {
public:
    bool init(const std::string& dir, const std::vector<std::string>& hosts, std::string& err);

    // Base "http://host:port" written into issued certificates (OCSP and CRL).
    void setPkiBase(const std::string& base) { pkiBase_ = base; }

    const Ca& root() const { return root_; }
    const Ca& sm2Ca() const { return sm2_; }
    const Ca& caFor(bool sm2) const { return sm2 ? sm2_ : root_; }
    // The CA whose certificate is the issuer of cert, or nullptr.
    const Ca* issuerOf(X509* cert) const;

    X509* tlsCert() const { return tlsCert_.get(); }
    EVP_PKEY* tlsKey() const { return tlsKey_.get(); }
    X509* tsaCert() const { return tsaCert_.get(); }
    EVP_PKEY* tsaKey() const { return tsaKey_.get(); }
    // Delegated OCSP responder of the root (extendedKeyUsage OCSPSigning).
    X509* ocspCert() const { return ocspCert_.get(); }
    EVP_PKEY* ocspKey() const { return ocspKey_.get(); }
    // Signer of the simulated phone in the mobile signing flow.
    X509* mobileCert() const { return mobileCert_.get(); }
    EVP_PKEY* mobileKey() const { return mobileKey_.get(); }
    const std::string& dir() const { return dir_; }

    // Issues a certificate for subject/publicKey from the CA that matches the
    // key kind. Empty on failure (err says why).
    X509Ptr issue(X509_NAME* subject, EVP_PKEY* publicKey, Usage usage, int days,
                  std::string& err) const;

    static PkeyPtr newKey(KeyKind kind);
    // Signs with SHA-256, or SM3 with the default SM2 id for an SM2 key.
    static bool signCert(X509* cert, EVP_PKEY* key);
    static bool signCrl(X509_CRL* crl, EVP_PKEY* key);
    static bool signOcsp(OCSP_BASICRESP* resp, X509* signer, EVP_PKEY* key);
    // Verifies cert's signature with issuerKey (SM2 with the default id).
    static bool verifyCert(X509* cert, EVP_PKEY* issuerKey);

private:
    X509Ptr makeCert(X509_NAME* subject, EVP_PKEY* publicKey, Usage usage, int days,
                     const Ca* issuer, EVP_PKEY* signKey, const std::vector<std::string>& hosts,
                     std::string& err) const;
    bool loadOrMake(const std::string& stem, Usage usage, const Ca* issuer, KeyKind kind,
                    const std::vector<std::string>& hosts, X509Ptr& cert, PkeyPtr& key,
                    std::string& err);

    std::string dir_;
    std::string pkiBase_;
    Ca root_;
    Ca sm2_;
    X509Ptr tlsCert_;
    PkeyPtr tlsKey_;
    X509Ptr tsaCert_;
    PkeyPtr tsaKey_;
    X509Ptr mobileCert_;
    PkeyPtr mobileKey_;
    X509Ptr ocspCert_;
    PkeyPtr ocspKey_;
};

}  // namespace cloudsim
