// softskf: administration of software SKF tokens.
#include "softskf/cli/Commands.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    softskf::cli::printUsage();
    return 2;
  }
  std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    softskf::cli::printUsage();
    return 0;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  return softskf::cli::runCommand(cmd, args);
}
