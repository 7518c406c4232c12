/*
 * Keeps, for each provider instance, the RSA and SM2 key-management, signature and
 * asymmetric-cipher methods of the providers beside this one, fetched lazily by algorithm kind.
 * CreateOthers must run before any fetcher is called, or every fetcher returns null. FreeOthers
 * frees each method that was fetched and leaves the pointer null. The three accessors share
 * fetchOnce, which takes the table's mutex, fills the slot for the kind on its first call and
 * returns the cached pointer on later calls.
 */
#include "provider/OtherProviders.h"

#include <openssl/err.h>

#include <mutex>

namespace zir_provider {

const OSSL_PARAM kNoParams[] = {OSSL_PARAM_END};

namespace {

const char* nameOf(KeyKind kind)
{
    return kind == KeyKind::kRsa ? "RSA" : "SM2";
}

// This is the slot in each two-entry array: 0 for RSA and 1 for every other kind, which here is
// SM2.
int index(KeyKind kind)
{
    return kind == KeyKind::kRsa ? 0 : 1;
}

} // namespace

struct OtherAlgorithms {
    std::mutex mutex;  // any thread asks for a list; fetched once each
    EVP_KEYMGMT* keymgmt[2] = {nullptr, nullptr};
    EVP_SIGNATURE* signature[2] = {nullptr, nullptr};
    EVP_ASYM_CIPHER* cipher[2] = {nullptr, nullptr};

    ~OtherAlgorithms()
    {
        for (int i = 0; i < 2; ++i) {
            EVP_KEYMGMT_free(keymgmt[i]);
            EVP_SIGNATURE_free(signature[i]);
            EVP_ASYM_CIPHER_free(cipher[i]);
        }
    }
};

namespace {

template <typename T, typename Fetch>
const T* fetchOnce(ProviderContext& prov, T* (OtherAlgorithms::*slots)[2], KeyKind kind, Fetch fetch)
{
    if (!prov.others)
        return nullptr;
    std::lock_guard<std::mutex> lock(prov.others->mutex);
    // slots points at one of the three array members, so one template serves key management,
    // signatures and ciphers.
    T*& slot = ((*prov.others).*slots)[index(kind)];
    if (!slot) {
        // A failed fetch leaves the slot null, so the next call tries the fetch again. The mark
        // drops any errors the fetch queued, so a missing algorithm adds nothing to the caller's
        // error queue.
        ERR_set_mark();
        slot = fetch(prov.libctx, nameOf(kind), kOthers);
        ERR_pop_to_mark();
    }
    return slot;
}

} // namespace

const EVP_KEYMGMT* OtherKeyMgmt(ProviderContext& prov, KeyKind kind)
{
    return fetchOnce<EVP_KEYMGMT>(prov, &OtherAlgorithms::keymgmt, kind, EVP_KEYMGMT_fetch);
}

const EVP_SIGNATURE* OtherSignature(ProviderContext& prov, KeyKind kind)
{
    return fetchOnce<EVP_SIGNATURE>(prov, &OtherAlgorithms::signature, kind, EVP_SIGNATURE_fetch);
}

const EVP_ASYM_CIPHER* OtherCipher(ProviderContext& prov, KeyKind kind)
{
    return fetchOnce<EVP_ASYM_CIPHER>(prov, &OtherAlgorithms::cipher, kind, EVP_ASYM_CIPHER_fetch);
}

void CreateOthers(ProviderContext& prov)
{
    prov.others = new OtherAlgorithms();
}

void FreeOthers(ProviderContext& prov)
{
    delete prov.others;
    prov.others = nullptr;
}

} // namespace zir_provider
