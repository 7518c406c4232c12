/*
 * Hands add the signer's certificate, then each CA the list names by issuer common name, stopping
 * at a self-issued certificate, an unknown issuer or a name already seen.
 */
#include "device/SignerChain.h"

#include <set>
#include <string>

#include "cert/CAList.h"
#include "cert/CertInfo.h"

bool AddSignerChain(const CertInfo& signer, const std::function<bool(X509*)>& add)
{
    if (!signer.getX509() || !add(signer.getX509()))
        return false;
    std::set<std::string> seen{signer.getCN()};
    const CertInfo* current = &signer;
    while (current->getIssuerCN() != current->getCN()) {
        const std::string issuer = current->getIssuerCN();
        if (!seen.insert(issuer).second)
            break;
        const CertInfo* ca = CAList::getInstance()->GetCACertInfoByName(issuer);
        if (!ca)
            break;
        // A listed CA without an X509 is passed over, yet the walk still follows its issuer.
        if (ca->getX509() && !add(ca->getX509()))
            return false;
        current = ca;
    }
    return true;
}
