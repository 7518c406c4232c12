// The commands of the softskf CLI. Each returns the process exit code:
// 0 success, 1 the operation failed, 2 usage error.
#pragma once

#include <string>
#include <vector>

namespace softskf::cli {

int runCommand(const std::string& name, const std::vector<std::string>& args);
void printUsage();

}  // namespace softskf::cli
