#pragma once
// A second pair of hands for one worker: run(a, b) runs `a` on the helper's
// own thread and `b` on the caller's, and returns when both are done. Used to
// halve the wall time of a picture's conversion before it is encoded.
//
// Thread rule: one caller at a time.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Platform {

class HelperThread {
public:
    HelperThread();
    ~HelperThread();
    HelperThread(const HelperThread &) = delete;
    HelperThread &operator=(const HelperThread &) = delete;

    void run(const std::function<void()> &onHelper, const std::function<void()> &onCaller);

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    const std::function<void()> *m_job = nullptr;
    bool m_finished = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace Platform
