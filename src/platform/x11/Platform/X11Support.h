#pragma once
// Xlib and RandR helpers shared by the platform's X11 pieces, and the one
// owner of X11 connections and X error handling in the process: every X11
// user opens its display through openDisplay(), which sets Xlib up for
// threads and installs the process's only X error handler. Errors are
// recorded per display, so a failed request on one connection never shows up
// as a failure on another, and never ends the process (Xlib's default). A
// connection the server dropped (the server ended) is marked lost instead of
// ending the process from whichever thread noticed it, as Xlib would: later
// calls on that display fail at once, and its owner stops using it.
// Internal to src/Platform: code above the platform layer never includes
// this header.
//
// Thread rule: openDisplay(), the closer and ErrorTrap may be used from any
// thread; one display is used by one thread at a time (its owner's rule).

#include "Platform/InputInjector.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Platform::x11 {

// Forgets the display's error record, then closes it.
struct DisplayCloser {
    void operator()(Display *d) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct ResourcesFree {
    void operator()(XRRScreenResources *r) const
    {
        if (r)
            XRRFreeScreenResources(r);
    }
};
struct OutputInfoFree {
    void operator()(XRROutputInfo *o) const
    {
        if (o)
            XRRFreeOutputInfo(o);
    }
};
struct CrtcInfoFree {
    void operator()(XRRCrtcInfo *c) const
    {
        if (c)
            XRRFreeCrtcInfo(c);
    }
};
using ResourcesPtr = std::unique_ptr<XRRScreenResources, ResourcesFree>;
using OutputInfoPtr = std::unique_ptr<XRROutputInfo, OutputInfoFree>;
using CrtcInfoPtr = std::unique_ptr<XRRCrtcInfo, CrtcInfoFree>;

// Opens the display (empty name: $DISPLAY); null with the reason.
DisplayPtr openDisplay(const std::string &name, std::string *error);

// True once the display's connection to the server broke.
bool connectionLost(Display *dpy);

// Watches the X errors of one display opened by openDisplay() from its
// making on. Traps may nest and may watch different displays on different
// threads at once.
class ErrorTrap {
public:
    // `sync`: first waits for the replies of earlier requests, so their
    // errors are not counted here (one round trip).
    explicit ErrorTrap(Display *dpy, bool sync = true);
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;
    // Syncs with the server and reports whether an error arrived since the
    // trap was made or last asked; clears it.
    bool syncFailed();
    // As syncFailed() without the round trip: for requests that wait for
    // their reply themselves (XGetImage, XShmGetImage).
    bool failed();
    // The code of the display's latest error.
    int lastErrorCode() const;

private:
    Display *m_dpy;
    std::uint64_t m_seen = 0;
};

// True when the server has RandR 1.2 or later.
bool haveRandr12(Display *dpy);
// The rectangle a RandR output scans out, when it has an enabled CRTC.
std::optional<DisplayRect> outputRect(Display *dpy, RROutput output);
// The primary output's rectangle; without one, the first enabled output at
// the origin, else the whole root window.
DisplayRect mainDisplayRect(Display *dpy);

} // namespace Platform::x11
