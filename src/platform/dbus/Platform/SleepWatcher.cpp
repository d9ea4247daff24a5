/*
 * Turns logind's one signal, whose flag tells the two directions apart, into two separate
 * notifications.
 */
#include "Platform/SleepWatcher.h"

#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"

#include <QDBusConnection>

namespace Platform {

SleepWatcher &SleepWatcher::shared()
{
    // Never deleted, so the signal's receiver lasts until the process ends.
    static SleepWatcher *w = new SleepWatcher;
    return *w;
}

bool SleepWatcher::start()
{
    if (m_started)
        return true;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    // A failed connect leaves m_started false, so a later start() tries again.
    m_started = bus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                            "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
    return m_started;
}

void SleepWatcher::prepareForSleep(bool goingToSleep)
{
    NotificationCenter::defaultCenter().post(goingToSleep ? kWillSleepNotification : kDidWakeNotification);
}

} // namespace Platform
