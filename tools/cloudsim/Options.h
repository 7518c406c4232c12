// Command line of cloudsim. Parsing never exits the process; main() decides.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace cloudsim {

struct Credential {
    std::string key;
    std::string secret;
};

struct Options {
    std::string dir;
    int port = -1;
    int httpPort = 0;
    std::vector<std::string> hosts;
    std::string pkiHost;
    std::vector<std::string> faults;   // ENDPOINT=MODE, checked later
    std::vector<std::string> revoke;   // serials in hex
    std::vector<Credential> gateway;
    std::vector<Credential> mobile;
    std::string tsaSalt;
    long tsaWindowSeconds = 600;
    int mobilePendingPolls = 1;
    bool help = false;
};

// Fills opts from argv and the environment (ZIR_TSA_SALT,
// ZIR_GATEWAY_CREDENTIALS, ZIR_MOBILE_CREDENTIALS give the defaults that the
// flags override). False with err set on a bad command line.
bool parseOptions(int argc, char** argv, Options& opts, std::string& err);
// "KEY:SECRET[,KEY:SECRET...]"
bool parseCredentials(const std::string& text, std::vector<Credential>& out, std::string& err);

const char* helpText();

}  // namespace cloudsim
