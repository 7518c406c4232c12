/*
 * Reads and writes whole files as byte strings and converts Base64 with OpenSSL's block coder,
 * which writes no line breaks.
 */
#include "DemoFiles.h"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>

namespace demo {

std::string readFile(const std::string& path)
{
    // A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string b64(const std::string& in)
{
    // Four characters per three bytes rounded up, plus the NUL that EVP_EncodeBlock appends: 5
    // bytes give 8 characters in a 9-byte buffer.
    std::string out(((in.size() + 2) / 3) * 4 + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), reinterpret_cast<const unsigned char*>(in.data()),
                            static_cast<int>(in.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string unb64(const std::string& in)
{
    std::string out(in.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]), reinterpret_cast<const unsigned char*>(in.data()),
                            static_cast<int>(in.size()));
    if (n < 0)
        return std::string();
    // EVP_DecodeBlock counts padding as zero bytes, so "YQ==" gives 3 and the two '=' bring it to
    // 1.
    size_t pad = (!in.empty() && in.back() == '=') + (in.size() > 1 && in[in.size() - 2] == '=');
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

} // namespace demo
