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
    auto grabber = X11ScreenGrabber::open(grabberOptions(), error);
    if (!grabber)
        return false;
    {
        std::lock_guard lock(m_shared->mutex);
        m_area = grabber->area();
    }
    m_shared->stopped.store(false);
    m_shared->grabber = std::move(grabber);
    m_running.store(true);
    m_thread = std::thread([this] { run(); });
    return true;
}

X11ScreenGrabber::Options DisplayStream::grabberOptions() const
{
    X11ScreenGrabber::Options opts;
    opts.displayName = m_config.displayName;
    opts.showCursor = m_config.showCursor;
    opts.area = m_config.area;
    // Buffers: those waiting for the consumer, the one being grabbed, and
    // one the consumer holds (for encoding or re-sending). When all are
    // held, the grab waits for a later tick.
    opts.poolSize = m_config.queueDepth + 2;
    return opts;
}

PixelRect DisplayStream::area() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_area;
}

bool DisplayStream::reopenGrabber()
{
    std::string error;
    auto grabber = X11ScreenGrabber::open(grabberOptions(), error);
    if (!grabber) {
        LogWarn("screen capture could not be set up again after a screen change: {}", error);
        return false;
    }
    const PixelRect area = grabber->area();
    LogInfo("screen capture set up again after a screen change: {}x{} at {},{}", area.width, area.height, area.x,
            area.y);
    // Frames still held elsewhere keep what they need of the old grabber.
    m_shared->grabber = std::move(grabber);
    std::lock_guard lock(m_shared->mutex);
    m_area = area;
    ++m_reinits;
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
    auto next = Clock::now();
    bool warnedGrab = false;
    while (!shared->stopped.load()) {
        X11ScreenGrabber &grabber = *shared->grabber;
        CapturedFrame frame;
        if (grabber.needsReinit()) {
            // The screen changed: capture the new one rather than the old
            // area; a failed set-up is tried again at the next tick.
            reopenGrabber();
        } else if (grabber.poll()) {
            const bool queued = m_config.queue != nullptr;
            CaptureStatus status = CaptureStatus::noBuffer;
            if (queued && shared->waiting.load() >= m_config.queueDepth) {
                ++m_deferred;
            } else if ((status = grabber.grab(frame)) == CaptureStatus::reinit) {
                reopenGrabber();
            } else if (status == CaptureStatus::ok) {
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
                // Every buffer held, or the server refused: try again next tick.
                LogWarn("screen grab failed or no free buffer; retrying");
                warnedGrab = true;
            }
        }
        frame = {};  // the buffer goes back to the pool before the wait
        next += period;
        const auto now = Clock::now();
        if (next < now)
            next = now;  // fell behind: no burst of catch-up grabs
        std::unique_lock lock(shared->mutex);
        shared->wake.wait_until(lock, next, [&] { return shared->stopped.load(); });
    }
}

} // namespace Platform
