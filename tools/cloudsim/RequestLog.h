// One line per request, to stderr and DIR/cloudsim.log. Never given bodies,
// secrets or tokens, only method, path, status, endpoint and a short note.
//
// Thread use: all HTTP workers write; one mutex keeps lines whole.
#pragma once

#include <fstream>
#include <mutex>
#include <string>

namespace cloudsim {

class RequestLog {
public:
    bool open(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mu_);
        file_.open(path, std::ios::app);
        return static_cast<bool>(file_);
    }
    void line(const std::string& text);

private:
    std::mutex mu_;
    std::ofstream file_;
};

}  // namespace cloudsim
