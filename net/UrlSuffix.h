// The cloud deployment's domain suffix (default "com"), set by ZIRSetURL and
// appended to the host prefixes of the cloud service addresses.
//
// Only a domain-name fragment (letters, digits, '-' and '.', or empty) is
// taken: anything else could turn the host into user information or a path
// ("com@elsewhere", "com/x") and send requests to another server. A refused
// suffix leaves the current one in place and is logged.
//
// Threads: set by an API caller while another thread may be building a request
// address; reads and writes copy under a lock.
#pragma once

#include <string>

// False (and nothing changed) when suffix is not a domain-name fragment.
bool SetCloudUrlSuffix(const std::string& suffix);
std::string GetCloudUrlSuffix();
bool IsDomainSuffix(const std::string& suffix);
