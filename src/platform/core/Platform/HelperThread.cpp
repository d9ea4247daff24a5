/*
 * A mutex-guarded slot hands one job at a time from run() to loop(): m_wake announces a job or the
 * stop, m_done its completion.
 */
#include "Platform/HelperThread.h"

#include <pthread.h>

namespace Platform {

// m_thread is declared last, so the mutex, conditions and flags exist before loop() uses them.
HelperThread::HelperThread() : m_thread([this] { loop(); }) {}

HelperThread::~HelperThread()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void HelperThread::loop()
{
    pthread_setname_np(pthread_self(), "convertHelper");
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || m_job != nullptr; });
        if (m_stop)
            return;
        const std::function<void()> *job = m_job;
        lock.unlock();
        (*job)();
        lock.lock();
        m_job = nullptr;
        m_finished = true;
        m_done.notify_one();
    }
}

void HelperThread::run(const std::function<void()> &onHelper, const std::function<void()> &onCaller)
{
    {
        std::lock_guard lock(m_mutex);
        // Left true from the previous run, this would end the wait below before the new job is
        // done.
        m_finished = false;
        m_job = &onHelper;
    }
    m_wake.notify_one();
    onCaller();
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_finished; });
}

} // namespace Platform
