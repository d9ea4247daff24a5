#pragma once
// Xlib and RandR helpers shared by the platform's X11 pieces. Internal to
// src/Platform: code above the platform layer never includes this header.

#include "Platform/InputInjector.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <optional>
#include <string>

namespace Platform::x11 {

struct DisplayCloser {
    void operator()(Display *d) const { if (d) XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct ResourcesFree {
    void operator()(XRRScreenResources *r) const { if (r) XRRFreeScreenResources(r); }
};
struct OutputInfoFree {
    void operator()(XRROutputInfo *o) const { if (o) XRRFreeOutputInfo(o); }
};
struct CrtcInfoFree {
    void operator()(XRRCrtcInfo *c) const { if (c) XRRFreeCrtcInfo(c); }
};
using ResourcesPtr = std::unique_ptr<XRRScreenResources, ResourcesFree>;
using OutputInfoPtr = std::unique_ptr<XRROutputInfo, OutputInfoFree>;
using CrtcInfoPtr = std::unique_ptr<XRRCrtcInfo, CrtcInfoFree>;

// Opens the display (empty name: $DISPLAY); null with the reason.
DisplayPtr openDisplay(const std::string &name, std::string *error);

// Catches the X errors of one display for its lifetime (Xlib's default
// handler would end the process). Errors of other displays go to the handler
// that was installed before. One trap at a time in the process; others wait.
class ErrorTrap {
public:
    explicit ErrorTrap(Display *dpy);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;
    // Syncs with the server and reports whether an error arrived since the
    // trap was set or last cleared; clears it.
    bool syncFailed();
    int lastErrorCode() const;

private:
    Display *m_dpy;
};

// True when the server has RandR 1.2 or later.
bool haveRandr12(Display *dpy);
// The rectangle a RandR output scans out, when it has an enabled CRTC.
std::optional<DisplayRect> outputRect(Display *dpy, RROutput output);
// The primary output's rectangle; without one, the first enabled output at
// the origin, else the whole root window.
DisplayRect mainDisplayRect(Display *dpy);

} // namespace Platform::x11
