// Mobile signing sessions (see MobileSessions.h).
#include "MobileSessions.h"

#include <openssl/rand.h>

namespace cloudsim {
namespace {

// 16 random bytes as 32 lower-case hex characters.
std::string randomId()
{
    unsigned char b[16];
    RAND_bytes(b, sizeof b);
    return hexLower(b, sizeof b);
}

}  // namespace

MobileSessions::MobileSessions(X509* signer, EVP_PKEY* key, int pendingPolls)
    : signer_(signer), key_(key), pendingPolls_(pendingPolls)
{
}

std::string MobileSessions::open(const std::string& request)
{
    std::string sid = randomId();
    MobileSession session;
    session.request = request;
    std::lock_guard<std::mutex> lock(mu_);
    sessions_[sid] = std::move(session);
    return sid;
}

bool MobileSessions::get(const std::string& sid, MobileSession& out) const
{
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(sid);
    if (it == sessions_.end()) return false;
    out = it->second;
    return true;
}

// A new digest replaces the old one, gets a new signActionId and resets polls and p7, so result()
// refuses the earlier action id and the pending polls start over.
bool MobileSessions::upload(const std::string& sid, const Bytes& digest, const std::string& body,
                            std::string& actionId)
{
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(sid);
    if (it == sessions_.end() || it->second.status == "FINISHED") return false;
    it->second.digest = digest;
    it->second.upload = body;
    it->second.signActionId = randomId();
    it->second.status = "DIGEST_UPLOADED";
    it->second.polls = 0;
    it->second.p7.clear();
    actionId = it->second.signActionId;
    return true;
}

bool MobileSessions::result(const std::string& sid, const std::string& actionId, std::string& p7)
{
    Bytes digest;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = sessions_.find(sid);
        if (it == sessions_.end() || it->second.signActionId.empty() || it->second.signActionId != actionId)
            return false;
        MobileSession& s = it->second;
        if (!s.p7.empty()) {
            p7 = s.p7;
            return true;
        }
        // polls counts calls: with pendingPolls_ 1 the first call answers "null" and the second
        // one signs.
        if (s.polls++ < pendingPolls_) {
            p7 = "null";
            return true;
        }
        // The digest is copied so that signing can run after the lock is released.
        digest = s.digest;
    }
    std::string signedData = sign(digest);
    std::lock_guard<std::mutex> lock(mu_);
    // Looked up again because no iterator is kept while the lock is released.
    auto it = sessions_.find(sid);
    if (it == sessions_.end()) return false;
    it->second.p7 = signedData;
    it->second.status = "SIGNED";
    // An empty signing result is answered as "null".
    p7 = signedData.empty() ? "null" : signedData;
    return true;
}

bool MobileSessions::finish(const std::string& sid)
{
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(sid);
    if (it == sessions_.end()) return false;
    it->second.status = "FINISHED";
    return true;
}

// Detached, binary PKCS#7 signed-data over the digest bytes by signer_ and key_, DER-encoded and
// then Base64; an empty string on any failure.
std::string MobileSessions::sign(const Bytes& digest) const
{
    BioPtr data(BIO_new_mem_buf(digest.data(), static_cast<int>(digest.size())));
    Pkcs7Ptr p7(data ? PKCS7_sign(signer_, key_, nullptr, data.get(), PKCS7_BINARY | PKCS7_DETACHED) : nullptr);
    if (!p7) return {};
    int n = i2d_PKCS7(p7.get(), nullptr);
    if (n <= 0) return {};
    Bytes der(static_cast<size_t>(n));
    unsigned char* p = der.data();
    i2d_PKCS7(p7.get(), &p);
    return base64Encode(der);
}

}  // namespace cloudsim
