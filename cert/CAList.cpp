// CAList construction: trusted-folder certificates first (so they win by
// common name), then the built-ins; within each source the first certificate
// with a name wins.
#include "cert/CAList.h"

#include <openssl/pem.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "cert/CAListData.h"
#include "cert/CertInfo.h"
#include "core/CBase64.h"
#include "core/OsslPtr.h"
#include "core/QLogger.h"
#include "core/Settings.h"

namespace {

std::vector<std::string> regularFiles(const std::string& dir)
{
    std::vector<std::string> files;
    using DirPtr = std::unique_ptr<DIR, int (*)(DIR*)>;
    DirPtr d(opendir(dir.c_str()), closedir);
    if (!d) {
        ZLOG_ERROR("trusted CA folder cannot be read: " << dir);
        return files;
    }
    while (dirent* e = readdir(d.get())) {
        std::string path = dir + "/" + e->d_name;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files.push_back(path);
    }
    // Directory order is arbitrary; sorting makes "first one wins" repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

CAList* CAList::getInstance()
{
    static CAList instance(Settings::Get()->trustedCaDir);
    return &instance;
}

CAList::CAList(const std::string& trustedDir)
{
    if (!trustedDir.empty())
        LoadTrustedDir(trustedDir);
    LoadBuiltins();
}

CAList::~CAList() = default;

void CAList::LoadTrustedDir(const std::string& dir)
{
    for (const auto& path : regularFiles(dir)) {
        BioPtr bio(BIO_new_file(path.c_str(), "r"));
        if (!bio)
            continue;
        int loaded = 0;
        while (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
            auto info = std::make_unique<CertInfo>(cert.get());
            std::string name = info->getCN();
            if (name.empty())
                continue;
            ++loaded;
            m_certs.emplace(name, std::move(info));
        }
        // The loop ends on the "no start line" error at the end of the file.
        DrainOpensslErrors();
        ZLOG_DEBUG("trusted CA file " << path << ": " << loaded << " certificate(s)");
    }
}

void CAList::LoadBuiltins()
{
    for (const char* base64 : kBuiltinCaCertBase64) {
        auto info = std::make_unique<CertInfo>(CBase64::Decode(base64));
        std::string name = info->getCN();
        if (name.empty())
            continue;
        m_certs.emplace(name, std::move(info));  // keeps an earlier entry of that name
    }
}

CertInfo* CAList::GetCACertInfoByName(const std::string& name) const
{
    auto it = m_certs.find(name);
    return it == m_certs.end() ? nullptr : it->second.get();
}
