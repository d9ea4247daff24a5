/*
 * Turns the receiver's byte stream into local keyboard, pointer and scroll input. Socket data goes
 * to onRemoteInputRead, which cuts it into records; handleRecord picks an action from a record's
 * type and, for some types, from the record before it, kept in prevevent. The posting actions
 * first pass mayPostInput, which checks the user's permission and makes sure m_injector exists, so
 * the code after it may use the injector without a null check. Keys and buttons posted as down are
 * remembered, so that a stop, a pause or a lost connection can let them go.
 */
#include "RemoteControl/RemoteController.h"

#include "App/VemoraGlobal.h"
#include "Platform/Accessibility.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Version.h"

#include <algorithm>
#include <limits>

using namespace Platform;

// The cast source is read once, here: a later change of the global setting does not move this
// controller between the main and the virtual display.
RemoteController::RemoteController(DevicePtr device, std::uint16_t port)
    : mDevice(std::move(device)), m_port(port), m_isCastSourceExtendDisplay(VemoraGlobal::getCastSourceType() == 1)
{
}

RemoteController::~RemoteController() { stopController(); }

// Also forgets an earlier failure, so that after a null injector ensureInjector tries to create
// one again.
void RemoteController::setInputInjector(std::unique_ptr<InputInjector> injector)
{
    m_injector = std::move(injector);
    m_injectorFailed = false;
}

// Creates the injector on first need. A failure is remembered, so a stream of records does not
// retry and log the same error for each one.
bool RemoteController::ensureInjector()
{
    if (m_injector)
        return true;
    if (m_injectorFailed)
        return false;
    std::string error;
    m_injector = createInputInjector({}, &error);
    if (!m_injector) {
        m_injectorFailed = true;
        LogError("reverse control cannot post input: {}", error);
        return false;
    }
    return true;
}

// Does nothing while a socket exists. After an immediate failure the socket is dropped, so a later
// call can try again, but isStarted() stays true until stopController.
void RemoteController::startController()
{
    if (remoteSocket || !mDevice)
        return;
    m_started = true;
    remoteSocket = AsyncSocket::create(this);
    std::string error;
    if (!remoteSocket->connectToHost(mDevice->mHostIp().toStdString(), m_port, kConnectTimeout, &error)) {
        LogError("reverse control connect failed: {}", error);
        remoteSocket->setDelegate(nullptr);
        remoteSocket.reset();
        return;
    }
    // Asked for here because socketDidConnectToHost does nothing; after that, each delivery asks
    // for the next.
    remoteSocket->readData(-1, 0);
}

// Input is released before the socket check, so it also happens when the connection is already
// gone. A second call finds nothing left to do.
void RemoteController::stopController()
{
    m_started = false;
    releaseHeldInput();
    if (!remoteSocket)
        return;
    // No callback reaches this controller once the delegate is cleared.
    remoteSocket->setDelegate(nullptr);
    remoteSocket->disconnect();
    remoteSocket.reset();
    mReceiveData.clear();
}

// Does not go through mayPostInput, so a release never raises the consent question. Without an
// injector nothing was posted, hence nothing is held. The buttons come up wherever the pointer is
// now.
void RemoteController::releaseHeldInput()
{
    if (!m_injector)
        return;
    for (std::int32_t code : m_heldKeys)
        m_injector->postKey(code, false);
    m_heldKeys.clear();
    const ScreenPoint at = m_injector->pointerLocation();
    if (m_leftDown)
        m_injector->postButton(MouseButton::Left, false, at, 0);
    if (m_rightDown)
        m_injector->postButton(MouseButton::Right, false, at, 0);
    if (m_otherDown)
        m_injector->postButton(MouseButton::Other, false, at, 0);
    m_leftDown = m_rightDown = m_otherDown = false;
}

void RemoteController::socketDidConnectToHost(AsyncSocket *, const std::string &, std::uint16_t) {}

void RemoteController::socketDidReadData(AsyncSocket *sock, const QByteArray &data, long)
{
    if (sock != remoteSocket.get())
        return;
    onRemoteInputRead(data);
    // Handling the records may have stopped the controller, so the socket is checked again.
    if (remoteSocket)
        remoteSocket->readData(-1, 0);
}

void RemoteController::socketDidDisconnect(AsyncSocket *sock, const SocketError &)
{
    if (sock != remoteSocket.get())
        return;
    // A lost connection is not reported; the cast goes on without reverse control.
    releaseHeldInput();
    remoteSocket.reset();
    // A half-received record belongs to the old connection; kept, it would shift the record
    // boundaries of the next one.
    mReceiveData.clear();
}

// For example, 40 bytes give two records and leave 8 bytes; the next 8 bytes complete the third.
void RemoteController::onRemoteInputRead(const QByteArray &data)
{
    mReceiveData.append(data);
    // Whole records only; a partial one waits for the rest (at most 15 bytes stay).
    qsizetype offset = 0;
    while (mReceiveData.size() - offset >= qsizetype(RemoteInputEvent::kWireSize)) {
        const RemoteInputEvent e =
            RemoteInputEvent::decode(reinterpret_cast<const unsigned char *>(mReceiveData.constData() + offset));
        offset += qsizetype(RemoteInputEvent::kWireSize);
        // Paused records are still consumed, to keep the stream aligned. Remembering them as type
        // 0 stops a record after the pause from pairing with one before it: an 8 during the pause
        // and a 9 after it move nothing.
        if (VemoraGlobal::getIsPauseCast()) {
            releaseHeldInput();
            prevevent = e;
            prevevent.type = 0;
            continue;
        }
        handleRecord(e);
        // Set after the call, because handleRecord reads prevevent as the predecessor.
        prevevent = e;
    }
    mReceiveData.remove(0, offset);
}

// A record that triggers the question is itself dropped; input starts with records that arrive
// once access is granted. True also means that m_injector is set.
bool RemoteController::mayPostInput()
{
    if (Accessibility::AXIsProcessTrusted())
        return ensureInjector();
    // Asked once: a stored answer (Don't allow) is not asked again.
    if (!Accessibility::remoteControlConsent() && !hasAskedPermission && !Accessibility::isConsentDialogShowing()) {
        hasAskedPermission = true;
        const QString title = Localized("GetPermission_Title_RemoteControl").replace("%@", vemora::kBundleName);
        Accessibility::requestRemoteControlConsent(title, Localized("GetPermission_Text"), nullptr);
    }
    return false;
}

// A position takes two records: type 8 with 5500, then type 9 with 2750, becomes
// mouseMovePercent(5500, 2750). Any record in between breaks the pair.
void RemoteController::handleRecord(const RemoteInputEvent &e)
{
    const RemoteInputEvent &p = prevevent;
    switch (e.type) {
    case 1:
        if (e.value == kToggleKeyboardValue)
            toggleKeyboardViewer();
        else
            keyUp(e.value);
        break;
    case 2: keyDown(e.value); break;
    case 4: mouseUp(e.value); break;
    case 5: mouseDown(e.value); break;
    case 7:
        if (p.type == 6)
            mouseMove();
        break;
    // Right after a type 2 this lifts a key; otherwise the record just waits in prevevent as the x
    // of a following type 9.
    case 8:
        if (p.type == 2)
            keyUp(e.value);
        break;
    case 9:
        if (p.type == 8)
            mouseMovePercent(p.value, e.value);
        break;
    // The horizontal part comes from a type 14 directly before; without one it is 0.
    case 10: scrollWheel(p.type == 14 ? p.value : 0, e.value); break;
    case 13: simulateKeyWithUnichar(e.value); break;
    default: break; // only remembered
    }
}

// The interval runs from the last accepted toggle, as ignored ones leave curTime alone: of toggles
// at 0, 200 and 400 ms, the first and third are posted.
void RemoteController::toggleKeyboardViewer()
{
    LogInfo("Receive notification to toggle KeyboardViewer");
    const auto now = std::chrono::steady_clock::now();
    if (curTime && now - *curTime <= kToggleInterval)
        return;
    curTime = now;
    NotificationCenter::defaultCenter().post("toggleKeyboardViewer");
}

void RemoteController::keyDown(std::int32_t code)
{
    if (!mayPostInput())
        return;
    // Codes without a key (out of the table's range included) are ignored.
    if (m_injector->postKey(code, true))
        m_heldKeys.insert(code);
}

void RemoteController::keyUp(std::int32_t code)
{
    if (!mayPostInput())
        return;
    if (m_injector->postKey(code, false))
        m_heldKeys.erase(code);
}

namespace {
// The low byte selects the button, and the callers pass the remaining bits on to postButton:
// 0x0201 is the right button with 2.
MouseButton buttonOf(std::int32_t value)
{
    switch (value & 0xFF) {
    case 0: return MouseButton::Left;
    case 1: return MouseButton::Right;
    default: return MouseButton::Other;
    }
}
} // namespace

void RemoteController::mouseDown(std::int32_t value)
{
    if (!mayPostInput())
        return;
    const MouseButton b = buttonOf(value);
    (b == MouseButton::Left ? m_leftDown : b == MouseButton::Right ? m_rightDown : m_otherDown) = true;
    m_injector->postButton(b, true, buttonPosition(), value >> 8);
}

void RemoteController::mouseUp(std::int32_t value)
{
    if (!mayPostInput())
        return;
    const MouseButton b = buttonOf(value);
    (b == MouseButton::Left ? m_leftDown : b == MouseButton::Right ? m_rightDown : m_otherDown) = false;
    m_injector->postButton(b, false, buttonPosition(), value >> 8);
}

// A move carries one button at most; with several down, left wins over right, and right over the
// others.
std::optional<MouseButton> RemoteController::heldButton() const
{
    if (m_leftDown)
        return MouseButton::Left;
    if (m_rightDown)
        return MouseButton::Right;
    if (m_otherDown)
        return MouseButton::Other;
    return std::nullopt;
}

void RemoteController::mouseMovePercent(std::int32_t x, std::int32_t y)
{
    if (!mayPostInput())
        return;
    const auto to =
        m_isCastSourceExtendDisplay ? getVirtualMousePointWithPercent(x, y) : getMousePointWithPercent(x, y);
    if (!to)
        return; // the display is gone: nowhere to move to
    m_injector->postMove(*to, heldButton());
}

// Posts a move without new coordinates: at the last point computed on the virtual display, or else
// where the pointer is.
void RemoteController::mouseMove()
{
    if (!mayPostInput())
        return;
    const ScreenPoint at = (m_isCastSourceExtendDisplay && truePoint) ? *truePoint : currentPosition();
    m_injector->postMove(at, heldButton());
}

// An empty scroll returns before mayPostInput, so it cannot raise the consent question. A vertical
// 120 is posted as -120, and INT32_MIN becomes INT32_MAX.
void RemoteController::scrollWheel(std::int64_t horizontal, std::int64_t vertical)
{
    if (horizontal == 0 && vertical == 0)
        return;
    if (!mayPostInput())
        return;
    // Negated in 64 bits, then kept in range (the receiver may send INT32_MIN).
    auto wheel = [](std::int64_t v) {
        return std::int32_t(std::clamp<std::int64_t>(-v, std::numeric_limits<std::int32_t>::min(),
                                                     std::numeric_limits<std::int32_t>::max()));
    };
    m_injector->postScroll(wheel(vertical), wheel(horizontal));
}

void RemoteController::simulateKeyWithUnichar(std::int32_t value)
{
    if (!mayPostInput())
        return;
    // Only values that fit one UTF-16 unit can be typed; others just beep.
    if (value < 0 || value > 0xFFFF) {
        m_injector->beep();
        return;
    }
    // Characters without a key in the current layout are dropped silently.
    m_injector->postCharacter(char16_t(value));
}

ScreenPoint RemoteController::currentPosition() { return m_injector->pointerLocation(); }

// On an extended display clicks go to the last computed point, so they land where the last
// positioned move went even if the local pointer has moved since.
ScreenPoint RemoteController::buttonPosition()
{
    if (m_isCastSourceExtendDisplay && truePoint)
        return *truePoint;
    return currentPosition();
}

// A pair of zeros means the present pointer position, not the corner. Otherwise the value is
// scaled and offset by the display's origin: x = 5500 on a 1920-wide display starting at 100 gives
// 100 + 960 = 1060.
std::optional<ScreenPoint> RemoteController::getMousePointWithPercent(std::int32_t x, std::int32_t y)
{
    if (x == 0 && y == 0)
        return currentPosition();
    const auto bounds = m_injector->mainDisplayBounds();
    if (!bounds)
        return std::nullopt;
    return ScreenPoint{bounds->x + double(float(x) / kPositionScale * float(bounds->width)),
                       bounds->y + double(float(y) / kPositionScale * float(bounds->height))};
}

std::optional<ScreenPoint> RemoteController::getVirtualMousePointWithPercent(std::int32_t x, std::int32_t y)
{
    if (x == 0 && y == 0)
        return currentPosition();
    const auto id = VemoraGlobal::getVirtualDisplayID();
    // Checked before the cast to 32 bits, which would otherwise turn a bad id into another
    // display's.
    if (id <= 0 || id > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    const auto bounds = m_injector->displayBounds(std::uint32_t(id));
    if (!bounds)
        return std::nullopt;
    const ScreenPoint p{bounds->x + double(float(x) / kPositionScale * float(bounds->width)),
                        bounds->y + double(float(y) / kPositionScale * float(bounds->height))};
    // Kept for buttonPosition and mouseMove; the zero pair and the failures above leave the old
    // point in place.
    truePoint = p;
    return p;
}
