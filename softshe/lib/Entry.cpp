// The seven entry points of libsoftshe (device/she/SheApi.h) over the store
// of TokenStore.
//
// Sessions: a handle is a number, never a pointer, and numbers are never
// reused, so a closed, stale or forged handle is simply not found
// (ZSHE_ERR_SESSION). A session holds the token as it was read when the
// session opened and, for a kind-10 session, the opened private key.
//
// Threads: any thread may call any entry point. The session table is locked;
// the work on a session (key operation, certificate texts) runs outside the
// lock on shared, read-only objects. Every entry point leaves the caller's
// OpenSSL error queue as it found it, so the process's own OpenSSL users
// never see softshe's errors. No entry point throws.
#include <openssl/err.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "device/she/SheApi.h"
#include "softshe/common/Ossl.h"
#include "softshe/crypto/CertText.h"
#include "softshe/crypto/KeyOp.h"
#include "softshe/crypto/KeySeal.h"
#include "softshe/store/TokenStore.h"

namespace softshe {
namespace {

struct Session {
    int32_t kind = 0;
    std::shared_ptr<const TokenRecord> token;
    SharedPkey key;  // kind 10 only
};

class SessionTable {
public:
    uintptr_t add(std::shared_ptr<const Session> s)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uintptr_t handle = ++m_next;
        m_sessions[handle] = std::move(s);
        return handle;
    }
    std::shared_ptr<const Session> find(ZSHE_SESSION handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_sessions.find(reinterpret_cast<uintptr_t>(handle));
        return it == m_sessions.end() ? nullptr : it->second;
    }
    void remove(ZSHE_SESSION handle)
    {
        std::shared_ptr<const Session> gone;  // released after the lock
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_sessions.find(reinterpret_cast<uintptr_t>(handle));
        if (it != m_sessions.end()) {
            gone = std::move(it->second);
            m_sessions.erase(it);
        }
    }

private:
    std::mutex m_mutex;
    uintptr_t m_next = 0;
    std::map<uintptr_t, std::shared_ptr<const Session>> m_sessions;
};

// Never destroyed: a host process may still call in while it exits.
SessionTable& sessions()
{
    static auto* table = new SessionTable();
    return *table;
}

// Runs an entry point's body with the caller's OpenSSL error queue kept
// apart, and turns anything unexpected into a code.
template <typename F>
ZSHE_RV guarded(F&& body)
{
    ERR_set_mark();
    ZSHE_RV rv;
    try {
        rv = body();
    } catch (...) {
        rv = ZSHE_ERR_CRYPTO;
    }
    ERR_pop_to_mark();
    return rv;
}

ZSHE_RV loadToken(std::shared_ptr<const TokenRecord>& out)
{
    auto token = std::make_shared<TokenRecord>();
    switch (TokenStore(TokenStore::defaultRoot()).load(*token)) {
    case LoadResult::Ok:
        out = std::move(token);
        return ZSHE_OK;
    case LoadResult::Missing:
        return ZSHE_ERR_NO_TOKEN;
    case LoadResult::Corrupt:
        break;
    }
    return ZSHE_ERR_STORE;
}

// Copies bytes into a caller's buffer of capacity *length (a null buffer
// asks for the length).
template <typename Length>
ZSHE_RV answer(const void* data, size_t size, void* buffer, Length* length)
{
    if (!length)
        return ZSHE_ERR_PARAM;
    if (size > static_cast<size_t>(static_cast<Length>(~Length(0))))
        return ZSHE_ERR_BUFFER_TOO_SMALL;
    const Length capacity = *length;
    *length = static_cast<Length>(size);
    if (!buffer)
        return ZSHE_OK;
    if (size > capacity)
        return ZSHE_ERR_BUFFER_TOO_SMALL;
    if (size)
        std::memcpy(buffer, data, size);
    return ZSHE_OK;
}

ZSHE_RV textAnswer(const std::string& text, char* buffer, uint16_t* length)
{
    if (!buffer)
        return ZSHE_ERR_PARAM;
    return answer(text.data(), text.size(), buffer, length);
}

} // namespace
} // namespace softshe

using namespace softshe;

extern "C" {

ZSHE_API ZSHE_RV ZSHE_OpenSession(ZSHE_SESSION* session, int32_t kind, const char* device, const char* pin,
                                  int32_t timeout, int32_t certKind, const char* certDevice, const char* certPin)
{
    (void)device;
    (void)timeout;
    (void)certKind;
    (void)certDevice;
    (void)certPin;
    return guarded([&]() -> ZSHE_RV {
        if (!session || (kind != ZSHE_KIND_PUBLIC && kind != ZSHE_KIND_USER))
            return ZSHE_ERR_PARAM;
        auto s = std::make_shared<Session>();
        s->kind = kind;
        ZSHE_RV rv = loadToken(s->token);
        if (rv != ZSHE_OK)
            return rv;
        if (kind == ZSHE_KIND_USER) {
            switch (openKey(pin ? pin : "", *s->token, s->key)) {
            case OpenResult::Ok:
                break;
            case OpenResult::WrongPin:
                return ZSHE_ERR_PIN_INCORRECT;
            case OpenResult::Tampered:
                return ZSHE_ERR_STORE;
            }
        }
        *session = reinterpret_cast<ZSHE_SESSION>(sessions().add(std::move(s)));
        return ZSHE_OK;
    });
}

ZSHE_API void ZSHE_CloseSession(ZSHE_SESSION session)
{
    guarded([&]() -> ZSHE_RV {
        sessions().remove(session);
        return ZSHE_OK;
    });
}

ZSHE_API ZSHE_RV ZSHE_ReadCertificate(ZSHE_SESSION session, int32_t kind, const char* device, const char* pin,
                                      uint8_t* buffer, uint16_t* length)
{
    (void)kind;
    (void)device;
    (void)pin;
    return guarded([&]() -> ZSHE_RV {
        auto s = sessions().find(session);
        if (!s)
            return ZSHE_ERR_SESSION;
        return answer(s->token->cert.data(), s->token->cert.size(), buffer, length);
    });
}

ZSHE_API ZSHE_RV ZSHE_CertDetail(ZSHE_SESSION session, const uint8_t* cert, uint16_t certLength, uint16_t item,
                                 char* buffer, uint16_t* length)
{
    return guarded([&]() -> ZSHE_RV {
        if (!sessions().find(session))
            return ZSHE_ERR_SESSION;
        X509Ptr x = certFromDer(cert, certLength);
        if (!x)
            return ZSHE_ERR_PARAM;
        std::string text;
        if (!certDetail(x.get(), item, text))
            return ZSHE_ERR_NOT_FOUND;
        return textAnswer(text, buffer, length);
    });
}

ZSHE_API ZSHE_RV ZSHE_CertValueByOid(ZSHE_SESSION session, const uint8_t* cert, uint16_t certLength, const char* oid,
                                     char* buffer, uint16_t* length)
{
    return guarded([&]() -> ZSHE_RV {
        if (!sessions().find(session))
            return ZSHE_ERR_SESSION;
        X509Ptr x = certFromDer(cert, certLength);
        if (!x || !oid)
            return ZSHE_ERR_PARAM;
        std::string text;
        switch (extensionValue(x.get(), oid, text)) {
        case ExtResult::Ok:
            return textAnswer(text, buffer, length);
        case ExtResult::NotFound:
            return ZSHE_ERR_NOT_FOUND;
        case ExtResult::BadOid:
            break;
        }
        return ZSHE_ERR_PARAM;
    });
}

ZSHE_API ZSHE_RV ZSHE_PrivateKeyOperation(ZSHE_SESSION session, const uint8_t* data, uint32_t dataLength,
                                          uint8_t* buffer, uint32_t* length)
{
    return guarded([&]() -> ZSHE_RV {
        auto s = sessions().find(session);
        if (!s || !s->key)
            return ZSHE_ERR_SESSION;
        if (!data || !buffer || !length)
            return ZSHE_ERR_PARAM;
        SecureBuf result;
        if (!privateKeyOperation(s->key.get(), data, dataLength, result))
            return ZSHE_ERR_CRYPTO;
        return answer(result.data(), result.size(), buffer, length);
    });
}

ZSHE_API ZSHE_RV ZSHE_ReadStamp(int32_t kind, const char* device, const char* pin, int32_t stampKind,
                                uint8_t* buffer, uint32_t* length)
{
    (void)kind;
    (void)device;
    (void)pin;
    return guarded([&]() -> ZSHE_RV {
        if (stampKind != ZSHE_STAMP_KIND)
            return ZSHE_ERR_PARAM;
        std::shared_ptr<const TokenRecord> token;
        ZSHE_RV rv = loadToken(token);
        if (rv != ZSHE_OK)
            return rv;
        return answer(token->stamp.data(), token->stamp.size(), buffer, length);
    });
}

} // extern "C"
