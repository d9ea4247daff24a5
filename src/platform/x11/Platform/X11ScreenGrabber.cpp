#include "Platform/X11ScreenGrabber.h"

// Before any X11 header: Xlib's macros (None, Status...) would break Qt's.
#include "Platform/Log.h"

#include "Platform/X11Support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace Platform {

namespace {

// How often the pointer is looked at without news of its motion.
constexpr std::int64_t kPointerCheckUs = 500000;

std::int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The grabber's connection, shared with the buffers that outlive it.
struct DisplayConnection {
    x11::DisplayPtr handle;
    Display *dpy = nullptr;
};

// One picture buffer of the pool: a shared-memory XImage, or plain memory
// when the server offers no MIT-SHM (a remote display).
struct Slot {
    std::shared_ptr<DisplayConnection> conn;
    XShmSegmentInfo shm{};
    XImage *image = nullptr;
    std::vector<std::uint8_t> heap;
    FrameBuffer fb;
    std::atomic<bool> busy{false};
    std::function<void()> released; // the grabber's bufferReleased
    // The grab whose picture the buffer holds (0: none, or not whole), and
    // where the cursor was drawn into it: a buffer that holds the last grab
    // needs only the rows that changed since, and those under its cursor.
    std::uint64_t holds = 0;
    PixelRect cursorDrawn;

    ~Slot()
    {
        if (image) {
            if (!x11::connectionLost(conn->dpy)) { // else the server is gone, and the segment with it
                XShmDetach(conn->dpy, &shm);
                XSync(conn->dpy, False);
            }
            image->data = nullptr; // the segment is not malloc'ed memory
            XDestroyImage(image);
        }
        if (shm.shmaddr && shm.shmaddr != reinterpret_cast<char *>(-1))
            shmdt(shm.shmaddr);
    }
};

struct CursorPicture {
    unsigned long serial = 0;
    int width = 0;
    int height = 0;
    int xhot = 0;
    int yhot = 0;
    std::vector<std::uint32_t> argb; // premultiplied, as XFixes gives it
};

// The primary RandR monitor (else the first), clipped to the screen; the
// whole screen when the server reports no monitors.
PixelRect primaryMonitor(Display *dpy, Window root, const PixelRect &screen)
{
    int eventBase = 0, errorBase = 0;
    if (!XRRQueryExtension(dpy, &eventBase, &errorBase))
        return screen;
    int n = 0;
    XRRMonitorInfo *monitors = XRRGetMonitors(dpy, root, True, &n);
    if (!monitors)
        return screen;
    int pick = n > 0 ? 0 : -1;
    for (int i = 0; i < n; ++i)
        if (monitors[i].primary) {
            pick = i;
            break;
        }
    PixelRect area = screen;
    if (pick >= 0) {
        const PixelRect m =
            PixelRect{monitors[pick].x, monitors[pick].y, monitors[pick].width, monitors[pick].height}.intersected(
                screen);
        if (!m.isEmpty())
            area = m;
    }
    XRRFreeMonitors(monitors);
    return area;
}

} // namespace

struct X11ScreenGrabber::Impl {
    Options options;
    std::shared_ptr<DisplayConnection> conn;
    Window root = 0;
    PixelRect area;
    bool useShm = false;
    std::vector<std::shared_ptr<Slot>> slotPool;

    int damageEventBase = 0;
    Damage damage = 0;
    int fixesEventBase = 0;
    int randrEventBase = -1; // -1: no RandR
    // XInput 2 raw motion tells when the pointer moved (-1: no XInput 2; the
    // pointer is then asked for at every poll).
    int xiOpcode = -1;
    bool pointerEvent = true;
    std::int64_t pointerAskedUs = 0;

    // The screen at open; a RandR change of its size (or of the main
    // monitor, when the area was chosen from it) means re-initialise.
    PixelRect screen;
    bool screenChangeSeen = false;
    bool needsReinit = false;

    bool firstGrab = true;
    bool damageSeen = false;
    PixelRect pendingDirty; // in area coordinates
    std::uint64_t stream = 0;
    std::uint64_t sequence = 0;

    // Cursor state: where it was drawn into the last delivered frame.
    CursorPicture cursor;
    bool cursorShapeChanged = true;
    int pointerX = -1;
    int pointerY = -1;
    PixelRect lastCursorRect; // in area coordinates

    ~Impl()
    {
        slotPool.clear();
        if (conn && conn->dpy && !x11::connectionLost(conn->dpy)) {
            if (damage)
                XDamageDestroy(conn->dpy, damage);
            XSync(conn->dpy, False);
        }
    }

    bool makeSlots(std::string &error);
    std::shared_ptr<Slot> makeShmSlot();
    void drainEvents();
    void checkScreen();
    void refreshCursorShape();
    void drawCursor(const FrameBuffer &fb);
    PixelRect cursorRect() const
    {
        return {pointerX - cursor.xhot - area.x, pointerY - cursor.yhot - area.y, cursor.width, cursor.height};
    }
};

std::string X11ScreenGrabber::sessionProblem()
{
    const char *type = std::getenv("XDG_SESSION_TYPE");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    const bool isX11Session = type && std::strcmp(type, "x11") == 0;
    if ((type && std::strcmp(type, "wayland") == 0) || (wayland && *wayland && !isX11Session))
        return "Screen casting needs an X11 session; it is not available under Wayland. "
               "Log in with an X11 (Xorg) session to cast.";
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display)
        return "Screen casting needs an X11 display, and none is set ($DISPLAY is empty).";
    return {};
}

PixelRect X11ScreenGrabber::mainMonitorArea(const std::string &displayName, std::string &error)
{
    DisplayConnection conn;
    conn.handle = x11::openDisplay(displayName, nullptr);
    conn.dpy = conn.handle.get();
    if (!conn.dpy) {
        error = "Cannot open the X11 display " + (displayName.empty() ? std::string("$DISPLAY") : displayName);
        return {};
    }
    const Window root = DefaultRootWindow(conn.dpy);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(conn.dpy, root, &attrs)) {
        error = "Cannot read the X11 root window";
        return {};
    }
    return primaryMonitor(conn.dpy, root, {0, 0, attrs.width, attrs.height});
}

std::unique_ptr<X11ScreenGrabber> X11ScreenGrabber::open(const Options &options, std::string &error)
{
    static std::atomic<std::uint64_t> nextStream{1};
    auto d = std::make_unique<Impl>();
    d->options = options;
    d->stream = nextStream.fetch_add(1);
    if (d->options.poolSize < 1)
        d->options.poolSize = 1;
    d->conn = std::make_shared<DisplayConnection>();
    d->conn->handle = x11::openDisplay(options.displayName, nullptr);
    d->conn->dpy = d->conn->handle.get();
    if (!d->conn->dpy) {
        error = "Cannot open the X11 display " +
                (options.displayName.empty() ? std::string("$DISPLAY") : options.displayName);
        return nullptr;
    }
    Display *dpy = d->conn->dpy;
    d->root = DefaultRootWindow(dpy);

    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy, d->root, &attrs)) {
        error = "Cannot read the X11 root window";
        return nullptr;
    }
    if (attrs.depth != 24 && attrs.depth != 32) {
        error = "Unsupported X11 screen depth " + std::to_string(attrs.depth) + " (24 or 32 needed)";
        return nullptr;
    }
    const PixelRect screen{0, 0, attrs.width, attrs.height};
    d->screen = screen;

    d->area = options.area.isEmpty() ? primaryMonitor(dpy, d->root, screen) : options.area;
    d->area = d->area.intersected(screen);
    if (d->area.isEmpty()) {
        error = "The capture area lies outside the X11 screen";
        return nullptr;
    }

    int damageError = 0;
    if (!XDamageQueryExtension(dpy, &d->damageEventBase, &damageError)) {
        error = "The X11 server lacks the DAMAGE extension";
        return nullptr;
    }
    int fixesError = 0;
    if (!XFixesQueryExtension(dpy, &d->fixesEventBase, &fixesError)) {
        error = "The X11 server lacks the XFIXES extension";
        return nullptr;
    }
    d->damage = XDamageCreate(dpy, d->root, XDamageReportDeltaRectangles);
    if (options.showCursor)
        XFixesSelectCursorInput(dpy, d->root, XFixesDisplayCursorNotifyMask);
    int xiEvent = 0, xiError = 0, xiMajor = 2, xiMinor = 0;
    if (options.showCursor && XQueryExtension(dpy, "XInputExtension", &d->xiOpcode, &xiEvent, &xiError) &&
        XIQueryVersion(dpy, &xiMajor, &xiMinor) == Success) {
        unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(mask, XI_RawMotion);
        XIEventMask events{XIAllMasterDevices, int(sizeof mask), mask};
        XISelectEvents(dpy, d->root, &events, 1);
    } else {
        d->xiOpcode = -1;
    }
    int randrError = 0;
    if (XRRQueryExtension(dpy, &d->randrEventBase, &randrError))
        XRRSelectInput(dpy, d->root, RRScreenChangeNotifyMask);
    else
        d->randrEventBase = -1;

    if (!d->makeSlots(error))
        return nullptr;
    XSync(dpy, False);
    return std::unique_ptr<X11ScreenGrabber>(new X11ScreenGrabber(std::move(d)));
}

std::shared_ptr<Slot> X11ScreenGrabber::Impl::makeShmSlot()
{
    Display *dpy = conn->dpy;
    auto slot = std::make_shared<Slot>();
    slot->conn = conn;
    Visual *visual = DefaultVisual(dpy, DefaultScreen(dpy));
    const int depth = DefaultDepth(dpy, DefaultScreen(dpy));
    slot->image = XShmCreateImage(dpy, visual, unsigned(depth), ZPixmap, nullptr, &slot->shm, unsigned(area.width),
                                  unsigned(area.height));
    if (!slot->image)
        return nullptr;
    if (slot->image->bits_per_pixel != 32 || slot->image->byte_order != LSBFirst || slot->image->red_mask != 0xff0000 ||
        slot->image->blue_mask != 0xff) {
        return nullptr;
    }
    slot->shm.shmid =
        shmget(IPC_PRIVATE, size_t(slot->image->bytes_per_line) * size_t(slot->image->height), IPC_CREAT | 0600);
    if (slot->shm.shmid < 0)
        return nullptr;
    slot->shm.shmaddr = static_cast<char *>(shmat(slot->shm.shmid, nullptr, 0));
    if (slot->shm.shmaddr == reinterpret_cast<char *>(-1)) {
        shmctl(slot->shm.shmid, IPC_RMID, nullptr);
        slot->shm.shmaddr = nullptr;
        return nullptr;
    }
    slot->image->data = slot->shm.shmaddr;
    slot->shm.readOnly = False;
    x11::ErrorTrap trap(dpy);
    const bool attached = XShmAttach(dpy, &slot->shm);
    const bool refused = trap.syncFailed();
    // Marked for removal now: it goes away when both sides have detached.
    shmctl(slot->shm.shmid, IPC_RMID, nullptr);
    if (!attached || refused) {
        // Not attached on the server: the destructor must not detach.
        slot->image->data = nullptr;
        XDestroyImage(slot->image);
        slot->image = nullptr;
        return nullptr;
    }
    slot->fb = {reinterpret_cast<std::uint8_t *>(slot->shm.shmaddr), area.width, area.height,
                slot->image->bytes_per_line};
    return slot;
}

bool X11ScreenGrabber::Impl::makeSlots(std::string &error)
{
    Display *dpy = conn->dpy;
    useShm = XShmQueryExtension(dpy);
    for (int i = 0; i < options.poolSize && useShm; ++i) {
        auto slot = makeShmSlot();
        if (!slot) {
            useShm = false; // fall back to plain grabs for all buffers
            slotPool.clear();
            break;
        }
        slotPool.push_back(std::move(slot));
    }
    if (!useShm) {
        for (int i = 0; i < options.poolSize; ++i) {
            auto slot = std::make_shared<Slot>();
            slot->conn = conn;
            const int stride = area.width * 4;
            slot->heap.resize(size_t(stride) * size_t(area.height));
            slot->fb = {slot->heap.data(), area.width, area.height, stride};
            slotPool.push_back(std::move(slot));
        }
    }
    for (auto &slot : slotPool)
        slot->released = options.bufferReleased;
    if (slotPool.empty()) {
        error = "Cannot allocate capture buffers";
        return false;
    }
    return true;
}

X11ScreenGrabber::X11ScreenGrabber(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
X11ScreenGrabber::~X11ScreenGrabber() = default;

PixelRect X11ScreenGrabber::area() const { return d->area; }
bool X11ScreenGrabber::usesSharedMemory() const { return d->useShm; }

void X11ScreenGrabber::Impl::drainEvents()
{
    Display *dpy = conn->dpy;
    // One read of what the server has sent; the loop then takes what that
    // read brought in (a later arrival wakes the wait that follows).
    for (int queued = XPending(dpy); queued > 0; queued = XEventsQueued(dpy, QueuedAlready)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == damageEventBase + XDamageNotify) {
            // Each notice carries a rectangle the region did not hold yet.
            const auto &notice = reinterpret_cast<const XDamageNotifyEvent &>(ev);
            const PixelRect r =
                PixelRect{notice.area.x, notice.area.y, notice.area.width, notice.area.height}.intersected(area);
            if (!r.isEmpty())
                pendingDirty = pendingDirty.united({r.x - area.x, r.y - area.y, r.width, r.height});
            damageSeen = true;
        } else if (ev.type == fixesEventBase + XFixesCursorNotify)
            cursorShapeChanged = true;
        else if (xiOpcode >= 0 && ev.type == GenericEvent && ev.xcookie.extension == xiOpcode)
            pointerEvent = true;
        else if (randrEventBase >= 0 && ev.type == randrEventBase + RRScreenChangeNotify) {
            XRRUpdateConfiguration(&ev);
            screenChangeSeen = true;
        }
    }
    if (screenChangeSeen) {
        screenChangeSeen = false;
        checkScreen();
    }
    if (!damageSeen)
        return;
    damageSeen = false;
    // Emptied without asking for the region back (no round trip): the notices
    // said what it held, and what is damaged from now on comes as new notices.
    // The grab's request follows this one, so it sees everything emptied here.
    XDamageSubtract(dpy, damage, None, None);
}

void X11ScreenGrabber::Impl::checkScreen()
{
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(conn->dpy, root, &attrs))
        return;
    const PixelRect now{0, 0, attrs.width, attrs.height};
    bool changed = now.width != screen.width || now.height != screen.height;
    if (!changed && options.area.isEmpty()) {
        const PixelRect main = primaryMonitor(conn->dpy, root, now);
        changed = main.x != area.x || main.y != area.y || main.width != area.width || main.height != area.height;
    }
    if (changed && !needsReinit) {
        needsReinit = true;
        LogInfo("screen changed to {}x{}: capture must be set up again", now.width, now.height);
    }
}

bool X11ScreenGrabber::needsReinit() const { return d->needsReinit; }

int X11ScreenGrabber::idleWaitMs(int frameMs) const
{
    if (!d->options.showCursor || d->xiOpcode >= 0)
        return int(kPointerCheckUs / 1000);
    return frameMs;
}

void X11ScreenGrabber::waitForEvents(int timeoutMs, int wakeFd, bool serverNews)
{
    Display *dpy = d->conn->dpy;
    const bool lost = connectionLost();
    if (!lost) {
        XFlush(dpy); // the damage subtraction must reach the server to re-arm its notices
        if (serverNews && XEventsQueued(dpy, QueuedAlready) > 0)
            return;
    }
    // A lost connection's socket is readable for ever: only the wake-up counts then.
    pollfd fds[2] = {{lost || !serverNews ? -1 : ConnectionNumber(dpy), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs) > 0 && wakeFd >= 0 && (fds[1].revents & POLLIN)) {
        std::uint64_t count = 0; // taken once: a wake-up is not seen again
        [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
    }
}

bool X11ScreenGrabber::connectionLost() const { return x11::connectionLost(d->conn->dpy); }

bool X11ScreenGrabber::poll()
{
    if (connectionLost())
        return false;
    d->drainEvents();
    if (d->needsReinit)
        return true; // the next grab reports it
    if (d->options.showCursor) {
        Window rootRet = 0, childRet = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        bool moved = false;
        // With raw motion the pointer is asked for when it moved, and twice a
        // second for moves that make no device motion (a pointer warp).
        const std::int64_t now = nowUs();
        const bool ask = d->xiOpcode < 0 || d->pointerEvent || now - d->pointerAskedUs >= kPointerCheckUs;
        d->pointerEvent = false;
        if (ask)
            d->pointerAskedUs = now;
        if (ask && XQueryPointer(d->conn->dpy, d->root, &rootRet, &childRet, &rx, &ry, &wx, &wy, &mask)) {
            moved = rx != d->pointerX || ry != d->pointerY;
            d->pointerX = rx;
            d->pointerY = ry;
        }
        if (moved || d->cursorShapeChanged) {
            // Where it was drawn last, and where it is now with the last known
            // shape; the grab adds the exact new rectangle.
            const PixelRect frame{0, 0, d->area.width, d->area.height};
            d->pendingDirty = d->pendingDirty.united(d->lastCursorRect.united(d->cursorRect()).intersected(frame));
        }
    }
    return d->firstGrab || !d->pendingDirty.isEmpty();
}

void X11ScreenGrabber::Impl::refreshCursorShape()
{
    XFixesCursorImage *img = XFixesGetCursorImage(conn->dpy);
    if (!img)
        return;
    if (img->cursor_serial != cursor.serial || cursor.argb.empty()) {
        cursor.serial = img->cursor_serial;
        cursor.width = img->width;
        cursor.height = img->height;
        cursor.xhot = img->xhot;
        cursor.yhot = img->yhot;
        cursor.argb.resize(size_t(img->width) * size_t(img->height));
        // XFixes hands 32-bit ARGB values in unsigned longs.
        for (size_t i = 0; i < cursor.argb.size(); ++i)
            cursor.argb[i] = std::uint32_t(img->pixels[i]);
    }
    pointerX = img->x;
    pointerY = img->y;
    XFree(img);
    cursorShapeChanged = false;
}

void X11ScreenGrabber::Impl::drawCursor(const FrameBuffer &fb)
{
    const PixelRect r = cursorRect();
    const PixelRect clip = r.intersected({0, 0, fb.width, fb.height});
    if (clip.isEmpty())
        return;
    for (int y = clip.y; y < clip.y + clip.height; ++y) {
        const std::uint32_t *src = cursor.argb.data() + size_t(y - r.y) * size_t(cursor.width) + (clip.x - r.x);
        std::uint8_t *dst = fb.data + size_t(y) * size_t(fb.stride) + size_t(clip.x) * 4;
        for (int x = 0; x < clip.width; ++x, dst += 4) {
            const std::uint32_t p = src[x];
            const unsigned a = p >> 24;
            if (a == 0)
                continue;
            const unsigned inv = 255 - a;
            dst[0] = std::uint8_t((p & 0xff) + (dst[0] * inv + 127) / 255);
            dst[1] = std::uint8_t(((p >> 8) & 0xff) + (dst[1] * inv + 127) / 255);
            dst[2] = std::uint8_t(((p >> 16) & 0xff) + (dst[2] * inv + 127) / 255);
        }
    }
}

CapturedFrame X11ScreenGrabber::grab()
{
    CapturedFrame frame;
    grab(frame);
    return frame;
}

CaptureStatus X11ScreenGrabber::grab(CapturedFrame &out)
{
    out = {};
    if (connectionLost())
        return CaptureStatus::error;
    if (d->needsReinit)
        return CaptureStatus::reinit;
    std::shared_ptr<Slot> slot;
    for (auto &s : d->slotPool) {
        bool expected = false;
        if (s->busy.compare_exchange_strong(expected, true)) {
            slot = s;
            break;
        }
    }
    if (!slot)
        return CaptureStatus::noBuffer;

    Display *dpy = d->conn->dpy;
    const PixelRect whole{0, 0, d->area.width, d->area.height};
    PixelRect dirty = d->firstGrab ? whole : d->pendingDirty;
    // The rows the server copies: all of them into a buffer that holds an
    // older picture; into one that holds the last grab, only the rows that
    // changed since and those our cursor was drawn on (none when nothing
    // changed: the picture is the buffer's already). A band of whole rows
    // lands in place in the buffer, so one shared-memory image serves.
    PixelRect rows = whole;
    if (!d->firstGrab && slot->holds != 0 && slot->holds == d->sequence) {
        const PixelRect need = dirty.united(slot->cursorDrawn).intersected(whole);
        rows = need.isEmpty() ? PixelRect{} : PixelRect{0, need.y, whole.width, need.height};
    }
    slot->holds = 0; // until the grab has succeeded
    // The moment the screen is sampled: the start of the grab.
    const std::int64_t sampledUs = nowUs();
    bool ok = rows.isEmpty();
    // A request that waits for its reply: its error has arrived when it returns.
    x11::ErrorTrap trap(dpy, false);
    if (rows.isEmpty()) {
        // Nothing to copy.
    } else if (d->useShm) {
        // The image header is ours alone: pointed at the band for this request.
        XImage &image = *slot->image;
        char *const data = image.data;
        const int height = image.height;
        image.data = data + size_t(rows.y) * size_t(image.bytes_per_line);
        image.height = rows.height;
        ok = XShmGetImage(dpy, d->root, &image, d->area.x, d->area.y + rows.y, AllPlanes) && !trap.failed();
        image.data = data;
        image.height = height;
    } else {
        XImage *img = XGetImage(dpy, d->root, d->area.x, d->area.y + rows.y, unsigned(d->area.width),
                                unsigned(rows.height), AllPlanes, ZPixmap);
        if (img && img->bits_per_pixel == 32 && img->byte_order == LSBFirst) {
            const size_t rowBytes = size_t(d->area.width) * 4;
            for (int y = 0; y < rows.height; ++y)
                std::memcpy(slot->fb.data + size_t(rows.y + y) * size_t(slot->fb.stride),
                            img->data + size_t(y) * size_t(img->bytes_per_line), rowBytes);
            ok = true;
        }
        if (img)
            XDestroyImage(img);
    }
    if (!ok) {
        slot->busy.store(false, std::memory_order_release);
        // A resize may have cut the area short before its notice arrived.
        d->drainEvents();
        return d->needsReinit ? CaptureStatus::reinit : CaptureStatus::error;
    }

    if (d->options.showCursor) {
        // The picture of the cursor is asked for only when the server said it
        // changed (a round trip and a kilobyte a frame otherwise); where the
        // pointer is, poll() has just asked for when it moved.
        if (d->cursorShapeChanged || d->cursor.argb.empty())
            d->refreshCursorShape();
        const PixelRect now = d->cursorRect().intersected(whole);
        // The cursor pixels of the last frame must be repainted wherever it is now.
        dirty = dirty.united(d->lastCursorRect).united(now);
        d->drawCursor(slot->fb);
        d->lastCursorRect = now;
        slot->cursorDrawn = now;
    }

    CapturedFrame frame;
    frame.captureTimeUs = sampledUs;
    frame.stream = d->stream;
    frame.sequence = ++d->sequence;
    slot->holds = frame.sequence;
    frame.dirty = dirty.intersected(whole);
    const FrameBuffer *fb = &slot->fb;
    // The frame owns a share of the slot; releasing the last copy frees it.
    // Sequentially consistent, as the stream's wait for a buffer relies on it:
    // a grab that finds no buffer free and a return that finds no one waiting
    // cannot both happen.
    frame.buffer = std::shared_ptr<const FrameBuffer>(fb, [slot](const FrameBuffer *) {
        slot->busy.store(false);
        if (slot->released)
            slot->released();
    });
    d->firstGrab = false;
    d->pendingDirty = {};
    out = std::move(frame);
    return CaptureStatus::ok;
}

} // namespace Platform
