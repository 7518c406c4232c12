// Request log (see RequestLog.h).
#include "RequestLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace cloudsim {

// Builds the whole stamped line before taking the lock, so the formatting never holds up other
// writers. Every line goes to stderr, and also to the file when open succeeded.
void RequestLog::line(const std::string& text)
{
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    // The milliseconds come from the same now as the seconds, so the two parts of the stamp agree.
    long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    std::string l = std::string(stamp) + " " + text + "\n";
    std::lock_guard<std::mutex> lock(mu_);
    std::fputs(l.c_str(), stderr);
    std::fflush(stderr);
    if (file_) {
        file_ << l;
        file_.flush();
    }
}

}  // namespace cloudsim
