// zirtool's entry: parses the command line and runs the command.
#pragma once

#include <string>

namespace zirtool {

// The exit status of the whole run.
int Run(int argc, char** argv);
std::string UsageText();

} // namespace zirtool
