// The cloud deployment's domain suffix (default "com"), set by ZIRSetURL and
// appended to the host prefixes of the cloud service addresses.
//
// Threads: set by an API caller while another thread may be building a request
// address; reads and writes copy under a lock.
#pragma once

#include <string>

void SetCloudUrlSuffix(const std::string& suffix);
std::string GetCloudUrlSuffix();
