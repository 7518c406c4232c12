// Token keys for the message builders and requests: keys of the token-key
// provider (provider/TokenKeys.h), checked for the kind the caller expects.
#include "crypto/TokenKeyBinding.h"

#include "provider/TokenKeys.h"

namespace {

bool isRsa(const EVP_PKEY* pub)
{
    return pub && EVP_PKEY_is_a(pub, "RSA");
}

} // namespace

EvpPkeyPtr BindTokenRsaPublicKey(const EVP_PKEY* pub, std::shared_ptr<TokenKeyOps> ops)
{
    return isRsa(pub) ? token_keys::MakeKey(pub, std::move(ops), token_keys::Use::kSign) : nullptr;
}

EvpPkeyPtr BindTokenSm2PublicKey(const EVP_PKEY* pub, std::shared_ptr<TokenKeyOps> ops)
{
    // MakeKey takes RSA and SM2 keys; here only SM2 is wanted.
    return pub && !isRsa(pub) ? token_keys::MakeKey(pub, std::move(ops), token_keys::Use::kSign) : nullptr;
}

EvpPkeyPtr BindTokenRsaKey(X509* cert, std::shared_ptr<TokenKeyOps> ops)
{
    return cert ? BindTokenRsaPublicKey(X509_get0_pubkey(cert), std::move(ops)) : nullptr;
}

EvpPkeyPtr BindTokenSm2Key(X509* cert, std::shared_ptr<TokenKeyOps> ops)
{
    return cert ? BindTokenSm2PublicKey(X509_get0_pubkey(cert), std::move(ops)) : nullptr;
}

EvpPkeyPtr BindTokenDecryptionKey(X509* cert, std::shared_ptr<TokenKeyOps> ops)
{
    return cert ? token_keys::MakeKey(X509_get0_pubkey(cert), std::move(ops), token_keys::Use::kDecrypt) : nullptr;
}
