#include "Platform/DisplayStream.h"

#include "Platform/CapturePacer.h"
#include "Platform/Log.h"
#include "Platform/X11ScreenGrabber.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Platform {

// What the capture thread and the queued deliveries share; queued blocks may
// outlive the stream object, so they hold this rather than the stream.
struct DisplayStream::Shared {
    Handler handler;
    std::atomic<bool> stopped{false};
    std::atomic<int> waiting{0}; // frames queued but not yet handled
    std::atomic<bool> frameRequested{false};
    // Set while the capture thread looks for a free buffer or waits for one:
    // only then does a buffer's return wake it (else it would wake for
    // nothing once a picture, as the encoder lets each go long before the
    // next change is due).
    std::atomic<bool> wantsBuffer{false};
    std::mutex mutex; // guards the area
    // Wakes the capture thread: stop(), a requested frame, a buffer let go.
    int wakeFd = -1;
    std::unique_ptr<X11ScreenGrabber> grabber;

    ~Shared()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
    void wake() const
    {
        if (wakeFd < 0)
            return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
};

DisplayStream::DisplayStream(Config config, Handler handler) : m_config(std::move(config))
{
    m_shared = std::make_shared<Shared>();
    m_shared->handler = std::move(handler);
    m_shared->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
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
    // When every buffer is held, the change stays pending until one comes
    // back, and its return wakes the capture thread.
    opts.poolSize = std::max(1, m_config.buffers);
    opts.bufferReleased = [weak = std::weak_ptr<Shared>(m_shared)] {
        const auto shared = weak.lock();
        if (!shared)
            return;
        // The buffer was marked free (sequentially consistent) before this
        // look: either the capture thread's search, which follows its setting
        // of the flag, finds the buffer free, or this finds the flag set.
        if (shared->wantsBuffer.exchange(false))
            shared->wake();
    };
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
    m_shared->stopped.store(true);
    m_shared->wake();
    if (m_thread.joinable())
        m_thread.join();
    m_shared->grabber.reset();
}

void DisplayStream::requestFrame()
{
    m_shared->frameRequested.store(true);
    m_shared->wake();
}

CaptureStatus DisplayStream::grabFrame(X11ScreenGrabber &grabber, CapturedFrame &frame)
{
    m_shared->wantsBuffer.store(true);
    const CaptureStatus status = grabber.grab(frame);
    if (status != CaptureStatus::noBuffer)
        m_shared->wantsBuffer.store(false);
    return status;
}

void DisplayStream::run()
{
    const std::string name = m_config.threadName.substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());
    using Clock = std::chrono::steady_clock;
    const auto nowUs = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    };
    // Grabs follow the server's damage notices, at most one per minimum frame time.
    CapturePacer pacer(std::int64_t(m_config.minimumFrameTime * 1e6));
    const int intervalMs = int((pacer.intervalUs() + 999) / 1000);
    auto shared = m_shared;
    bool warnedGrab = false;
    while (!shared->stopped.load()) {
        X11ScreenGrabber &grabber = *shared->grabber;
        CapturedFrame frame;
        if (grabber.connectionLost()) {
            // The X server is gone: nothing more to capture; wait for stop().
            if (!warnedGrab)
                LogWarn("screen capture ends: the X server connection was lost");
            warnedGrab = true;
            grabber.waitForEvents(-1, shared->wakeFd);
            continue;
        }
        if (grabber.needsReinit()) {
            // The screen changed: capture the new one rather than the old
            // area; a failed set-up is tried again after a frame time.
            if (!reopenGrabber())
                shared->grabber->waitForEvents(intervalMs, shared->wakeFd);
            continue;
        }
        // Takes in damage and pointer movement; a change stays pending until grabbed.
        const bool changed = grabber.poll();
        if (shared->frameRequested.exchange(false) || changed)
            pacer.noteChange(nowUs());
        const std::int64_t now = nowUs();
        std::int64_t wait = pacer.waitUs(now);
        if (wait == 0) {
            const bool queued = m_config.queue != nullptr;
            CaptureStatus status = CaptureStatus::noBuffer;
            if (queued && shared->waiting.load() >= m_config.queueDepth) {
                ++m_deferred;
                wait = pacer.intervalUs(); // the consumer is behind: look again a frame time later
            } else if ((status = grabFrame(grabber, frame)) == CaptureStatus::reinit) {
                reopenGrabber();
                continue;
            } else if (status == CaptureStatus::ok) {
                pacer.grabbed(now); // when the grab started: its own time does not move the schedule
                warnedGrab = false;
                ++m_delivered;
                if (m_config.prepare)
                    m_config.prepare(frame);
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
                frame = {}; // the buffer goes back to the pool before the wait
                continue;   // the grab may have taken events in: look again before sleeping
            } else {
                if (status == CaptureStatus::error && !warnedGrab) {
                    LogWarn("screen grab failed; retrying");
                    warnedGrab = true;
                }
                // Every buffer held (the buffer's return wakes this thread),
                // or the server refused: try again a frame time later at most.
                wait = pacer.intervalUs();
            }
        }
        frame = {};
        // Without a pending change, sleep until the server reports one (damage,
        // pointer motion), or as long as the grabber needs to look at the pointer.
        // With one pending (its time not come, no buffer, the consumer behind),
        // further changes go into the same grab: only a wake-up or the time
        // ends the sleep, not every notice of a source drawing faster than the
        // frame rate.
        const int sleepMs = wait < 0 ? grabber.idleWaitMs(intervalMs) : int((wait + 999) / 1000);
        grabber.waitForEvents(sleepMs, shared->wakeFd, wait < 0);
    }
}

} // namespace Platform
