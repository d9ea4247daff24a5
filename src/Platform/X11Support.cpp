/*
 * Opens displays, traps X errors and finds the rectangle of an output. ErrorTrap swaps the
 * process-wide Xlib error handler, so the globals below carry its state and admit one trap at a
 * time. outputRect sets a trap itself and mainDisplayRect calls it, so neither may be called by a
 * thread that already holds a trap: it would wait for itself.
 */
#include "Platform/X11Support.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace Platform::x11 {

DisplayPtr openDisplay(const std::string &name, std::string *error)
{
    DisplayPtr dpy(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
    if (!dpy && error)
        *error = "cannot open the X display " + (name.empty() ? std::string("$DISPLAY") : name);
    return dpy;
}

namespace {
std::mutex g_trapMutex;
std::condition_variable g_trapFree;
// Marks a live trap. It is a flag rather than a held lock, because the trap outlasts the
// constructor that takes the mutex.
bool g_trapBusy = false;
// Read by the handler on whichever thread Xlib reports an error.
std::atomic<Display *> g_trapDisplay{nullptr};
std::atomic<int> g_trapError{0};
std::atomic<int> g_trapLastCode{0};
std::atomic<XErrorHandler> g_previous{nullptr};

int trapHandler(Display *dpy, XErrorEvent *ev)
{
    // Runs on the thread that talks to the trapped display, inside Xlib.
    if (dpy == g_trapDisplay) {
        g_trapError = 1;
        g_trapLastCode = ev->error_code;
        return 0;
    }
    const XErrorHandler previous = g_previous.load();
    return previous ? previous(dpy, ev) : 0;
}
} // namespace

ErrorTrap::ErrorTrap(Display *dpy) : m_dpy(dpy)
{
    std::unique_lock lock(g_trapMutex);
    g_trapFree.wait(lock, [] { return !g_trapBusy; });
    g_trapBusy = true;
    // Lets errors of earlier requests arrive before the handler changes, so they are not counted
    // against this trap.
    XSync(m_dpy, False);
    g_trapDisplay = m_dpy;
    g_trapError = 0;
    g_trapLastCode = 0;
    g_previous = XSetErrorHandler(trapHandler);
}

ErrorTrap::~ErrorTrap()
{
    // Requests are buffered and their errors come back late; syncing first brings this trap's
    // errors in while trapHandler is still installed.
    XSync(m_dpy, False);
    std::lock_guard lock(g_trapMutex);
    XSetErrorHandler(g_previous.load());
    g_previous = nullptr;
    g_trapDisplay = nullptr;
    g_trapBusy = false;
    g_trapFree.notify_one();
}

bool ErrorTrap::syncFailed()
{
    XSync(m_dpy, False);
    const bool failed = g_trapError != 0;
    // Only the error flag is cleared; lastErrorCode keeps the last code.
    g_trapError = 0;
    return failed;
}

int ErrorTrap::lastErrorCode() const { return g_trapLastCode; }

bool haveRandr12(Display *dpy)
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(dpy, &eventBase, &errorBase) || !XRRQueryVersion(dpy, &major, &minor))
        return false;
    // 1.2 and 2.0 pass, 1.1 does not.
    return major > 1 || (major == 1 && minor >= 2);
}

std::optional<DisplayRect> outputRect(Display *dpy, RROutput output)
{
    if (output == None || !haveRandr12(dpy))
        return std::nullopt;
    const Window root = DefaultRootWindow(dpy);
    ResourcesPtr res(XRRGetScreenResourcesCurrent(dpy, root));
    if (!res)
        return std::nullopt;
    ErrorTrap trap(dpy);  // a stale id gives BadRROutput
    OutputInfoPtr info(XRRGetOutputInfo(dpy, res.get(), output));
    // An output that is switched off has no CRTC and so no rectangle.
    if (trap.syncFailed() || !info || info->crtc == None)
        return std::nullopt;
    CrtcInfoPtr crtc(XRRGetCrtcInfo(dpy, res.get(), info->crtc));
    if (!crtc || crtc->mode == None || crtc->width == 0 || crtc->height == 0)
        return std::nullopt;
    return DisplayRect{crtc->x, crtc->y, int(crtc->width), int(crtc->height)};
}

DisplayRect mainDisplayRect(Display *dpy)
{
    const DisplayRect whole{0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
    if (!haveRandr12(dpy))
        return whole;
    const Window root = DefaultRootWindow(dpy);
    // With no primary set the id is None, which outputRect turns into an empty result.
    if (auto r = outputRect(dpy, XRRGetOutputPrimary(dpy, root)))
        return *r;
    ResourcesPtr res(XRRGetScreenResourcesCurrent(dpy, root));
    if (!res)
        return whole;
    for (int i = 0; i < res->noutput; ++i) {
        auto r = outputRect(dpy, res->outputs[i]);
        if (r && r->x == 0 && r->y == 0)
            return *r;
    }
    return whole;
}

} // namespace Platform::x11
