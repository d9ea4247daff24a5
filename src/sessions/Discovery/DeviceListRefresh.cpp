/*
 * Limits how often a rebuild callback runs, with a one-shot timer as the quiet interval and a flag
 * for requests that arrive meanwhile, and looks up the history records of table rows.
 */
#include "Discovery/DeviceListRefresh.h"

#include "App/HistoryDatabase.h"

#include <QSet>

DeviceListRefresh::DeviceListRefresh(std::function<void()> rebuild, const SessionTimerFactory &timers)
    : m_rebuild(std::move(rebuild)), m_timer(timerFactoryOrDefault(timers)("deviceListRefreshTimer"))
{
}

void DeviceListRefresh::request()
{
    if (m_timer->isActive()) {
        m_pending = true;
        return;
    }
    run();
}

// The timer keeps running, so a request made right after this still waits for the interval to end.
void DeviceListRefresh::cancel() { m_pending = false; }

// Requests at 0, 0.1 and 0.2 s give rebuilds at 0 and 0.25 s.
void DeviceListRefresh::run()
{
    m_pending = false;
    ++m_rebuilds;
    // The quiet interval starts before the rebuild, which may itself take a while.
    m_timer->startOneShot(kMinInterval, [this] {
        if (m_pending)
            run();
    });
    m_rebuild();
}

QHash<QString, HistoryDeviceList> DeviceListRefresh::historyOfRows(const std::vector<DeviceInformation> &rows)
{
    QHash<QString, HistoryDeviceList> byAddress;
    if (rows.empty())
        return byAddress;
    QSet<QString> wanted;
    for (const DeviceInformation &row : rows)
        wanted.insert(row.deviceIP());
    // When several records share an address, the last one read replaces the earlier ones.
    for (HistoryDeviceList &record : HistoryDatabase::selectAllHistory()) {
        if (wanted.contains(record.deviceIp))
            byAddress.insert(record.deviceIp, std::move(record));
    }
    return byAddress;
}
