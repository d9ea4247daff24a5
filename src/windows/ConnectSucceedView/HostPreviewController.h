#pragma once
// Host preview of one connection: the receiver's screen in a preview window
// (landscape or portrait by the receiver's rotation), what the preview button,
// the heartbeat's mirror control, a rotation change and a master-control
// reconnect do to it, and its end with the connection. It owns the preview
// windows (each one is also the preview's connection and decoder) and the
// flags that keep the heartbeat from reopening or closing a preview the user
// just closed or opened; what lies outside the preview (the road that opens
// it, the cast, the notice, the moderator, the timers) is reached through the
// hooks.
//
// Thread rule: main thread only.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class HostPreviewWindowController;
class SessionTimer;
class VerticalHostPreviewWindowController;

class HostPreviewController {
public:
    struct Hooks {
        // The view's road to open the preview (open() unless a session test
        // records it instead).
        std::function<void()> start;
        std::function<SessionTimer *(const std::string &name)> timer;
        std::function<void(const QString &text, const QString &buttonTitle, const QString &identifier)> warn;
        // The connection offers master control (the room's preview mode applies).
        std::function<bool()> masterControl;
        // The receiver's "hardCodeState" (0: its preview is out of order).
        std::function<std::int64_t()> hardCodeState;
        // Asks the moderator to allow the preview.
        std::function<void()> ask;
        std::function<bool()> mirroring;
        // The cast stops so that the preview the receiver asks for can open.
        std::function<void()> stopCastForMirrorControl;
    };

    // The flag is the session's: a delayed window change does nothing once it is cleared.
    HostPreviewController(Hooks hooks, std::shared_ptr<std::atomic<bool>> alive);
    ~HostPreviewController();

    // A new preview window for the receiver's rotation, its connection started.
    void open();
    // The preview button: the open preview shown, else one opened as the
    // room's preview mode allows (or asked for).
    void buttonClicked();
    // The heartbeat's "mirrorControl": 1 opens the preview (after the cast
    // stops, when the main window becomes key again), 0 closes it.
    void mirrorControl(std::int64_t value);
    // The main window became key: a preview put off by a running cast opens.
    void mainWindowActivated();
    void rotationChanged(std::int64_t rotation);
    // After a master-control reconnect: the window shown again; a version-2
    // preview whose own connection went down gets a new one.
    void reconnected();
    // The preview window closed: the windows let go.
    void windowClosed();
    void closeWindows();
    // The end of the connection: the windows closed and the preview flag cleared.
    void end();

    // No preview window is open (a moderator's late grant still opens one).
    bool noWindow() const { return !m_landscape && !m_portrait; }
    HostPreviewWindowController *landscape() const { return m_landscape.get(); }
    VerticalHostPreviewWindowController *portrait() const { return m_portrait.get(); }

private:
    void showForRotation(const char *rotationErrorLog);
    void reconnectVersionTwo();
    void showLandscape();
    void showPortrait();

    Hooks m_hooks;
    std::shared_ptr<std::atomic<bool>> m_alive;
    std::shared_ptr<HostPreviewWindowController> m_landscape;
    std::shared_ptr<VerticalHostPreviewWindowController> m_portrait;
    // Set for 3 s after the user closed the preview: the heartbeat does not reopen it.
    bool m_exitFlag = false;
    // Set for 3 s after a preview opened: the heartbeat does not close it.
    bool m_startFlag = false;
    // The heartbeat asked for the preview while casting: it opens once the
    // main window is key again.
    bool m_needEnter = false;
};
