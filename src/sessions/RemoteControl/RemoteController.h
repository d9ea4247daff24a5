#pragma once
// Reverse control: the receiver's touch screen, mouse and keyboard drive this
// computer while a cast runs. The controller connects to the receiver's TCP
// 52020, reads 16-byte input records and posts them as local keyboard,
// pointer, scroll and typed-character input.
//
// Owned by the cast session (RTSPClient): made with it, started when the
// receiver answers the video SETUP, stopped when the cast ends. The cast
// session also calls releaseHeldInput() when the cast pauses.
//
// Input is posted only after the user allowed remote control
// (Platform::Accessibility); the first record that would post input asks,
// once. Keys and buttons held by the receiver are released when the cast
// stops or pauses and when the connection drops.
//
// Thread rule: main thread only; the socket delivers on the main queue.

#include "Discovery/Device.h"
#include "Platform/AsyncSocket.h"
#include "Platform/InputInjector.h"
#include "RemoteControl/RemoteInputEvent.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

class RemoteController : public Platform::AsyncSocketDelegate {
public:
    static constexpr std::uint16_t kRemoteControlPort = 52020;
    static constexpr double kConnectTimeout = 6.0;
    // Receiver's value of a type-1 record that toggles the on-screen keyboard.
    static constexpr std::int32_t kToggleKeyboardValue = 0xFFC4;
    static constexpr std::chrono::milliseconds kToggleInterval{350};
    // Positions come in 1/11000 of the display's size.
    static constexpr float kPositionScale = 11000.0f;

    // port: the receiver's reverse-control port (tests give a loopback one).
    explicit RemoteController(DevicePtr device, std::uint16_t port = kRemoteControlPort);
    ~RemoteController() override;
    RemoteController(const RemoteController &) = delete;
    RemoteController &operator=(const RemoteController &) = delete;

    // The injector to post with; without one, startController opens the X
    // display's. Call before startController.
    void setInputInjector(std::unique_ptr<Platform::InputInjector> injector);

    void startController();
    void stopController();
    // Between startController and stopController.
    bool isStarted() const { return m_started; }
    // Releases every key and button the receiver holds down.
    void releaseHeldInput();

    // The bytes read from the receiver (public for the socket and for tests).
    void onRemoteInputRead(const QByteArray &data);

    bool isCastSourceExtendDisplay() const { return m_isCastSourceExtendDisplay; }

    // AsyncSocketDelegate
    void socketDidConnectToHost(Platform::AsyncSocket *sock, const std::string &host, std::uint16_t port) override;
    void socketDidReadData(Platform::AsyncSocket *sock, const QByteArray &data, long tag) override;
    void socketDidDisconnect(Platform::AsyncSocket *sock, const Platform::SocketError &error) override;

private:
    void handleRecord(const RemoteInputEvent &e);
    // True when input may be posted; asks the user once when never asked.
    bool mayPostInput();
    void keyDown(std::int32_t code);
    void keyUp(std::int32_t code);
    void mouseDown(std::int32_t value);
    void mouseUp(std::int32_t value);
    void mouseMovePercent(std::int32_t x, std::int32_t y);
    void mouseMove();
    void scrollWheel(std::int64_t horizontal, std::int64_t vertical);
    void simulateKeyWithUnichar(std::int32_t value);
    void toggleKeyboardViewer();

    std::optional<Platform::ScreenPoint> getMousePointWithPercent(std::int32_t x, std::int32_t y);
    std::optional<Platform::ScreenPoint> getVirtualMousePointWithPercent(std::int32_t x, std::int32_t y);
    Platform::ScreenPoint currentPosition();
    Platform::ScreenPoint buttonPosition();
    std::optional<Platform::MouseButton> heldButton() const;
    bool ensureInjector();

    DevicePtr mDevice;
    std::uint16_t m_port;
    std::unique_ptr<Platform::InputInjector> m_injector;
    bool m_injectorFailed = false;
    bool m_started = false;

    RemoteInputEvent prevevent;
    bool m_leftDown = false;
    bool m_rightDown = false;
    bool m_otherDown = false;
    std::set<std::int32_t> m_heldKeys; // receiver key codes pressed and not released
    bool hasAskedPermission = false;
    bool m_isCastSourceExtendDisplay = false;

    std::shared_ptr<Platform::AsyncSocket> remoteSocket;
    QByteArray mReceiveData;
    std::optional<std::chrono::steady_clock::time_point> curTime;
    std::optional<Platform::ScreenPoint> truePoint;
};
