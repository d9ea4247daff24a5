/*
 * Stamps a receiver's address and name with the current time and passes the record to the history
 * database through the history queue; the typed addresses are read back with a direct call and
 * ordered by that stamp.
 */
#include "HistoryDevicesView/DeviceHistoryRecords.h"

#include <algorithm>

#include "App/HistoryDatabase.h"
#include "App/VemoraGlobal.h"
#include "HistoryDevicesView/ConnectByIpDeviceList.h"
#include "HistoryDevicesView/HistoryDeviceList.h"

#include <QDateTime>

namespace {
// Seconds since the Unix epoch with the milliseconds as fraction: 1500 ms gives 1.5.
double now() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

void onHistoryQueue(Platform::DispatchBlock block)
{
    // Without a queue the block runs here, so the write is done before the caller continues.
    if (Platform::DispatchQueuePtr q = VemoraGlobal::getHistoryQueue())
        q->async(std::move(block));
    else
        block();
}
} // namespace

void DeviceHistoryRecords::updateOrInsertHistory(const DevicePtr &device)
{
    if (!device)
        return;
    // Built before queueing and captured by value, so the block needs nothing from the device
    // later.
    HistoryDeviceList record{device->mHostIp(), device->mDevicename(), now()};
    onHistoryQueue([record] { VemoraGlobal::history_insertOrUpdate(record); });
}

void DeviceHistoryRecords::updateOrInsertHistory_connectByIp(const DevicePtr &device)
{
    if (!device)
        return;
    ConnectByIpDeviceList record{device->mHostIp(), device->mDevicename(), now()};
    // Read, cap and write in one transaction on the history queue, so two
    // quick connections cannot leave six records.
    onHistoryQueue([record] { HistoryDatabase::insertConnectByIpKeepingNewest(record); });
}

std::vector<std::pair<QString, QString>> DeviceHistoryRecords::connectByIpSuggestions()
{
    std::vector<ConnectByIpDeviceList> records = VemoraGlobal::history_selectAll_connectByIp();
    // A record without a time counts as 0 and so sorts behind the dated ones.
    std::sort(records.begin(), records.end(),
              [](const auto &a, const auto &b) { return a.timeInterval.value_or(0) > b.timeInterval.value_or(0); });
    std::vector<std::pair<QString, QString>> out;
    for (const auto &r : records)
        out.emplace_back(r.deviceIp, r.deviceName);
    return out;
}
