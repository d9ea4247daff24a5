/*
 * Keeps the display awake by taking one inhibitor: first from the session's screen saver service
 * or, when that is absent or refuses, from the login manager on the system bus. The object
 * remembers what it holds, a cookie for the first and an open descriptor for the second.
 * release(), which the destructor also runs, gives back whichever is set.
 */
#include "Platform/DisplayAwake.h"

#include "Platform/Log.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

namespace Platform {

namespace {
// A bus that does not answer must not hold up the start of a cast.
constexpr int kCallTimeoutMs = 2000;
} // namespace

DisplayAwake::~DisplayAwake() { release(); }

bool DisplayAwake::hold(const QString &appName, const QString &reason)
{
    if (isHeld())
        return true;
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        QDBusInterface saver("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                             "org.freedesktop.ScreenSaver", session);
        saver.setTimeout(kCallTimeoutMs);
        if (saver.isValid()) {
            QDBusReply<uint> reply = saver.call("Inhibit", appName, reason);
            if (reply.isValid()) {
                // The cookie names this one request; UnInhibit needs the same number to end it.
                m_cookie = reply.value();
                LogInfo("display kept awake by the screen saver inhibitor ({})", *m_cookie);
                return true;
            }
            LogInfo("screen saver inhibitor refused: {}", reply.error().message());
        }
    }
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        QDBusInterface login("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                             system);
        login.setTimeout(kCallTimeoutMs);
        if (login.isValid()) {
            // The login manager ties the lock to the descriptor it returns, so the lock lasts
            // until the last copy of it is closed.
            QDBusReply<QDBusUnixFileDescriptor> reply =
                login.call("Inhibit", QStringLiteral("idle"), appName, reason, QStringLiteral("block"));
            if (reply.isValid() && reply.value().isValid()) {
                // The descriptor Qt hands over is its own: keep a copy.
                m_fd = ::dup(reply.value().fileDescriptor());
                // If dup() fails, no copy outlives the reply, so the lock ends with it and hold()
                // reports failure.
                if (m_fd >= 0) {
                    LogInfo("display kept awake by the login manager's idle inhibitor");
                    return true;
                }
            } else {
                LogInfo("login manager inhibitor refused: {}", reply.error().message());
            }
        }
    }
    LogInfo("fail to keep screen from lock");
    return false;
}

void DisplayAwake::release()
{
    if (m_cookie) {
        QDBusConnection session = QDBusConnection::sessionBus();
        if (session.isConnected()) {
            QDBusInterface saver("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                 "org.freedesktop.ScreenSaver", session);
            saver.setTimeout(kCallTimeoutMs);
            if (saver.isValid())
                saver.call("UnInhibit", *m_cookie);
        }
        // Cleared whether or not the service could be reached, so a second release() does not send
        // the cookie again.
        m_cookie.reset();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        // Closing is all it takes to end this lock. The reset keeps a later release() from closing
        // a descriptor number that has since been reused.
        m_fd = -1;
    }
}

} // namespace Platform
