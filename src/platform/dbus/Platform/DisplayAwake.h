#pragma once
// Keeps the display awake (no screen saver, no blanking) while held: the
// session bus's screen-saver inhibitor (org.freedesktop.ScreenSaver), or,
// without one, an idle inhibitor of the login manager on the system bus. With
// neither bus reachable, hold() logs and returns false; nothing else fails.
//
// Thread rule: the owner's thread (the main thread for a cast).

#include <QString>

#include <cstdint>
#include <optional>

namespace Platform {

class DisplayAwake {
public:
    DisplayAwake() = default;
    ~DisplayAwake();
    DisplayAwake(const DisplayAwake &) = delete;
    DisplayAwake &operator=(const DisplayAwake &) = delete;

    // Takes the inhibitor; true when one is held afterwards (also when held
    // already).
    bool hold(const QString &appName, const QString &reason);
    // Gives it back; nothing when none is held.
    void release();
    bool isHeld() const { return m_cookie.has_value() || m_fd >= 0; }

private:
    std::optional<std::uint32_t> m_cookie; // screen-saver inhibitor
    int m_fd = -1;                         // login-manager inhibitor: held while open
};

} // namespace Platform
