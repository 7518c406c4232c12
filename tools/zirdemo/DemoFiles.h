// Small helpers shared by the demo's steps: files and the Base64 that carries
// every binary value across the exported API.
#pragma once

#include <string>

namespace demo {

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
std::string b64(const std::string& in);
// Empty for text that is not Base64.
std::string unb64(const std::string& in);

} // namespace demo
