#pragma once
// The system's sleep and wake, from logind's PrepareForSleep signal on the
// system D-Bus, posted on the default notification centre as
// kWillSleepNotification and kDidWakeNotification (on the main thread).
// Without logind nothing is posted.

#include <QObject>

namespace Platform {

inline constexpr const char *kWillSleepNotification = "workspaceWillSleep";
inline constexpr const char *kDidWakeNotification = "workspaceDidWake";

class SleepWatcher : public QObject {
    Q_OBJECT
public:
    static SleepWatcher &shared();
    // Starts following logind; false when the system bus cannot be reached.
    bool start();

private slots:
    void prepareForSleep(bool goingToSleep);

private:
    SleepWatcher() = default;
    bool m_started = false;
};

} // namespace Platform
