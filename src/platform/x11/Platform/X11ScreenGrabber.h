#pragma once
// Screen grabbing on an X11 display: MIT-SHM for the pixels, DAMAGE for what
// changed, XFixes for the cursor, RandR for the main monitor's rectangle.
//
// The one backend behind both capture roads (DisplayStream). Thread rule: one
// thread at a time calls poll() and grab(); frames may be released on any
// thread, also after the grabber is gone (their buffers keep what they need).

#include "Platform/CapturedFrame.h"

#include <functional>
#include <memory>
#include <string>

namespace Platform {

// How a grab went. `reinit`: the screen changed (a RandR size change, or the
// main monitor moved when the area was chosen from it) since the grabber was
// opened; it will not grab the old area again, and the caller opens a new
// grabber instead of failing.
enum class CaptureStatus { ok, noBuffer, reinit, error };

class X11ScreenGrabber {
public:
    struct Options {
        std::string displayName; // empty: $DISPLAY
        bool showCursor = true;
        int poolSize = 3; // buffers that may be held at once
        // Called on whichever thread lets go of a frame's last copy, once its
        // buffer is free again (a capture waiting for a buffer wakes on it).
        std::function<void()> bufferReleased;
        PixelRect area; // empty: the primary monitor (whole screen without RandR monitors)
    };

    // Empty text when screen capture can work in this session, else the reason
    // for the user (a Wayland session, no X display).
    static std::string sessionProblem();

    // The main monitor's rectangle in root-window pixels (empty on failure).
    static PixelRect mainMonitorArea(const std::string &displayName, std::string &error);

    static std::unique_ptr<X11ScreenGrabber> open(const Options &options, std::string &error);
    ~X11ScreenGrabber();
    X11ScreenGrabber(const X11ScreenGrabber &) = delete;
    X11ScreenGrabber &operator=(const X11ScreenGrabber &) = delete;

    // The captured rectangle in root-window pixels.
    PixelRect area() const;
    bool usesSharedMemory() const;

    // Takes in pending damage, pointer movement and screen changes. True when
    // the picture inside the area changed since the last grab (always before
    // the first, and always once re-initialising is needed).
    bool poll();

    // Grabs the area into a free buffer, the cursor drawn in. Without `ok`
    // the frame is empty and the changes seen so far stay pending for the
    // next grab (noBuffer: every buffer is held elsewhere; error: the server
    // refused the grab).
    CaptureStatus grab(CapturedFrame &frame);
    // As above; an empty frame for every status but `ok`.
    CapturedFrame grab();
    // A screen change was seen: every later grab reports `reinit`.
    bool needsReinit() const;
    // The X server dropped the connection (it ended): every later grab
    // reports `error`, poll() sees nothing, waitForEvents() waits only for
    // its wake-up descriptor or the time-out.
    bool connectionLost() const;
    // Sleeps until the server has news for poll() (damage, a cursor or
    // screen change), `wakeFd` is readable, or `timeoutMs` passed (-1: no
    // limit). Returns at once when news already waits in Xlib's queue. A
    // wake-up read from `wakeFd` (an eventfd) is taken, not seen again.
    // With `serverNews` false only `wakeFd` and the time-out end the sleep:
    // for a capture that has a change pending and waits for its time, news
    // of more changes can wait in the socket till then.
    void waitForEvents(int timeoutMs, int wakeFd, bool serverNews = true);
    // How long a capture with nothing pending may sleep: the frame time when
    // the pointer must be asked for (no news of its motion), else longer.
    int idleWaitMs(int frameMs) const;

private:
    struct Impl;
    explicit X11ScreenGrabber(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace Platform
