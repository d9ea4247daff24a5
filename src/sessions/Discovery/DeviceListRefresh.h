#pragma once
// The device tables' rebuilds, coalesced. Every discovery reply is merged into
// the LAN list at once (cheap), but rebuilding the rows and the table widgets
// is not: a rebuild runs at once when none ran for kMinInterval, and otherwise
// once at the end of that interval for every reply that came in between. A
// flood of replies thus costs at most a few rebuilds a second.
//
// Thread rule: main thread only (the timer comes from the factory given).

#include "Discovery/DeviceInformation.h"
#include "HistoryDevicesView/HistoryDeviceList.h"
#include "Platform/SessionTimer.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class DeviceListRefresh {
public:
    static constexpr double kMinInterval = 0.25; // seconds between two rebuilds

    // `rebuild` rebuilds the rows and reloads the tables. The timer is named
    // "deviceListRefreshTimer"; null factory: a main-thread QTimer.
    explicit DeviceListRefresh(std::function<void()> rebuild, const SessionTimerFactory &timers = {});
    DeviceListRefresh(const DeviceListRefresh &) = delete;
    DeviceListRefresh &operator=(const DeviceListRefresh &) = delete;

    // The list changed: rebuild now, or once the interval is over.
    void request();
    // A rebuild still waiting is dropped (the list was emptied and reloaded).
    void cancel();
    std::int64_t rebuilds() const { return m_rebuilds; }

    // The history records of the rows' addresses, read in one query.
    static QHash<QString, HistoryDeviceList> historyOfRows(const std::vector<DeviceInformation> &rows);

private:
    void run();

    std::function<void()> m_rebuild;
    SessionTimerPtr m_timer;
    bool m_pending = false;
    std::int64_t m_rebuilds = 0;
};
