#pragma once
// The room camera of one connection: the session's start and end, the camera
// button, and what the engines' state reports change. It owns the last values
// reported (-1 until the first report) and the session's generation; the
// camera buttons and the notice are reached through the hooks.
//
// Thread rule: main thread only (reports arrive through BYOMManager on the
// main queue).

#include "BYOM/Manager/BYOMManager.h"

#include <QString>

#include <cstdint>
#include <functional>

class RoomCameraController {
public:
    struct Options {
        bool enabled = true; // off: the engines are not started (tests)
        std::uint16_t port = 8700;
        std::uint16_t oldPort = 8600;
    };
    struct Hooks {
        // Both camera buttons (the in-cast panel's while it exists) show the
        // image: "ic_camera_open" (in use), "ic_camera_close" (present, off),
        // "ic_camera_disable" (no camera).
        std::function<void(const char *image)> showImage;
        std::function<void(bool enabled)> setButtonsEnabled;
        std::function<void(const QString &text, const QString &buttonTitle, const QString &identifier)> warn;
        // The connection has ended: reports change nothing.
        std::function<bool()> ended;
    };

    // The owner is the room camera's report delegate while the session lives.
    RoomCameraController(Options options, Hooks hooks, BYOMManagerOperator *owner);

    void start();
    // The end of the connection; a second later the camera goes, unless a
    // newer session started meanwhile.
    void end();
    void buttonClicked();
    void stateChanged(ByomState state);

    std::int64_t allowed() const { return m_allowed; }
    std::int64_t available() const { return m_available; }

private:
    void startEngines();

    Options m_options;
    Hooks m_hooks;
    BYOMManagerOperator *m_owner;
    std::int64_t m_allowed = -1;
    std::int64_t m_available = -1;
    // Of this session: the delayed stop after the end leaves a newer session alone.
    std::uint64_t m_generation = 0;
};
