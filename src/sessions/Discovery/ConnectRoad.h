#pragma once
// The pre-session dialogue with a chosen receiver on its control port: who
// we are, whether a password is set, the server information, the refusals,
// the password step and the hand-over to the connected view. The list view
// and the search view each own one; the search view's variant differs where
// noted in the code. Windows are reached through hooks, the control socket
// through a factory, so the road runs without windows in tests.
//
// Thread rule: main thread only (the control socket delivers its callbacks on
// the main queue; timers come from the given factory and fire there).

#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "Discovery/Device.h"
#include "Discovery/PinCode.h"
#include "Platform/AsyncSocket.h"
#include "Platform/SessionTimer.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class DevicesManager;

class ConnectRoad : public QObject, public Platform::AsyncSocketDelegate {
    Q_OBJECT
public:
    enum class Variant { ListView, SearchView };

    // Window and view hooks; any may be left empty.
    struct Hooks {
        std::function<void(const QString &text, const QString &buttonTitle, const QString &identifier)> showConnectTip;
        std::function<void()> closeConnectTip;
        std::function<void(const QString &title)> showPasswordWindow;
        // A new attempt begins: a password window of an earlier one closes.
        std::function<void()> closePasswordWindow;
        std::function<bool()> isPasswordWindowVisible;
        std::function<void(const QString &reEnterIdentifier)> showFailWindow;
        std::function<void()> showTimeoutWindow;
        // The one-button notice, run modally; button "ConfirmButton".
        std::function<void(const QString &text, const QString &identifier)> showWarnModal;
        std::function<bool()> isWarnWindowVisible;
        // The list view's hand-over work: the connected view becomes the content.
        std::function<void()> handOver;
        // A server-information line after the check: refresh the connected view.
        std::function<void()> updateUIForServerType;
        // The view of this road is the main window's content.
        std::function<bool()> isViewContent;
        // The first Device of the LAN list with this address.
        std::function<DevicePtr(const QString &ip)> lanDevice;
        std::function<void()> clearIpTextField;
        std::function<void()> hideInputEmptyTip;
        // Empty submitted text: the empty-input tip shows, the suggestions close.
        std::function<void()> showInputEmptyTip;
        // The search view's reset also clears the list view's flag and back.
        std::function<void()> clearOtherSocketConnectFlag;
    };
    using SocketFactory = std::function<AsyncSocketPtr(const QString &host, Platform::AsyncSocketDelegate *delegate)>;

    static constexpr int kControlPort = 8121;
    static constexpr double kPasswordTimeout = 6.0; // seconds, as the check's own write and read

    // Timers "whetherGetDeviceNameTimer", "passwordCheckTimer" and
    // "reconnectTimer" come from the factory (none: main-thread timers).
    explicit ConnectRoad(Variant variant, QObject *parent = nullptr, SessionTimerFactory timers = {});
    ~ConnectRoad() override;

    Hooks &hooks() { return m_hooks; }
    void setSocketFactory(SocketFactory factory) { m_factory = std::move(factory); }
    void setOwnAddressSource(std::function<std::optional<QString>()> source) { m_ownAddress = std::move(source); }
    void setNameTimeout(double seconds) { m_nameTimeout = seconds; }
    void setReconnectDelay(double seconds) { m_reconnectDelay = seconds; }
    void setPasswordTimeout(double seconds) { m_passwordTimeout = seconds; }

    // ---- Entry points ----
    void connectListRow(const DevicePtr &lanDevice); // list view only
    void packIpOrPinConnect(const QString &text);
    void packIpConnect(const QString &ip, int connectByIpFlag);
    void packPinConnect(const QString &pin);
    void autocompleteSelected(const QString &ip);
    void connectHistoryRow(const DevicePtr &device, DevicesManager *historyManager); // list view only
    void oneDeviceAutoConnect(const DevicePtr &device);                              // list view only

    // ---- Steps ----
    void connectCheck();
    void connectActionForConfirm();
    void ipOrPinIsError();
    void cancelConnect_resetValue();
    void whetherGetDeviceName();
    void stopWhetherGetDeviceNameTimer();
    // The connecting notice's cancel: 1 address attempt, 0 PIN attempt.
    void cancelButtonClickOperator(int byIp);
    // "…_enterPinWindowIsClose": the list view closes its control connection.
    void enterPinWindowIsClose();
    // "…_connectTipWindowIsClose": the search view closes its control connection.
    void connectTipWindowIsClose();
    void disconnect_8121Socket();
    // A password check has just been written (by the password window or by
    // the road for a PIN): without an answer in kPasswordTimeout it fails.
    void passwordCheckSent();
    // The connection has ended (disConnectOperator).
    void endOfConnection();

    // The password window belongs to the attempt that opened it: `owns`
    // holds while that attempt still waits for its password on the control
    // connection it made; `send` writes the check only then (and starts the
    // check's time-out), so a password never reaches another receiver.
    struct PasswordOwner {
        std::function<bool()> owns;
        std::function<bool(const QString &password)> send;
    };
    PasswordOwner passwordOwner();

    // ---- State (read by views and tests) ----
    DevicePtr chosenDevice() const { return m_device; }
    bool isSocketConnectSucceed() const { return m_isSocketConnectSucceed; }
    void setIsSocketConnectSucceed(bool v) { m_isSocketConnectSucceed = v; }
    bool isPassConnect() const { return m_isPassConnect; }
    bool isAttemptLive() const { return m_attemptLive; }
    bool isCancelled() const { return m_isCancelConnectByIp || m_isCancelConnectByPin; }
    DevicesManager *historyManager() const { return m_historyManager; }
    void forgetHistoryManager() { m_historyManager = nullptr; }
    AsyncSocketPtr socket() const { return m_socket; }

    // ---- Control-socket delegate ----
    void socketDidConnectToHost(Platform::AsyncSocket *sock, const std::string &host, uint16_t port) override;
    void socketDidReadData(Platform::AsyncSocket *sock, const QByteArray &data, long tag) override;
    void socketDidWriteData(Platform::AsyncSocket *sock, long tag) override;
    void socketDidDisconnect(Platform::AsyncSocket *sock, const Platform::SocketError &error) override;

private:
    bool isList() const { return m_variant == Variant::ListView; }
    AsyncSocketPtr adjustSockConfig(const QString &ip);
    void sendServerInfo(const AsyncSocketPtr &sock);
    void startAttempt();
    void handleLine(const QString &line);
    void handleSuccess();
    void handleFailed();
    void handleProductType(const QString &line);
    void handleServerInfo(const QString &line);
    void passwordFailed();
    void inputPswAndCheck();
    void handOverNow();
    void reConnectSocket();
    void call(const std::function<void()> &f)
    {
        if (f)
            f();
    }

    Variant m_variant;
    Hooks m_hooks;
    SocketFactory m_factory;
    std::function<std::optional<QString>()> m_ownAddress;
    double m_nameTimeout = 1.2;
    double m_reconnectDelay = 1.0;
    double m_passwordTimeout = kPasswordTimeout;

    DevicePtr m_device;
    AsyncSocketPtr m_socket;
    std::weak_ptr<Platform::AsyncSocket> m_attemptSocket; // the control connection this road made last
    DevicesManager *m_historyManager = nullptr;
    PinCode m_pinCode;
    SessionTimerPtr m_nameTimer;
    SessionTimerPtr m_passwordTimer;
    SessionTimerPtr m_reconnectTimer;
    std::uint64_t m_generation = 0; // bumps at every attempt; stale delayed work checks it

    bool m_ipDeviceHasPasw = false;
    bool m_isPassConnect = false;
    bool m_isSocketConnectSucceed = false;
    bool m_isCancelConnectByIp = false;
    bool m_isCancelConnectByPin = false;
    bool m_isEnterConnectCheck = false;
    bool m_attemptLive = false;
    QString m_fieldPin; // the PIN as typed, sent as the password of a PIN attempt
};
