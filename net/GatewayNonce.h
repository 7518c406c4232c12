// Nonces of the signed gateway and mobile-service requests. The service
// remembers the nonces it has seen, so a recorded request cannot be played
// again; that only holds if nobody can predict the next nonce, hence the
// cryptographic generator.
#pragma once

#include <string>

// 16 bytes from the OpenSSL random generator as 32 lower-case hexadecimal
// digits; a new value on every call. Empty only when the generator fails
// (a request without a nonce is refused by the service, never replayable).
std::string NewGatewayNonce();
