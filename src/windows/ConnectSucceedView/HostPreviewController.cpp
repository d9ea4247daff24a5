/*
 * Shows the receiver's screen in one of two windows, picked by the receiver's rotation, and
 * decides when that window may open, move forward or close. A button click, the receiver's
 * mirror-control value and a rotation change do not call open() themselves: they go out through
 * the start hook. The preview flag in VemoraGlobal tells these paths whether a preview is up;
 * windowClosed() and end() clear it. Three flags of its own (starting, just closed, waiting for a
 * cast to stop) keep repeated mirror-control values from undoing or doubling a step in progress.
 */
#include "ConnectSucceedView/HostPreviewController.h"

#include "App/VemoraGlobal.h"
#include "ConnectSucceedView/RoomPolicy.h"
#include "Discovery/Device.h"
#include "HostPreview/HostPreviewWindowController.h"
#include "HostPreview/VerticalHostPreviewWindowController.h"
#include "Platform/Dispatch.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/SessionTimer.h"

namespace {

// Not the opposite of isLandscape(): a value such as 45 fails both tests, and callers treat that
// as a rotation error.
bool isPortrait(std::int64_t rotation) { return rotation == 90 || rotation == 270; }
bool isLandscape(std::int64_t rotation) { return rotation == 0 || rotation == 180; }

} // namespace

HostPreviewController::HostPreviewController(Hooks hooks, std::shared_ptr<std::atomic<bool>> alive)
    : m_hooks(std::move(hooks)), m_alive(std::move(alive))
{
}

HostPreviewController::~HostPreviewController() = default;

void HostPreviewController::open()
{
    // A guard against the heartbeat closing a preview that is just opening.
    m_startFlag = true;
    SessionTimer *guard = m_hooks.timer("startPreviewFlagTimer");
    // Stopping the earlier countdown gives a second opening its full three seconds: opened at 0 s
    // and again at 2 s, the flag falls at 5 s.
    guard->stop();
    guard->startOneShot(3.0, [this] { m_startFlag = false; });

    const DevicePtr device = VemoraGlobal::getChoseDevice();
    if (!device)
        return;
    const std::int64_t rotation = VemoraGlobal::getServerRotation();
    std::shared_ptr<HostPreviewWindow> window;
    if (isLandscape(rotation)) {
        m_landscape = std::make_shared<HostPreviewWindowController>();
        window = m_landscape;
    } else if (isPortrait(rotation)) {
        m_portrait = std::make_shared<VerticalHostPreviewWindowController>();
        window = m_portrait;
    } else {
        Platform::LogInfo("server rotation error!");
        return;
    }
    // The local shared pointer keeps the window alive through both calls, even if a close notice
    // resets the member meanwhile.
    window->showWindow();
    window->startPreview(device->mHostIp());
}

// An open preview is only brought forward, before any permission is checked. The hard-code state
// can refuse with or without master control; the mirror mode counts only under master control.
void HostPreviewController::buttonClicked()
{
    if (VemoraGlobal::getIsHostPreview()) {
        showForRotation("get server rotation error!");
        return;
    }
    if (m_hooks.hardCodeState() == 0) {
        m_hooks.warn(Localized("IfpExitAbnormalTips"), Localized("ConfirmButton"), "IfpForbid_forbid_hardCode");
        return;
    }
    if (!m_hooks.masterControl()) {
        m_hooks.start();
        return;
    }
    switch (previewModeOf(VemoraGlobal::getMirrorMode())) {
    case PreviewMode::Forbidden:
        m_hooks.warn(Localized("Master_Forbid"), Localized("ConfirmButton"), "cast_forbid");
        break;
    case PreviewMode::Full:
    case PreviewMode::ViewOnly: m_hooks.start(); break;
    case PreviewMode::AskModerator:
        if (VemoraGlobal::getIsSafeMode())
            m_hooks.start();
        else
            m_hooks.ask();
        break;
    default: break;
    }
}

// 1 asks for the preview, 0 for its end; other values do nothing. A 1 is ignored for three seconds
// after a close: closed at 0 s, a 1 at 2 s is dropped, one at 4 s can open it again.
void HostPreviewController::mirrorControl(std::int64_t value)
{
    if (value == 1 && !VemoraGlobal::getIsHostPreview() && !m_exitFlag && !m_needEnter) {
        // Set before the hooks run, so a further 1 cannot start a second preview. With a cast
        // running it stays set until mainWindowActivated() has finished the job.
        m_needEnter = true;
        if (!m_hooks.mirroring()) {
            m_hooks.start();
            m_needEnter = false;
        } else {
            // The preview opens when the main window becomes key again.
            m_hooks.stopCastForMirrorControl();
        }
    } else if (value == 0 && VemoraGlobal::getIsHostPreview() && !m_startFlag) {
        closeWindows();
    }
}

void HostPreviewController::mainWindowActivated()
{
    if (!m_needEnter)
        return;
    m_hooks.timer("enterPreviewTimer")->startOneShot(0.5, [this] {
        m_hooks.start();
        m_needEnter = false;
    });
}

void HostPreviewController::showLandscape()
{
    if (!m_landscape) {
        m_hooks.start();
        return;
    }
    if (!m_landscape->isVisible())
        m_landscape->showWindow();
}

void HostPreviewController::showPortrait()
{
    if (!m_portrait) {
        m_hooks.start();
        return;
    }
    if (!m_portrait->isVisible())
        m_portrait->showWindow();
}

// Turning from 0 to 90 closes and drops the landscape window; half a second later showPortrait()
// finds no portrait window and asks for a fresh start.
void HostPreviewController::rotationChanged(std::int64_t rotation)
{
    Platform::LogInfo("here enter server rotation change:{}", rotation);
    if (!VemoraGlobal::getIsHostPreview())
        return;
    auto alive = m_alive;
    if (isPortrait(rotation)) {
        if (m_landscape)
            m_landscape->close();
        m_landscape.reset();
        // The block holds its own share of the alive flag and reads it before touching this
        // object, which may be gone by then.
        Platform::dispatch_after(0.5, Platform::DispatchQueue::main(), [this, alive] {
            if (alive->load())
                showPortrait();
        });
    } else if (isLandscape(rotation)) {
        if (m_portrait)
            m_portrait->close();
        m_portrait.reset();
        Platform::dispatch_after(0.5, Platform::DispatchQueue::main(), [this, alive] {
            if (alive->load())
                showLandscape();
        });
    } else {
        Platform::LogInfo("get server rotation error!");
    }
}

// A valid rotation whose window does not exist, such as 90 with only a landscape window, shows
// nothing and logs nothing.
void HostPreviewController::showForRotation(const char *rotationErrorLog)
{
    const std::int64_t rotation = VemoraGlobal::getServerRotation();
    if (isPortrait(rotation) && m_portrait)
        m_portrait->showWindow();
    else if (isLandscape(rotation) && m_landscape)
        m_landscape->showWindow();
    else if (!isPortrait(rotation) && !isLandscape(rotation))
        Platform::LogInfo("{}", rotationErrorLog);
}

void HostPreviewController::reconnected()
{
    if (!VemoraGlobal::getIsHostPreview())
        return;
    // Shown first, because the next step prefers the landscape window only if it is visible.
    showForRotation("judgeIfpReconnect get server rotation error!");
    reconnectVersionTwo();
}

void HostPreviewController::reconnectVersionTwo()
{
    if (!VemoraGlobal::getIsHostPreview() || !VemoraGlobal::getIsSupportHostPreviewV2())
        return;
    const DevicePtr device = VemoraGlobal::getChoseDevice();
    if (!device)
        return;
    HostPreviewWindow *window = nullptr;
    if (m_landscape && m_landscape->isVisible())
        window = m_landscape.get();
    else if (m_portrait)
        window = m_portrait.get();
    // A window still connected to this receiver is left alone, so its running preview is not set
    // up twice.
    if (!window || window->isSocketConnected(device->mHostIp()))
        return;
    window->initSocket();
    window->sendTvMirrorCommand(1);
}

// Drops both windows, so the next opening builds a new one, and starts the three seconds in which
// mirrorControl() ignores a 1.
void HostPreviewController::windowClosed()
{
    m_landscape.reset();
    m_portrait.reset();
    m_exitFlag = true;
    SessionTimer *t = m_hooks.timer("resetExitPreviewFlagTimer");
    t->stop();
    t->startOneShot(3.0, [this] { m_exitFlag = false; });
    VemoraGlobal::setIsHostPreview(false);
}

void HostPreviewController::closeWindows()
{
    if (m_landscape)
        m_landscape->close();
    if (m_portrait)
        m_portrait->close();
}

void HostPreviewController::end()
{
    closeWindows();
    // The windows were closed with the connection; their close notice reaches
    // no view any more, so the preview flag is cleared here (else the next
    // session would refuse to cast).
    VemoraGlobal::setIsHostPreview(false);
}
