#include "Platform/DisplayStream.h"

#include "Platform/Log.h"
#include "Platform/X11ScreenGrabber.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Platform {

// What the capture thread and the queued deliveries share; queued blocks may
// outlive the stream object, so they hold this rather than the stream.
struct DisplayStream::Shared {
    Handler handler;
    std::atomic<bool> stopped{false};
    std::atomic<int> waiting{0};  // frames queued but not yet handled
    std::mutex mutex;             // guards wake and the handler's life
    std::condition_variable wake;
    std::unique_ptr<X11ScreenGrabber> grabber;
};

DisplayStream::DisplayStream(Config config, Handler handler) : m_config(std::move(config))
{
    m_shared = std::make_shared<Shared>();
    m_shared->handler = std::move(handler);
    if (m_config.queueDepth < 1)
        m_config.queueDepth = 1;
    if (!(m_config.minimumFrameTime > 0))
        m_config.minimumFrameTime = 1.0 / 60;
}

DisplayStream::~DisplayStream() { stop(); }

bool DisplayStream::start(std::string &error)
{
    if (m_running.load())
        return true;
    error = X11ScreenGrabber::sessionProblem();
    if (!error.empty() && m_config.displayName.empty())
        return false;
    error.clear();
    X11ScreenGrabber::Options opts;
    opts.displayName = m_config.displayName;
    opts.showCursor = m_config.showCursor;
    opts.area = m_config.area;
    // Buffers: those waiting for the consumer, the one being grabbed, and
    // one the consumer holds (for encoding or re-sending). When all are
    // held, the grab waits for a later tick.
    opts.poolSize = m_config.queueDepth + 2;
    auto grabber = X11ScreenGrabber::open(opts, error);
    if (!grabber)
        return false;
    m_area = grabber->area();
    m_shared->stopped.store(false);
    m_shared->grabber = std::move(grabber);
    m_running.store(true);
    m_thread = std::thread([this] { run(); });
    return true;
}

void DisplayStream::stop()
{
    if (!m_running.exchange(false))
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopped.store(true);
    }
    m_shared->wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    m_shared->grabber.reset();
}

void DisplayStream::run()
{
    const std::string name = m_config.threadName.substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(m_config.minimumFrameTime));
    auto shared = m_shared;
    X11ScreenGrabber &grabber = *shared->grabber;
    auto next = Clock::now();
    bool warnedGrab = false;
    while (!shared->stopped.load()) {
        if (grabber.poll()) {
            const bool queued = m_config.queue != nullptr;
            if (queued && shared->waiting.load() >= m_config.queueDepth) {
                ++m_deferred;
            } else if (CapturedFrame frame = grabber.grab()) {
                warnedGrab = false;
                ++m_delivered;
                if (!queued) {
                    shared->handler(frame);
                } else {
                    ++shared->waiting;
                    m_config.queue->async([shared, frame = std::move(frame)]() mutable {
                        if (!shared->stopped.load())
                            shared->handler(frame);
                        frame = {};
                        --shared->waiting;
                    });
                }
            } else if (!warnedGrab) {
                // Every buffer held, or the server refused (a resize): try again next tick.
                LogWarn("screen grab failed or no free buffer; retrying");
                warnedGrab = true;
            }
        }
        next += period;
        const auto now = Clock::now();
        if (next < now)
            next = now;  // fell behind: no burst of catch-up grabs
        std::unique_lock lock(shared->mutex);
        shared->wake.wait_until(lock, next, [&] { return shared->stopped.load(); });
    }
}

} // namespace Platform
