/*
 * Finds out whether onboard owns its name on the session bus, and from that either sends it a
 * toggle or starts the program as a detached process.
 */
#include "Platform/OnScreenKeyboard.h"

#include "Platform/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>

namespace Platform::OnScreenKeyboard {

namespace {
constexpr const char *kService = "org.onboard.Onboard";
constexpr int kCallTimeoutMs = 2000;

bool serviceRunning(const QDBusConnection &bus)
{
    const auto *iface = bus.interface();
    // A failed query yields a reply whose value() is false, so an error counts as not running.
    return iface && iface->isServiceRegistered(QString::fromLatin1(kService)).value();
}
} // namespace

bool toggleVisible()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Asking first matters: a method call to a name without an owner can make the bus start that
    // service.
    if (!bus.isConnected() || !serviceRunning(bus))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, "/org/onboard/Onboard/Keyboard",
                                                       "org.onboard.Onboard.Keyboard", "ToggleVisible");
    // Blocks the calling thread for up to 2 seconds.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        LogInfo("on-screen keyboard did not toggle: {}", reply.errorMessage());
        return false;
    }
    return true;
}

bool isInstalled() { return !QStandardPaths::findExecutable("onboard").isEmpty(); }

bool launch()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A running onboard is toggled rather than started a second time.
    if (bus.isConnected() && serviceRunning(bus))
        return toggleVisible();
    const QString program = QStandardPaths::findExecutable("onboard");
    if (program.isEmpty())
        return false;
    return QProcess::startDetached(program, {});
}

} // namespace Platform::OnScreenKeyboard
