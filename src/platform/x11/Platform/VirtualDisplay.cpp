/*
 * Claims an unused RandR output and CRTC, makes modes for it and lights it beside the existing
 * displays, growing the X screen to make room. Creation only picks the output and records the
 * screen size; the server's setup changes when settings are applied, and each application first
 * undoes the previous one. One X connection, the created modes and the current mode are kept
 * together for the object's lifetime. Teardown runs in a fixed order, CRTC off, modes deleted,
 * screen resized, because the server refuses to delete a mode in use or to shrink the screen below
 * an active CRTC.
 */
#include "Platform/VirtualDisplay.h"

#include "Platform/DisplayReconfiguration.h"
#include "Platform/Log.h"
#include "Platform/X11Support.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace Platform {

namespace {

// The name is a copy, since the RandR record it comes from is freed when the search returns.
struct FreeOutput {
    RROutput output = None;
    RRCrtc crtc = None;
    std::string name;
};

// The first output with no monitor plugged in and no CRTC, with a CRTC that
// drives nothing. A connected output is a user's monitor and is left alone.
std::optional<FreeOutput> findFreeOutput(Display *dpy, std::string *error)
{
    if (!x11::haveRandr12(dpy)) {
        if (error)
            *error = "the X server has no RandR 1.2";
        return std::nullopt;
    }
    // This call has the server probe its outputs again, so a monitor plugged in a moment ago
    // counts as connected. The later steps use the Current variant, which skips that slow probe.
    x11::ResourcesPtr res(XRRGetScreenResources(dpy, DefaultRootWindow(dpy)));
    if (!res) {
        if (error)
            *error = "cannot read the screen's RandR resources";
        return std::nullopt;
    }
    for (int i = 0; i < res->noutput; ++i) {
        x11::OutputInfoPtr info(XRRGetOutputInfo(dpy, res.get(), res->outputs[i]));
        // An output whose connection state is unknown passes, as only RR_Connected is ruled out.
        if (!info || info->crtc != None || info->connection == RR_Connected)
            continue;
        // Only the CRTCs listed for this output are tried, because an output cannot be driven by
        // others. If all of them are busy, the search moves to the next output.
        for (int c = 0; c < info->ncrtc; ++c) {
            x11::CrtcInfoPtr crtc(XRRGetCrtcInfo(dpy, res.get(), info->crtcs[c]));
            if (crtc && crtc->mode == None && crtc->noutput == 0)
                return FreeOutput{res->outputs[i], info->crtcs[c], std::string(info->name, size_t(info->nameLen))};
        }
    }
    if (error)
        *error = "no free display output";
    return std::nullopt;
}

// Timings with reduced blanking (as for a flat panel), which keep the pixel
// clock low enough for virtual drivers: 2560x1600 at 60 Hz is 269 MHz.
struct ModeFree {
    void operator()(XRRModeInfo *m) const
    {
        if (m)
            XRRFreeModeInfo(m);
    }
};
// For 1920x1080 at 60 Hz the totals are 2080 and 1126, the sync pulses run from 1968 to 2000 and
// from 1083 to 1089, and the pixel clock is 2080 * 1126 * 60 = 140524800 Hz.
std::unique_ptr<XRRModeInfo, ModeFree> makeModeInfo(const std::string &name, const VirtualDisplayMode &m)
{
    std::unique_ptr<XRRModeInfo, ModeFree> info(XRRAllocModeInfo(name.c_str(), int(name.size())));
    // The 160 extra columns are 48 before the sync pulse, 32 in it and 80 after; the 46 extra
    // lines are 3, 6 and 37. Changing a total without the sync positions changes the last part.
    const unsigned hTotal = unsigned(m.width) + 160;
    const unsigned vTotal = unsigned(m.height) + 46;
    info->width = unsigned(m.width);
    info->height = unsigned(m.height);
    info->hSyncStart = unsigned(m.width) + 48;
    info->hSyncEnd = unsigned(m.width) + 80;
    info->hTotal = hTotal;
    info->hSkew = 0;
    info->vSyncStart = unsigned(m.height) + 3;
    info->vSyncEnd = unsigned(m.height) + 9;
    info->vTotal = vTotal;
    // The refresh rate has no field of its own: it follows from this clock divided by the two
    // totals.
    info->dotClock = (unsigned long)std::llround(double(hTotal) * double(vTotal) * m.refreshRate);
    info->modeFlags = RR_HSyncPositive | RR_VSyncNegative;
    return info;
}

// The screen's current size. Xlib's DisplayWidth/DisplayHeight keep the size
// the connection started with; the root window's geometry follows RandR.
std::pair<int, int> screenSize(Display *dpy)
{
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(dpy, DefaultRootWindow(dpy), &root, &x, &y, &w, &h, &border, &depth))
        return {DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
    return {int(w), int(h)};
}

} // namespace

// `current` is set only after the server took a mode, and `modes` holds those the output accepted,
// also when a later step failed. The original sizes are the reference for restoring the screen and
// for scaling its millimetres.
struct VirtualDisplay::Impl {
    x11::DisplayPtr dpy;
    FreeOutput out;
    std::string baseName;
    std::vector<RRMode> modes; // created by us, added to the output
    std::optional<VirtualDisplayMode> current;
    int originalWidth = 0, originalHeight = 0, originalWidthMM = 0, originalHeightMM = 0;

    void removeModes();
    void disable();
    void restoreScreenSize();
};

VirtualDisplay::VirtualDisplay(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

// Reserves nothing: the connection closes on return, so another client can take the output before
// create() runs.
bool VirtualDisplay::hasFreeOutput(std::string *error, const std::string &displayName)
{
    x11::DisplayPtr dpy = x11::openDisplay(displayName, error);
    return dpy && findFreeOutput(dpy.get(), error).has_value();
}

std::unique_ptr<VirtualDisplay> VirtualDisplay::create(const VirtualDisplayDescriptor &descriptor, std::string *error,
                                                       const std::string &displayName)
{
    x11::DisplayPtr dpy = x11::openDisplay(displayName, error);
    if (!dpy)
        return nullptr;
    auto out = findFreeOutput(dpy.get(), error);
    if (!out)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    const int screen = DefaultScreen(dpy.get());
    // Has to be read before any mode is applied, since applySettings() may grow the screen.
    std::tie(impl->originalWidth, impl->originalHeight) = screenSize(dpy.get());
    // The connection was opened just now, so the millimetres Xlib remembers from its start are
    // still current.
    impl->originalWidthMM = DisplayWidthMM(dpy.get(), screen);
    impl->originalHeightMM = DisplayHeightMM(dpy.get(), screen);
    impl->dpy = std::move(dpy);
    impl->out = *out;
    impl->baseName = descriptor.name;
    LogInfo("virtual display \"{}\" takes output {} ({})", descriptor.name, out->name, out->output);
    return std::unique_ptr<VirtualDisplay>(new VirtualDisplay(std::move(impl)));
}

VirtualDisplay::~VirtualDisplay()
{
    // Read before disable(), which clears `current`. A display that never showed a mode sends no
    // removal notice.
    const bool wasShowing = d->current.has_value();
    d->disable();
    d->removeModes();
    d->restoreScreenSize();
    // Waits until the server has handled the requests, so the notice below follows the actual
    // removal.
    XSync(d->dpy.get(), False);
    LogInfo("virtual display on output {} removed", d->out.name);
    if (wasShowing)
        DisplayReconfiguration::post(std::uint32_t(d->out.output),
                                     DisplayReconfiguration::Remove | DisplayReconfiguration::Disabled);
}

void VirtualDisplay::Impl::disable()
{
    if (!current)
        return;
    Display *dp = dpy.get();
    x11::ResourcesPtr res(XRRGetScreenResourcesCurrent(dp, DefaultRootWindow(dp)));
    if (res) {
        x11::ErrorTrap trap(dp);
        // No mode and no outputs is RandR's way to switch a CRTC off.
        XRRSetCrtcConfig(dp, res.get(), out.crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
        if (trap.syncFailed())
            LogError("cannot switch off the virtual display's CRTC (X error {})", trap.lastErrorCode());
    }
    current.reset();
}

void VirtualDisplay::Impl::removeModes()
{
    Display *dp = dpy.get();
    x11::ErrorTrap trap(dp);
    for (RRMode m : modes) {
        // The mode is taken off the output first, because the server does not destroy a mode that
        // an output still lists.
        XRRDeleteOutputMode(dp, out.output, m);
        XRRDestroyMode(dp, m);
    }
    if (trap.syncFailed())
        LogWarn("removing the virtual display's modes: X error {}", trap.lastErrorCode());
    modes.clear();
}

void VirtualDisplay::Impl::restoreScreenSize()
{
    // Back to the size before, or to what the remaining displays need.
    Display *dp = dpy.get();
    x11::ResourcesPtr res(XRRGetScreenResourcesCurrent(dp, DefaultRootWindow(dp)));
    if (!res)
        return;
    // Starts from the original size and only grows: with 1920 before and another display now at x
    // 1920, 1280 wide, the result is 3200.
    int width = originalWidth, height = originalHeight;
    for (int i = 0; i < res->ncrtc; ++i) {
        x11::CrtcInfoPtr c(XRRGetCrtcInfo(dp, res.get(), res->crtcs[i]));
        if (c && c->mode != None) {
            width = std::max(width, c->x + int(c->width));
            height = std::max(height, c->y + int(c->height));
        }
    }
    if (std::pair(width, height) == screenSize(dp))
        return;
    x11::ErrorTrap trap(dp);
    // Keeps the original pixel density: 1920 pixels on 508 mm make 3200 pixels 3200 * 508 / 1920 =
    // 846 mm. The lower bounds of 1 avoid a division by zero and a size of zero.
    const int mmW =
        width == originalWidth ? originalWidthMM : std::max(1, width * originalWidthMM / std::max(1, originalWidth));
    const int mmH = height == originalHeight ? originalHeightMM
                                             : std::max(1, height * originalHeightMM / std::max(1, originalHeight));
    XRRSetScreenSize(dp, DefaultRootWindow(dp), width, height, mmW, mmH);
    if (trap.syncFailed())
        LogWarn("cannot restore the screen size {}x{} (X error {})", width, height, trap.lastErrorCode());
}

// Replaces whatever showed before, so after a failure the display is off even if an earlier call
// had succeeded. A mode that fails at any step gives way to the next one, and the reason reported
// is the last one recorded.
bool VirtualDisplay::applySettings(const VirtualDisplaySettings &settings, std::string *error)
{
    Display *dp = d->dpy.get();
    const Window root = DefaultRootWindow(dp);
    // Must precede the search for a position: our own CRTC, if still lit, would count as a
    // neighbour and push the display to the right of itself.
    d->disable();
    d->removeModes();

    // To the right of everything that shows, level with the main display.
    const DisplayRect main = x11::mainDisplayRect(dp);
    int x = main.x + main.width;
    {
        x11::ResourcesPtr res(XRRGetScreenResourcesCurrent(dp, root));
        // Without resources the loop is skipped and the right edge of the main display is used.
        for (int i = 0; res && i < res->ncrtc; ++i) {
            x11::CrtcInfoPtr c(XRRGetCrtcInfo(dp, res.get(), res->crtcs[i]));
            if (c && c->mode != None)
                x = std::max(x, c->x + int(c->width));
        }
    }
    const int y = main.y;

    // If the query leaves these at zero, every mode is turned down below as too large.
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    XRRGetScreenSizeRange(dp, root, &minW, &minH, &maxW, &maxH);

    std::string lastReason = "no mode given";
    for (const VirtualDisplayMode &m : settings.modes) {
        // An unusable entry leaves the reason alone, so a list of nothing else reports that no
        // mode was given.
        if (m.width <= 0 || m.height <= 0 || m.refreshRate <= 0)
            continue;
        // Read again for each mode, since a failed earlier try may already have grown the screen.
        // At x 1920 and y 0, a 1280x800 mode on a 1920x1080 screen needs 3200x1080.
        const auto [curW, curH] = screenSize(dp);
        const int needW = std::max(curW, x + m.width);
        const int needH = std::max(curH, y + m.height);
        if (needW > maxW || needH > maxH) {
            lastReason = "the screen cannot grow to " + std::to_string(needW) + "x" + std::to_string(needH);
            continue;
        }
        // The server demands unique mode names. The rate is rounded, so 59.94 and 60 Hz at one
        // size share a name and the second is refused while the first exists.
        const std::string name = d->baseName + " " + std::to_string(m.width) + "x" + std::to_string(m.height) + "@" +
                                 std::to_string(int(std::lround(m.refreshRate)));
        auto info = makeModeInfo(name, m);
        x11::ErrorTrap trap(dp);
        const RRMode mode = XRRCreateMode(dp, root, info.get());
        if (trap.syncFailed() || mode == None) {
            lastReason = "the server refused the mode " + name;
            continue;
        }
        XRRAddOutputMode(dp, d->out.output, mode);
        if (trap.syncFailed()) {
            // Destroyed on the spot because it is not yet in `modes`, the list removeModes() works
            // from.
            XRRDestroyMode(dp, mode);
            trap.syncFailed();
            lastReason = "the output refused the mode " + name;
            continue;
        }
        // Recorded before the remaining steps, so that a mode failing there is still cleaned up.
        d->modes.push_back(mode);
        // The screen grows before the CRTC is set, as the server rejects a CRTC that reaches
        // beyond the screen.
        if (needW != curW || needH != curH) {
            const int mmW = std::max(1, needW * d->originalWidthMM / std::max(1, d->originalWidth));
            const int mmH = std::max(1, needH * d->originalHeightMM / std::max(1, d->originalHeight));
            XRRSetScreenSize(dp, root, needW, needH, mmW, mmH);
            if (trap.syncFailed()) {
                lastReason = "the screen cannot grow to " + std::to_string(needW) + "x" + std::to_string(needH);
                continue;
            }
        }
        // Fetched anew because the CRTC request sends the configuration timestamp held in it, and
        // the server refuses an outdated one.
        x11::ResourcesPtr res(XRRGetScreenResourcesCurrent(dp, root));
        RROutput output = d->out.output;
        const Status st =
            res ? XRRSetCrtcConfig(dp, res.get(), d->out.crtc, CurrentTime, x, y, mode, RR_Rotate_0, &output, 1)
                : Status(RRSetConfigFailed);
        // A refusal can arrive as an X error or as a status in the reply, so both are checked.
        if (trap.syncFailed() || st != RRSetConfigSuccess) {
            lastReason = "the output did not take the mode " + name;
            continue;
        }
        d->current = m;
        LogInfo("virtual display on output {}: {}x{} at {} Hz, at {},{}", d->out.name, m.width, m.height, m.refreshRate,
                x, y);
        const auto id = std::uint32_t(d->out.output);
        // Both notices go out when the CRTC already runs, so the display has its place by then.
        DisplayReconfiguration::post(id, DisplayReconfiguration::BeginConfiguration);
        DisplayReconfiguration::post(id, DisplayReconfiguration::Add | DisplayReconfiguration::Enabled |
                                             DisplayReconfiguration::SetMode |
                                             DisplayReconfiguration::DesktopShapeChanged);
        return true;
    }
    // No disable() is needed here, because no mode was taken and `current` is still empty.
    d->removeModes();
    d->restoreScreenSize();
    if (error)
        *error = lastReason;
    return false;
}

// X resource ids fit in 32 bits, so the narrowing loses nothing.
std::uint32_t VirtualDisplay::displayID() const { return std::uint32_t(d->out.output); }

const std::string &VirtualDisplay::outputName() const { return d->out.name; }

std::optional<DisplayRect> VirtualDisplay::bounds() const { return x11::outputRect(d->dpy.get(), d->out.output); }

// The remembered mode, not a question to the server: a change made by another client does not
// appear here.
std::optional<VirtualDisplayMode> VirtualDisplay::currentMode() const { return d->current; }

} // namespace Platform
