// zir: URIs name one key on a token:
//
//   zir:serial=SERIAL;container=NAME[;type=sign|enc][;pin-value=PIN|;pin-source=file:PATH]
//
// The PIN attributes may also follow a '?' as a query ("zir:...?pin-source=
// file:/run/pin"), the form PKCS#11 URIs use. Values are percent-decoded
// (%3B for a ';' in a container name). Names are case-sensitive; an unknown,
// repeated or empty attribute is an error, so a typing mistake never selects
// another key.
#pragma once

#include <string>

#include "core/SecureString.h"

namespace zir_provider {

struct KeyUri {
    std::string serial;
    std::string container;
    bool encryptionKey = false;  // type=enc: the container's encryption key pair
    bool hasPinValue = false;
    std::string pinValue;        // wiped by the holder (KeyUri::Wipe)
    std::string pinFile;         // from pin-source=file:PATH

    void Wipe() { WipeString(pinValue); }
};

// True and out filled for a well-formed URI; else false and a one-line reason.
bool ParseKeyUri(const std::string& uri, KeyUri& out, std::string& error);

// The URI without its PIN, for messages.
std::string DescribeKey(const KeyUri& uri);

} // namespace zir_provider
