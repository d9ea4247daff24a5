/*
 * Takes one connection attempt from the user's choice of a device, address or PIN to a hand-over,
 * a refusal or a failure window. An entry point resets the attempt, a control connection is
 * opened, and the receiver's lines come back through socketDidReadData; server information fills
 * m_device and leads to connectCheck, which refuses a TV receiver, hands over or asks for a
 * password. m_attemptLive, m_isPassConnect and m_generation decide whether a late reply, timer or
 * disconnection still counts. The list and search variants share this code but differ in when they
 * open and close connections and in how they hand over.
 */
#include "Discovery/ConnectRoad.h"

#include "App/JsonDict.h"
#include "Discovery/DeviceFeatures.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"

#include <QPointer>
#include <QStringList>

using Platform::LogInfo;
using Platform::SocketError;

namespace {
constexpr long kTag = 0;
constexpr double kNoTimeout = -1;
const QByteArray kServerInfoCommand = QByteArrayLiteral("fhfVdfrrjSboz\r\n8\r\n\r\n");

// The first "%@" of a localised text replaced by the argument.
QString formatWith(const QString &text, const QString &arg)
{
    QString out = text;
    const qsizetype at = out.indexOf(QLatin1String("%@"));
    if (at >= 0)
        out.replace(at, 2, arg);
    return out;
}

// A single space counts as no name, and so does a null text, since isEmpty() is true for both null
// and "".
bool isUnnamed(const QString &name) { return name.isEmpty() || name == QLatin1String(" "); }
} // namespace

ConnectRoad::ConnectRoad(Variant variant, QObject *parent, SessionTimerFactory timers)
    : QObject(parent), m_variant(variant)
{
    // The default factory opens the connection on kControlPort with this road as delegate.
    // adjustSockConfig also copes with an empty factory and then has no connection.
    m_factory = [](const QString &host, Platform::AsyncSocketDelegate *delegate) {
        return SessionGlobals::CreateSocket(host, kControlPort, delegate);
    };
    m_ownAddress = [] { return VemoraGlobal::getMineIPAddress(); };
    m_pinCode.initMaxComb();
    const SessionTimerFactory factory = timerFactoryOrDefault(timers);
    m_nameTimer = factory("whetherGetDeviceNameTimer");
    m_passwordTimer = factory("passwordCheckTimer");
    m_reconnectTimer = factory("reconnectTimer");
}

void ConnectRoad::passwordCheckSent()
{
    // Reads queued before the check without a time-out come first on the
    // connection, so the check's own read time-out may never run: the road
    // keeps its own.
    m_passwordTimer->startOneShot(m_passwordTimeout, [this] {
        // Both flags must still hold: a success, a cancelled attempt or a closed password window
        // has cleared at least one of them, and the expiry then does nothing.
        if (m_isPassConnect && m_attemptLive)
            passwordFailed();
    });
}

// The delegate is cleared only where it is still this road, because the shared control connection
// may by now belong to the other view's road. Without this a socket could call into a destroyed
// object.
ConnectRoad::~ConnectRoad()
{
    if (m_socket && m_socket->delegate() == this)
        m_socket->setDelegate(nullptr);
    if (AsyncSocketPtr s = SessionGlobals::getControlSocket(); s && s->delegate() == this)
        s->setDelegate(nullptr);
}

// ---- Entry points ----------------------------------------------------------------

void ConnectRoad::startAttempt()
{
    // Facts of an earlier attempt must not decide this one.
    VemoraGlobal::setTarvoAtvVersion(0);
    VemoraGlobal::setIsWindowReceiver(false);
    VemoraGlobal::setIsTvVersion(false);
    // Cleared here so that the first server information of the new attempt runs connectCheck in
    // the list variant instead of only refreshing the view.
    m_isEnterConnectCheck = false;
    m_isPassConnect = false;
    m_attemptLive = true;
    // Work queued by an earlier attempt carries the older number and drops itself: a reconnection
    // scheduled under 4 does nothing once this is 5.
    ++m_generation;
    call(m_hooks.closePasswordWindow);
}

// Returns two functions tied to the attempt running now: one tells whether that attempt still
// waits for a password, the other sends a password if so. The QPointer covers a road deleted in
// the meantime, the generation a newer attempt on the same road.
ConnectRoad::PasswordOwner ConnectRoad::passwordOwner()
{
    QPointer<ConnectRoad> self(this);
    const std::uint64_t generation = m_generation;
    auto owns = [self, generation] {
        if (!self || generation != self->m_generation || !self->m_attemptLive || !self->m_isPassConnect)
            return false;
        // The other view's road may have made the shared control connection since.
        const AsyncSocketPtr current = SessionGlobals::getControlSocket();
        // Both sides must be the same existing connection; when either has gone, the result is
        // false rather than a match of two nulls.
        return current && current == self->m_attemptSocket.lock();
    };
    auto send = [self, owns](const QString &password) {
        if (!owns()) {
            LogInfo("password of an attempt that has ended is not sent");
            return false;
        }
        SessionGlobals::checkPassword(password);
        // The road's own time-out starts only after a password has really gone out, so a refused
        // send leaves no timer behind.
        self->passwordCheckSent();
        return true;
    };
    return {owns, send};
}

void ConnectRoad::connectListRow(const DevicePtr &lanDevice)
{
    m_ipDeviceHasPasw = false;
    // With both marks cleared, connectCheck treats this as a direct choice, and the list variant
    // opens the connection there for receivers other than Windows ones.
    VemoraGlobal::setIsConnectByIp(false);
    VemoraGlobal::setIsConnectByPin(false);
    startAttempt();
    m_device = lanDevice;
    VemoraGlobal::setTempChoseDevice(m_device);
    // The old connection is closed before connectCheck can open the next, so that its late lines
    // are not taken for replies to this attempt.
    disconnect_8121Socket();
    connectCheck();
}

// Sorts typed text: anything with a dot goes to packIpConnect, text of an accepted PIN length to
// packPinConnect, and the rest to the failure window. Empty text only shows a tip and starts no
// attempt.
void ConnectRoad::packIpOrPinConnect(const QString &text)
{
    if (!isList())
        disconnect_8121Socket();
    m_ipDeviceHasPasw = false;
    m_isCancelConnectByIp = false;
    m_isCancelConnectByPin = false;
    m_isSocketConnectSucceed = false;
    VemoraGlobal::setIsConnectByIp(false);
    VemoraGlobal::setIsConnectByPin(false);
    if (text.isEmpty()) {
        call(m_hooks.showInputEmptyTip);
        return;
    }
    if (VemoraGlobal::ifContainDot(text))
        packIpConnect(text, 1);
    else if (VemoraGlobal::ifEnterPinCountIsValid(text))
        packPinConnect(text);
    else
        ipOrPinIsError();
}

// A flag of 1 means that the user gave the address; the attempt is marked as by IP and the
// receiver is asked whether it has a password. A flag of 0 is the second try of a six-character
// PIN from socketDidDisconnect; the by-PIN mark then stays, so the PIN still serves as the
// password.
void ConnectRoad::packIpConnect(const QString &ip, int connectByIpFlag)
{
    if (isList())
        LogInfo("show device view connect by ip:{}", ip);
    else
        LogInfo("search device view connect by ip:{}", ip);
    if (isList())
        disconnect_8121Socket();
    m_ipDeviceHasPasw = false;
    if (connectByIpFlag == 1)
        VemoraGlobal::setIsConnectByIp(true);
    // Comes before the address test, so that a malformed address fails as this new attempt and any
    // older one is already replaced.
    startAttempt();
    if (!VemoraGlobal::isValidIPAddress(ip)) {
        ipOrPinIsError();
        return;
    }
    m_socket = adjustSockConfig(ip);
    // Forces the password step in connectCheck even when the receiver's feature value shows no
    // password.
    if (connectByIpFlag == 0)
        m_ipDeviceHasPasw = true;
    else
        SessionGlobals::checkIfPaswExist();
    // A new Device replaces the previous one, so a name or feature value from an earlier receiver
    // cannot steer this attempt.
    m_device = std::make_shared<Device>();
    m_device->setMHostIp(ip);
    if (m_hooks.showConnectTip)
        m_hooks.showConnectTip(Localized("ConnectTip_TipLabel"), Localized("CancelButton"),
                               isList() ? "showDev_ByIpConnect" : "searchDev_ByIpConnect");
    if (!isList())
        m_isSocketConnectSucceed = false;
    if (m_socket) {
        sendServerInfo(m_socket);
        stopWhetherGetDeviceNameTimer();
        // If no server information arrives in time, whetherGetDeviceName carries on without a
        // name; handleServerInfo stops this timer when it does arrive.
        m_nameTimer->startOneShot(m_nameTimeout, [this] { whetherGetDeviceName(); });
    }
}

// Turns the PIN into an address and connects to it. Six characters are resolved with the help of
// this machine's own address, eight by themselves; any other length, or a failed conversion, ends
// in the failure window.
void ConnectRoad::packPinConnect(const QString &pin)
{
    VemoraGlobal::setIsConnectByPin(true);
    startAttempt();
    std::optional<QString> ip;
    if (pin.size() == 6) {
        ip = m_pinCode.sixNumberPinToIP(pin, m_ownAddress ? m_ownAddress() : std::nullopt);
        LogInfo("sixPinToIp:{}", ip.value_or("(null)"));
    } else if (pin.size() == 8) {
        ip = m_pinCode.eightCharPinToIP(pin);
        LogInfo("eightPinToIp:{}", ip.value_or("(null)"));
    }
    if (!ip) {
        ipOrPinIsError();
        return;
    }
    // Kept apart from the global PIN, which the second try in socketDidDisconnect empties while
    // connectCheck still needs the PIN as the password.
    m_fieldPin = pin;
    VemoraGlobal::setConnectPin(pin);
    m_socket = adjustSockConfig(*ip);
    SessionGlobals::checkIfPaswExist();
    m_device = std::make_shared<Device>();
    m_device->setMHostIp(*ip);
    if (m_hooks.showConnectTip)
        m_hooks.showConnectTip(Localized("ConnectTip_TipLabel"), Localized("CancelButton"),
                               isList() ? "showDev_ByPinConnect" : "searchDev_ByPinConnect");
    m_isSocketConnectSucceed = false;
    if (m_socket)
        sendServerInfo(m_socket);
}

// Skips the sorting of typed text, since a suggestion is taken as an address; packIpConnect still
// checks its form.
void ConnectRoad::autocompleteSelected(const QString &ip)
{
    disconnect_8121Socket();
    m_ipDeviceHasPasw = false;
    m_isCancelConnectByIp = false;
    m_isCancelConnectByPin = false;
    m_isSocketConnectSucceed = false;
    VemoraGlobal::setIsConnectByIp(true);
    packIpConnect(ip, 1);
}

void ConnectRoad::connectHistoryRow(const DevicePtr &device, DevicesManager *historyManager)
{
    VemoraGlobal::setIsConnectByIp(false);
    VemoraGlobal::setIsConnectByPin(false);
    startAttempt();
    m_device = device;
    // Held until endOfConnection sets it back to null.
    m_historyManager = historyManager;
    connectCheck();
}

// Works like connectListRow but leaves the existing connection open and does not reset
// m_ipDeviceHasPasw.
void ConnectRoad::oneDeviceAutoConnect(const DevicePtr &device)
{
    VemoraGlobal::setIsConnectByIp(false);
    VemoraGlobal::setIsConnectByPin(false);
    startAttempt();
    m_device = device;
    VemoraGlobal::setTempChoseDevice(m_device);
    connectCheck();
}

// ---- Connection ------------------------------------------------------------------------

AsyncSocketPtr ConnectRoad::adjustSockConfig(const QString &ip)
{
    AsyncSocketPtr sock = m_factory ? m_factory(ip, this) : nullptr;
    // Remembered even when the caller does not store the result in m_socket, because passwordOwner
    // compares it with the shared control connection.
    m_attemptSocket = sock;
    // Only the list variant reports a missing connection here; callers get null and must test it
    // before use.
    if (!sock && isList())
        call(m_hooks.showTimeoutWindow);
    SessionGlobals::auth();
    return sock;
}

void ConnectRoad::sendServerInfo(const AsyncSocketPtr &sock)
{
    if (!sock) {
        LogInfo("server information not sent: no control connection");
        return;
    }
    // The write and the read have no time limit, so the read stays first in the queue until data
    // arrives. This is why a password check needs the timer in passwordCheckSent.
    sock->writeData(kServerInfoCommand, kNoTimeout, kTag);
    sock->readData(kNoTimeout, kTag);
}

void ConnectRoad::disconnect_8121Socket()
{
    if (!m_socket)
        return;
    // Queued reads and writes may finish, but the delegate goes at once, so neither their results
    // nor the closing reach this road. m_socket keeps pointing at the closed connection until the
    // next one replaces it.
    if (m_socket->isConnected())
        m_socket->disconnectAfterReadingAndWriting();
    m_socket->setDelegate(nullptr);
}

// Opens a new connection to the same device without starting a new attempt: generation, flags and
// device stay as they are.
void ConnectRoad::reConnectSocket()
{
    if (!m_device)
        return;
    m_socket = adjustSockConfig(m_device->mHostIp());
}

// ---- Checks ---------------------------------------------------------------------------------

void ConnectRoad::connectCheck()
{
    // The search variant decides everything in this block and returns; the code after it serves
    // the list variant alone.
    if (!isList()) {
        VemoraGlobal::setTempChoseDevice(m_device);
        VemoraGlobal::setIsSupportHostPreviewV2(m_device ? m_device->mServer_features() : 0);
        if (!m_device)
            return;
        // The fresh connection replaces the one that carried the server
        // information; the password check goes out on it.
        adjustSockConfig(m_device->mHostIp());
        const std::int64_t features = m_device->mServer_features();
        // A device without a name, as whetherGetDeviceName leaves it when no server information
        // came, is not sorted into TV or Windows.
        if (!isUnnamed(m_device->mDevicename())) {
            if (DeviceFeatures::isWindowsVersion(features)) {
                VemoraGlobal::setIsWindowReceiver(true);
            } else if (DeviceFeatures::isTVversion(features)) {
                call(m_hooks.closeConnectTip);
                VemoraGlobal::setIsTvVersion(true);
                // Ends the attempt, so that the connection closing later neither reconnects nor
                // adds a failure window to this warning.
                m_attemptLive = false;
                if (m_hooks.showWarnModal)
                    m_hooks.showWarnModal(formatWith(Localized("Master_ForbidTv"), m_device->mDevicename()),
                                          "cast_forbidTv");
                return;
            } else {
                VemoraGlobal::setIsTvVersion(false);
                VemoraGlobal::setIsWindowReceiver(false);
            }
        }
        // Either source is enough to require a password: the receiver's own line or the second PIN
        // try sets m_ipDeviceHasPasw, and the feature value may show it too.
        if (!m_ipDeviceHasPasw && !DeviceFeatures::hasPsw(features)) {
            handOverNow();
            return;
        }
        m_isPassConnect = true;
        // In a PIN connection the PIN doubles as the password and is sent without asking the user.
        if (VemoraGlobal::getIsConnectByPin()) {
            SessionGlobals::checkPassword(m_fieldPin);
            passwordCheckSent();
        } else
            inputPswAndCheck();
        m_ipDeviceHasPasw = false;
        return;
    }

    // Tells handleServerInfo that the check has already run, so the reply to the request sent
    // further down only refreshes the view. Without it that reply would run this check again and
    // open another connection.
    m_isEnterConnectCheck = true;
    VemoraGlobal::setIsSupportHostPreviewV2(m_device ? m_device->mServer_features() : 0);
    if (!m_device)
        return;
    const bool byIp = VemoraGlobal::getIsConnectByIp();
    const bool byPin = VemoraGlobal::getIsConnectByPin();
    // An address typed by hand may lead to a device without a name; the one heard on the network
    // at the same host then takes its place, with its name and features.
    if (byIp && isUnnamed(m_device->mDevicename()) && m_hooks.lanDevice) {
        if (DevicePtr heard = m_hooks.lanDevice(m_device->mHostIp()))
            m_device = heard;
    }
    VemoraGlobal::setTempChoseDevice(m_device);
    const std::int64_t features = m_device->mServer_features();
    const bool windows = DeviceFeatures::isWindowsVersion(features);
    // Windows is tested first, so a receiver that matches both tests is not refused as a TV.
    if (!windows) {
        if (DeviceFeatures::isTVversion(features)) {
            call(m_hooks.closeConnectTip);
            VemoraGlobal::setIsTvVersion(true);
            m_attemptLive = false;
            if (m_hooks.showWarnModal)
                m_hooks.showWarnModal(formatWith(Localized("Master_ForbidTv"), m_device->mDevicename()),
                                      "cast_forbidTv");
            return;
        }
        VemoraGlobal::setIsTvVersion(false);
        // A device chosen directly has no connection for this attempt yet, whereas the address and
        // PIN paths opened theirs before the server information came.
        if (!byPin && !byIp) {
            m_socket = adjustSockConfig(m_device->mHostIp());
            sendServerInfo(m_socket);
            if (VemoraGlobal::judgeTarvoAtv(features))
                return; // waits for the "productType" line
        }
    }
    VemoraGlobal::setIsWindowReceiver(windows);
    if (!m_ipDeviceHasPasw && !DeviceFeatures::hasPsw(features)) {
        // Must be set before connectActionForConfirm, which clears the temporary device and then
        // calls the hand-over hook.
        VemoraGlobal::setChoseDevice(m_device);
        call(m_hooks.clearIpTextField);
        connectActionForConfirm();
        return;
    }
    m_isPassConnect = true;
    if (byPin) {
        SessionGlobals::checkPassword(m_fieldPin);
        passwordCheckSent();
    } else
        inputPswAndCheck();
    // Used up by this check, so that it does not demand a password from the next device.
    m_ipDeviceHasPasw = false;
}

// Only opens the password window; the typed password goes out through the send function of
// passwordOwner. The title names the temporary device, which connectCheck has set beforehand.
void ConnectRoad::inputPswAndCheck()
{
    if (isCancelled()) {
        cancelConnect_resetValue();
        return;
    }
    call(m_hooks.closeConnectTip);
    DevicePtr device = VemoraGlobal::getTempChoseDevice();
    if (m_hooks.showPasswordWindow)
        m_hooks.showPasswordWindow(
            formatWith(Localized("EnterPin_TipTittle"), device ? device->mDevicename() : QString()));
}

void ConnectRoad::handOverNow()
{
    // The search view's hand-over: the list view's controller finishes it.
    if (isCancelled()) {
        cancelConnect_resetValue();
        return;
    }
    call(m_hooks.closeConnectTip);
    VemoraGlobal::setChoseDevice(m_device);
    call(m_hooks.clearIpTextField);
    // From here on the closing of the connection is no longer treated as a failed attempt.
    m_attemptLive = false;
    m_isPassConnect = false;
    m_isCancelConnectByIp = false;
    m_isCancelConnectByPin = false;
    // Posted last, when the chosen device is set and the attempt's flags are cleared.
    Platform::NotificationCenter::defaultCenter().post("connectActionForConfirm");
}

// The list variant's hand-over. The caller has already stored the chosen device, so the temporary
// one can be dropped, and the hook runs after all the state is in place.
void ConnectRoad::connectActionForConfirm()
{
    if (isCancelled()) {
        cancelConnect_resetValue();
        return;
    }
    call(m_hooks.closeConnectTip);
    m_isCancelConnectByIp = false;
    m_isCancelConnectByPin = false;
    VemoraGlobal::setTempChoseDevice(nullptr);
    VemoraGlobal::setIsConnecting(true);
    m_attemptLive = false;
    call(m_hooks.handOver);
}

// The common exit for a wrong address, a wrong PIN or an unreachable receiver. A cancelled attempt
// is reset without a window, as the user no longer waits for a result.
void ConnectRoad::ipOrPinIsError()
{
    if (isCancelled()) {
        cancelConnect_resetValue();
        return;
    }
    call(m_hooks.closeConnectTip);
    if (m_hooks.showFailWindow)
        m_hooks.showFailWindow("ipOrPinConnect");
    if (isList()) {
        VemoraGlobal::setIsConnectByPin(false);
        VemoraGlobal::setConnectPin(QString());
        VemoraGlobal::setIsConnectByIp(false);
    } else {
        VemoraGlobal::setIsConnectByIp(false);
        VemoraGlobal::setIsConnectByPin(false);
        VemoraGlobal::setConnectPin(QString());
    }
    m_attemptLive = false;
}

// Finishes a cancellation. The cancel button only raises a flag; the next step that finds it calls
// this to clear both devices, the connection marks and the PIN.
void ConnectRoad::cancelConnect_resetValue()
{
    m_isCancelConnectByIp = false;
    m_isCancelConnectByPin = false;
    VemoraGlobal::setChoseDevice(nullptr);
    VemoraGlobal::setTempChoseDevice(nullptr);
    VemoraGlobal::setIsConnectByIp(false);
    VemoraGlobal::setIsConnectByPin(false);
    VemoraGlobal::setConnectPin(QString());
    VemoraGlobal::setIsConnecting(false);
    call(m_hooks.hideInputEmptyTip);
    m_isSocketConnectSucceed = false;
    if (isList())
        call(m_hooks.clearOtherSocketConnectFlag);
    // A late "success" must not hand over a cancelled attempt.
    m_isPassConnect = false;
    m_attemptLive = false;
    m_passwordTimer->stop();
}

void ConnectRoad::whetherGetDeviceName()
{
    // A null name means that no server information has arrived, while an empty one means that it
    // was given up. Storing "" below therefore lets this fallback run only once per device.
    if (!m_isSocketConnectSucceed || !VemoraGlobal::getIsConnectByIp() || !m_device ||
        !m_device->mDevicename().isNull())
        return;
    m_device->setMDevicename(QStringLiteral(""));
    m_device->setMServer_features(0);
    connectCheck();
}

void ConnectRoad::stopWhetherGetDeviceNameTimer() { m_nameTimer->stop(); }

// Marks the cancellation without closing the connection or stopping timers. A value of 1 stands
// for an address connection, any other for a PIN connection.
void ConnectRoad::cancelButtonClickOperator(int byIp)
{
    if (byIp == 1)
        m_isCancelConnectByIp = true;
    else
        m_isCancelConnectByPin = true;
}

// Closing the window gives up the password step: a late "success" is ignored, the password timer
// finds its flags cleared, and a disconnection shows no failure.
void ConnectRoad::enterPinWindowIsClose()
{
    m_isPassConnect = false;
    m_attemptLive = false;
    if (isList())
        disconnect_8121Socket();
}

// Only the search variant closes the connection here; the list variant does so when the password
// window closes.
void ConnectRoad::connectTipWindowIsClose()
{
    if (!isList())
        disconnect_8121Socket();
}

void ConnectRoad::endOfConnection()
{
    VemoraGlobal::setIsSafeMode(false);
    VemoraGlobal::setSharedFilePath(QString());
    VemoraGlobal::setProVersionType(-1);
    VemoraGlobal::setIsPauseCast(false);
    VemoraGlobal::setIsConnectByIp(false);
    VemoraGlobal::setIsConnectByPin(false);
    VemoraGlobal::setConnectPin(QString());
    VemoraGlobal::setIsConnecting(false);
    VemoraGlobal::setServerType(-1);
    call(m_hooks.hideInputEmptyTip);
    m_isSocketConnectSucceed = false;
    call(m_hooks.clearOtherSocketConnectFlag);
    // Detached so that late data on the shared control connection does not reach a delegate after
    // the session has ended.
    SessionGlobals::setSocketDelegate(nullptr);
    m_historyManager = nullptr;
    m_attemptLive = false;
    m_isPassConnect = false;
}

// ---- Replies ------------------------------------------------------------------------------------

void ConnectRoad::socketDidReadData(Platform::AsyncSocket *, const QByteArray &data, long)
{
    // Each chunk on its own, as the receiver writes one reply per chunk. A line longer than any
    // reply of the dialogue is dropped before it is decoded or searched.
    constexpr qsizetype kMaxControlLine = 64 * 1024;
    for (const QByteArray &raw : data.split('\n')) {
        // A chunk that ends in a newline leaves an empty last piece, which is skipped.
        if (raw.isEmpty())
            continue;
        if (raw.size() > kMaxControlLine) {
            Platform::LogWarn("control connection line of {} bytes dropped", raw.size());
            continue;
        }
        const QString line = QString::fromUtf8(raw);
        // The order of these tests matters, since they look for words anywhere in the line: a line
        // with both "success" and "name" counts as a success.
        if (line.contains(QLatin1String("success"))) {
            // Without a password check under way the word has no meaning here, so it cannot hand
            // over an attempt that was cancelled or has ended.
            if (!m_isPassConnect)
                continue;
            m_passwordTimer->stop();
            if (isList()) {
                // Set before connectActionForConfirm, which does not set the chosen device itself.
                VemoraGlobal::setChoseDevice(m_device);
                call(m_hooks.clearIpTextField);
                m_isPassConnect = false;
                connectActionForConfirm();
            } else {
                if (isCancelled()) {
                    cancelConnect_resetValue();
                    return;
                }
                handOverNow();
            }
        } else if (line.contains(QLatin1String("failed")) || line.contains(QLatin1String("falied"))) {
            handleFailed();
        } else if (line.contains(QLatin1String("configed password"))) {
            // Only noted here; the next connectCheck reads it and then asks for a password
            // whatever the feature value shows.
            m_ipDeviceHasPasw = true;
        } else if (isList() && line.contains(QLatin1String("productType"))) {
            // Tested before "name", so that a line holding both words goes to the product check in
            // the list variant.
            handleProductType(line);
        } else if (line.contains(QLatin1String("name"))) {
            handleServerInfo(line);
        }
    }
}

// Handles a refusal from the receiver. For a typed password the attempt stays live and
// m_isPassConnect stays set, so the user can send another through passwordOwner; a refused PIN
// ends the attempt.
void ConnectRoad::handleFailed()
{
    m_passwordTimer->stop();
    call(m_hooks.closeConnectTip);
    if (m_isCancelConnectByPin)
        return;
    if (VemoraGlobal::getIsConnectByPin())
        m_attemptLive = false; // a PIN used as password is not asked again
    if (m_hooks.showFailWindow)
        m_hooks.showFailWindow("pinCheckFail");
}

void ConnectRoad::handleProductType(const QString &line)
{
    const std::optional<JsonDict> dict = SessionGlobals::dictionaryWithJsonString(line);
    if (!dict) {
        LogInfo("productType line is not a JSON object");
        return;
    }
    const QString type = dict->value("productType").toString();
    if (type.contains(QLatin1String("B2B"))) {
        VemoraGlobal::setTarvoAtvVersion(2);
        // Only a directly chosen device is left waiting for this line by connectCheck, so only
        // then does the hand-over follow from here. Address and PIN connections are carried on by
        // connectCheck itself.
        if (VemoraGlobal::getConnectPin().isEmpty() && !VemoraGlobal::getIsConnectByIp()) {
            VemoraGlobal::setChoseDevice(m_device);
            call(m_hooks.clearIpTextField);
            connectActionForConfirm();
        }
    } else if (type.contains(QLatin1String("B2C"))) {
        VemoraGlobal::setTarvoAtvVersion(1);
        call(m_hooks.closeConnectTip);
        // Stopped so that the missing-name fallback does not run connectCheck for a receiver that
        // has just been refused.
        stopWhetherGetDeviceNameTimer();
        m_attemptLive = false;
        // A warning window already on screen is left as it is rather than opened a second time.
        const bool visible = m_hooks.isWarnWindowVisible && m_hooks.isWarnWindowVisible();
        if (!visible && m_hooks.showWarnModal)
            m_hooks.showWarnModal(Localized("Master_ForbidTvB2C"), "cast_forbidTvB2C");
    } else {
        VemoraGlobal::setTarvoAtvVersion(0);
        LogInfo("productType other: {}", Platform::peerText(type));
    }
}

void ConnectRoad::handleServerInfo(const QString &line)
{
    stopWhetherGetDeviceNameTimer();
    const std::optional<JsonDict> dict = SessionGlobals::dictionaryWithJsonString(line);
    if (!dict) {
        LogInfo("server information line is not a JSON object");
        return;
    }
    if (m_device) {
        m_device->setMDevicename(dict->value("name").toString());
        const QJsonValue feature = dict->value("feature");
        // The feature value is accepted only as hexadecimal text; a JSON number or an absent key
        // is passed on as no value.
        m_device->setMServer_features(SessionGlobals::numberWithHexString(
            feature.isString() ? std::optional<QString>(feature.toString()) : std::nullopt));
    }
    if (line.contains(QLatin1String("versionFeature")))
        VemoraGlobal::setServerType(dict->value("versionFeature").toVariant().toLongLong());
    else
        VemoraGlobal::setServerType(-1);
    if (isList()) {
        // The first server information of an address or PIN attempt starts the check. A reply that
        // comes after the check has begun only updates the view.
        if (m_isEnterConnectCheck)
            call(m_hooks.updateUIForServerType);
        else
            connectCheck();
        // Cleared after connectCheck, which sets it, so the next server information line runs the
        // check again.
        m_isEnterConnectCheck = false;
    } else {
        connectCheck();
    }
}

// Ends the attempt for a password check that got no answer or lost its connection. Unlike
// handleFailed it leaves no room for another password, since both flags are cleared.
void ConnectRoad::passwordFailed()
{
    m_passwordTimer->stop();
    m_isPassConnect = false;
    m_attemptLive = false;
    call(m_hooks.closeConnectTip);
    if (!m_isCancelConnectByPin && m_hooks.showFailWindow)
        m_hooks.showFailWindow("pinCheckFail");
}

// ---- Connection events ------------------------------------------------------------------------

void ConnectRoad::socketDidConnectToHost(Platform::AsyncSocket *, const std::string &host, uint16_t port)
{
    LogInfo("control connection made: {}:{}", host, port);
    // whetherGetDeviceName acts only while this is set, so a host that never answered is not taken
    // for a nameless receiver.
    m_isSocketConnectSucceed = true;
}

void ConnectRoad::socketDidWriteData(Platform::AsyncSocket *, long tag) { LogInfo("control write done, tag {}", tag); }

// Sorts a lost connection by what the attempt was doing and then by the error code: ignore it,
// fail the password, reconnect, show the failure window or try a second address. The early returns
// must come first, because an ended attempt must not be revived by its own closing.
void ConnectRoad::socketDidDisconnect(Platform::AsyncSocket *, const SocketError &error)
{
    m_isSocketConnectSucceed = false;
    if (m_hooks.isViewContent && !m_hooks.isViewContent()) {
        LogInfo("control connection closed ({}) while another view is shown", error.code);
        return;
    }
    if (!m_attemptLive) {
        LogInfo("control connection closed ({}) with no attempt running", error.code);
        return;
    }
    if (m_isPassConnect) {
        // A password check that cannot finish is a failed password for the user.
        passwordFailed();
        return;
    }
    const int code = error.code;
    auto scheduleReconnect = [this](double delay) {
        // The generation is captured now and compared when the timer fires, so a newer attempt is
        // not given a connection to reconnect the older one.
        const std::uint64_t generation = m_generation;
        m_reconnectTimer->startOneShot(delay, [this, generation] {
            if (generation == m_generation && m_attemptLive)
                reConnectSocket();
        });
    };
    if (code == SocketError::None || code == SocketError::ReadTimeout) {
        // The list variant waits m_reconnectDelay, while the search variant asks the timer for no
        // delay.
        scheduleReconnect(isList() ? m_reconnectDelay : 0.0);
        return;
    }
    if (VemoraGlobal::getIsTvVersion())
        return;
    if (isList() && code == SocketError::ConnectTimeout && m_hooks.isPasswordWindowVisible &&
        m_hooks.isPasswordWindowVisible()) {
        scheduleReconnect(m_reconnectDelay);
        return;
    }
    if (code == SocketError::NotConnected || code == SocketError::ConnectionRefused ||
        code == SocketError::ConnectionReset) {
        ipOrPinIsError();
        return;
    }
    const bool byPin = VemoraGlobal::getIsConnectByPin();
    const QString pin = VemoraGlobal::getConnectPin();
    // A connect time-out is final except for a six-character PIN, which goes on to the second
    // address below.
    if (code == SocketError::ConnectTimeout && (!byPin || pin.size() != 6)) {
        ipOrPinIsError();
        return;
    }
    if (!VemoraGlobal::getIsConnectByIp() && !byPin)
        return;
    if (pin.size() == 6) {
        // Emptying the PIN limits this to one extra try: if that times out too, the size is 0
        // instead of 6 and the attempt fails.
        VemoraGlobal::setConnectPin(QString());
        if (m_isCancelConnectByPin)
            return;
        const std::optional<QString> own = m_ownAddress ? m_ownAddress() : std::nullopt;
        const QStringList parts = own ? own->split(QLatin1Char('.')) : QStringList();
        if (parts.size() < 3) {
            ipOrPinIsError();
            return;
        }
        packIpConnect(QStringLiteral("%1.%2.%3.%4").arg(parts[0], parts[1], parts[2]).arg(1), 0);
        return;
    }
    ipOrPinIsError();
}
