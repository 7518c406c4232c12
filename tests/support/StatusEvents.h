// Records the (event, device id) pairs the library reports through the
// handler registered with ZIRRegister, and lets a test wait for them.
//
// Threads: the library calls the handler on its USB listener thread; the test
// waits on its own thread. One mutex + condition variable between the two.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace testsupport {

class StatusEvents {
public:
    using Event = std::pair<int, std::string>;

    // The handler to give ZIRRegister; it must not outlive this object (tests
    // register a new one, or an empty handler, before it goes).
    std::function<void(int, const std::string&)> Handler()
    {
        return [this](int event, const std::string& id) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.emplace_back(event, id);
            m_cv.notify_all();
        };
    }

    // The next event, or (-1, "") when none comes within timeout.
    Event Next(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, timeout, [this] { return !m_events.empty(); }))
            return {-1, std::string()};
        Event e = m_events.front();
        m_events.pop_front();
        return e;
    }

    // True when no event arrives within quiet.
    bool None(std::chrono::milliseconds quiet) { return Next(quiet).first == -1; }

    size_t Pending()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Event> m_events;
};

} // namespace testsupport
