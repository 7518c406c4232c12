#include "cert/SignerChain.h"

#include <set>
#include <string>

#include "cert/CAList.h"
#include "cert/CertInfo.h"

// Walks up by issuer CN; seen starts with the signer's CN, so revisiting any name ends the walk. A
// listed CA without an X509 adds nothing, but the walk continues through it. Each added
// certificate gets its own reference from X509_up_ref.
std::vector<X509Ptr> SignerChainOf(const CertInfo& signer, const CAList& cas)
{
    std::vector<X509Ptr> chain;
    std::set<std::string> seen{signer.getCN()};
    const CertInfo* current = &signer;
    while (current->getIssuerCN() != current->getCN()) {
        const std::string issuer = current->getIssuerCN();
        if (!seen.insert(issuer).second)
            break;
        const CertInfo* ca = cas.GetCACertInfoByName(issuer);
        if (!ca)
            break;
        if (X509* cert = ca->getX509()) {
            X509_up_ref(cert);
            chain.emplace_back(cert);
        }
        current = ca;
    }
    return chain;
}
