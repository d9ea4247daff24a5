// Before any X11 header: Xlib's macros (None, Status...) would break Qt's.
#include "Platform/Log.h"

#include "Platform/X11Support.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace Platform::x11 {

namespace {

// One record per open display; the handler finds it by the display pointer.
struct ErrorRecord {
    std::atomic<std::uint64_t> count{0};
    std::atomic<int> lastCode{0};
    std::atomic<bool> lost{false};
};

std::mutex g_mutex; // guards g_records; never held while calling Xlib
std::unordered_map<Display *, std::shared_ptr<ErrorRecord>> g_records;

std::shared_ptr<ErrorRecord> recordOf(Display *dpy)
{
    std::lock_guard lock(g_mutex);
    const auto it = g_records.find(dpy);
    return it == g_records.end() ? nullptr : it->second;
}

// Runs inside Xlib on the thread that talks to the display, with the
// display's own lock held.
int recordError(Display *dpy, XErrorEvent *ev)
{
    if (auto record = recordOf(dpy)) {
        record->lastCode.store(ev->error_code);
        record->count.fetch_add(1);
    } else {
        LogWarn("X error {} (request {}.{}) on a display of unknown owner", int(ev->error_code), int(ev->request_code),
                int(ev->minor_code));
    }
    return 0;
}

// The connection broke. Xlib calls this, then the display's exit handler,
// on the thread that noticed; it returns, so Xlib goes on to the handler below.
int connectionBroke(Display *)
{
    LogWarn("the connection to the X server broke");
    return 0;
}

// Instead of Xlib's exit(): the display is unusable from now on (Xlib fails
// every later call on it) and its owner sees it lost. Only the main thread's
// toolkit connection may end the process.
void keepRunning(Display *dpy, void *)
{
    if (auto record = recordOf(dpy))
        record->lost.store(true);
}

void setUpOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Before any other Xlib call: capture, input and the virtual display
        // talk to their own connections from their own threads.
        XInitThreads();
        XSetErrorHandler(recordError);
        XSetIOErrorHandler(connectionBroke);
    });
}

} // namespace

DisplayPtr openDisplay(const std::string &name, std::string *error)
{
    setUpOnce();
    DisplayPtr dpy(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
    if (!dpy) {
        if (error)
            *error = "cannot open the X display " + (name.empty() ? std::string("$DISPLAY") : name);
        return nullptr;
    }
    XSetIOErrorExitHandler(dpy.get(), keepRunning, nullptr);
    std::lock_guard lock(g_mutex);
    g_records[dpy.get()] = std::make_shared<ErrorRecord>();
    return dpy;
}

bool connectionLost(Display *dpy)
{
    const auto record = recordOf(dpy);
    return record && record->lost.load();
}

void DisplayCloser::operator()(Display *d) const
{
    if (!d)
        return;
    bool lost = false;
    {
        std::lock_guard lock(g_mutex);
        if (const auto it = g_records.find(d); it != g_records.end()) {
            lost = it->second->lost.load();
            g_records.erase(it);
        }
    }
    // A broken connection is left as it is: Xlib may wait on it for ever.
    if (!lost)
        XCloseDisplay(d);
}

ErrorTrap::ErrorTrap(Display *dpy, bool sync) : m_dpy(dpy)
{
    if (sync)
        XSync(m_dpy, False);
    if (auto record = recordOf(m_dpy))
        m_seen = record->count.load();
}

bool ErrorTrap::failed()
{
    auto record = recordOf(m_dpy);
    if (!record)
        return false;
    const std::uint64_t now = record->count.load();
    const bool failed = now != m_seen;
    m_seen = now;
    return failed;
}

bool ErrorTrap::syncFailed()
{
    XSync(m_dpy, False);
    return failed();
}

int ErrorTrap::lastErrorCode() const
{
    auto record = recordOf(m_dpy);
    return record ? record->lastCode.load() : 0;
}

bool haveRandr12(Display *dpy)
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(dpy, &eventBase, &errorBase) || !XRRQueryVersion(dpy, &major, &minor))
        return false;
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
    ErrorTrap trap(dpy); // a stale id gives BadRROutput
    OutputInfoPtr info(XRRGetOutputInfo(dpy, res.get(), output));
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
