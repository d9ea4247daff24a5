#pragma once
// A stream of screen pictures that delivers a frame only when the screen
// changed: the shape of a display stream (and of a screen input that removes
// duplicate frames). Both capture roads of a cast run on it.
//
// A capture thread sleeps until the X server reports damage or pointer motion
// (without XInput 2 it looks at the pointer once per frame time; the pointer
// makes no damage) and grabs as soon as something changed, at most once per
// minimum frame time on average (CapturePacer): the grabs follow the changes,
// not a fixed clock. After a screen
// change (a RandR resize) it sets capture up again for the new screen and
// goes on; frames then come at the new size. The handler runs
// on the given queue, or on the capture thread itself when no queue is given
// (the capture thread is then the frames' serial queue). At most `queueDepth`
// frames wait for a queued handler; while that many wait, changes stay pending
// and are grabbed a frame time later, so a slow consumer lowers the frame rate
// instead of building a queue. Picture buffers (`buffers`): with two, the
// consumer may hold one frame while the next picture goes into the other; with
// one (a consumer that lets go of each frame once it has taken the picture in,
// as a cast's encoder does) a change waits for the frame to come back, and the
// capture thread wakes as soon as it does. A consumer that takes the picture
// in on the capture thread itself (`prepare`, a cast's encoder converting it)
// gives the buffer back before the frame is even queued.
//
// Thread rule: start() and stop() on one thread (the owner's). After stop()
// returns the handler is not called again, also for frames already queued.

#include "Platform/CapturedFrame.h"
#include "Platform/Dispatch.h"
#include "Platform/X11ScreenGrabber.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace Platform {

class DisplayStream {
public:
    using Handler = std::function<void(const CapturedFrame &frame)>;

    struct Config {
        std::string displayName;        // empty: $DISPLAY
        PixelRect area;                 // empty: the main monitor
        double minimumFrameTime = 0.05; // seconds per grab, on average
        bool showCursor = true;
        int queueDepth = 2;
        int buffers = 2;        // picture buffers; a held frame keeps one
        DispatchQueuePtr queue; // null: the capture thread
        std::string threadName = "displayStream";
        // Runs on the capture thread with each grabbed frame before it is
        // handed on: a consumer that takes the picture in there (an encoder
        // converting it) may let the frame's buffer go, so the next grab
        // need not wait for the queued handler.
        std::function<void(CapturedFrame &frame)> prepare;
    };

    DisplayStream(Config config, Handler handler);
    ~DisplayStream();
    DisplayStream(const DisplayStream &) = delete;
    DisplayStream &operator=(const DisplayStream &) = delete;

    // Opens the display and starts the capture thread. False with the reason
    // when the session cannot capture (Wayland, no display, no extensions).
    bool start(std::string &error);
    void stop();
    bool isRunning() const { return m_running.load(); }
    // Grabs and delivers the screen once more even when nothing changed (a
    // new frame whose change is only the cursor), for a consumer that keeps
    // no pixels of its own. Any thread.
    void requestFrame();
    // The captured rectangle (valid after a successful start); it changes
    // when a screen change makes the capture set itself up again.
    PixelRect area() const;
    // How often capture was set up again after a screen change.
    std::uint64_t reinitialisations() const { return m_reinits.load(); }

    // Frames grabbed and frames skipped because the consumer was behind.
    std::uint64_t framesDelivered() const { return m_delivered.load(); }
    std::uint64_t framesDeferred() const { return m_deferred.load(); }

private:
    struct Shared;
    void run();
    X11ScreenGrabber::Options grabberOptions() const;
    // On the capture thread: a new grabber for the changed screen.
    bool reopenGrabber();
    // A grab that, finding every buffer held, has the next buffer returned wake the thread.
    CaptureStatus grabFrame(X11ScreenGrabber &grabber, CapturedFrame &frame);

    Config m_config;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    PixelRect m_area; // guarded by the shared mutex
    std::atomic<std::uint64_t> m_reinits{0};
    std::atomic<std::uint64_t> m_delivered{0};
    std::atomic<std::uint64_t> m_deferred{0};
};

} // namespace Platform
