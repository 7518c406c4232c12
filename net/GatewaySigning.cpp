// Signed headers for the gateway's validity and mobile-seal services: an
// application key chosen by deployment, a fresh nonce and HMAC-SHA256 of the
// nonce under the application secret. The key/secret pairs are settings
// (ZIR_GATEWAY_CREDENTIALS, ZIR_MOBILE_CREDENTIALS); secrets never reach the log.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <string>
#include <utility>
#include <vector>

#include "core/QLogger.h"
#include "core/Settings.h"
#include "core/utils.h"
#include "net/CHttpClient.h"
#include "net/GatewayNonce.h"

namespace {

using Pair = std::pair<std::string, std::string>;

// Gateway deployments by domain suffix: "com" first, so com.cn is the first pair.
size_t GatewayIndex(const std::string& suffix)
{
    if (suffix.find("com") != std::string::npos)
        return 0;
    if (suffix.find("me") != std::string::npos)
        return 1;
    if (suffix.find("cn") != std::string::npos)
        return 2;
    return 0;
}

// Mobile deployments by the whole service address.
size_t MobileIndex(const std::string& url)
{
    if (url.find("net") != std::string::npos)
        return 0;
    if (url.find("me") != std::string::npos)
        return 1;
    if (url.find("cn") != std::string::npos)
        return 2;
    return 3;
}

// A missing pair (a shortened credentials setting) yields empty texts, which
// the service refuses, rather than another deployment's identity.
Pair Pick(const std::vector<Pair>& pairs, size_t index)
{
    if (index < pairs.size())
        return pairs[index];
    ZLOG_ERROR("no application credentials configured for deployment " << index + 1);
    return Pair();
}

Pair GatewayPair()
{
    return Pick(Settings::Get()->gatewayCredentials, GatewayIndex(CHttpClient::GetUrl()));
}

Pair MobilePair(const std::string& mobileUrl)
{
    return Pick(Settings::Get()->mobileCredentials, MobileIndex(mobileUrl));
}

std::vector<std::string> SignedHeaders(const Pair& credentials, const char* separator)
{
    std::string nonce = NewGatewayNonce();
    std::string sign = HMACSha256(nonce, credentials.second);
    const std::string sep(separator);
    return {"Content-Type: application/json", "x-zir-app-key:" + sep + credentials.first,
            "x-zir-app-nonce:" + sep + nonce, "x-zir-app-sign:" + sep + sign};
}

} // namespace

std::string NewGatewayNonce()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        ZLOG_ERROR("random generator failed: no request nonce");
        return std::string();
    }
    std::string nonce = ToHex(bytes, sizeof bytes);
    OPENSSL_cleanse(bytes, sizeof bytes);
    return nonce;
}

std::string CHttpClient::getGWKey()
{
    return GatewayPair().first;
}

std::string CHttpClient::getGWSecert()
{
    return GatewayPair().second;
}

std::vector<std::string> CHttpClient::getGWHeadInfo()
{
    return SignedHeaders(GatewayPair(), "");
}

std::string CHttpClient::getMobileKey()
{
    return MobilePair(CHttpClient::GetMobileUrl()).first;
}

std::string CHttpClient::getMobileSecert()
{
    return MobilePair(CHttpClient::GetMobileUrl()).second;
}

std::vector<std::string> CHttpClient::getMobileHeadInfo()
{
    return MobileHeadersFor(GetMobileUrl());
}

std::vector<std::string> CHttpClient::MobileHeadersFor(const std::string& mobileUrl)
{
    return SignedHeaders(MobilePair(mobileUrl), " ");
}
