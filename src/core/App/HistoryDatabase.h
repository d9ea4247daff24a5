#pragma once
// The device-history store: the HistoryDeviceList and ConnectByIpDeviceList
// records in the default database file (Platform::Paths::databaseFile()),
// one table each, keyed by deviceIp. PRAGMA user_version is the schema
// version.
//
// Thread rule: every call opens its own connection on the calling thread and
// closes it before returning, so the history queue's writes and the main
// thread's reads never share a handle; SQLite's locks and a busy timeout keep
// them apart. Errors are logged and never reported to the caller: a failed
// write changes nothing, a failed read gives nothing.

#include "HistoryDevicesView/ConnectByIpDeviceList.h"
#include "HistoryDevicesView/HistoryDeviceList.h"

#include <QString>

#include <optional>
#include <vector>

class HistoryDatabase {
public:
    HistoryDatabase() = delete;

    static constexpr int kCurrentSchemaVersion = 1;
    // At most this many addresses typed by the user are remembered.
    static constexpr int kMaxConnectByIpRecords = 5;

    // Sets the schema version every later open brings the file to, then opens
    // the database once so that a migration runs now. Opening a file of a
    // lower version prints the migration message to the system log, clears
    // every ConnectByIpDeviceList time stamp (when coming from version 0) and
    // keeps the HistoryDeviceList records as they are.
    static void configure(int schemaVersion);
    static int configuredSchemaVersion();

    static void insertOrUpdateHistory(const HistoryDeviceList &record);
    static std::vector<HistoryDeviceList> selectAllHistory();
    // Nothing for the empty text (without opening the file) and for an unknown key.
    static std::optional<HistoryDeviceList> selectHistoryByIp(const QString &ip);

    static void insertOrUpdateConnectByIp(const ConnectByIpDeviceList &record);
    // Deleting a key that has no record does nothing.
    static void deleteConnectByIp(const QString &ip);
    static std::vector<ConnectByIpDeviceList> selectAllConnectByIp();
    static std::optional<ConnectByIpDeviceList> selectConnectByIpByIp(const QString &ip);

    // The typed-address write with its cap, in one transaction: a record of
    // the same address is replaced; otherwise, while kMaxConnectByIpRecords
    // or more are stored, the oldest (no time stamp counts as oldest) is
    // deleted, then the record is added. Two writers can therefore never
    // leave more than the cap behind.
    static void insertConnectByIpKeepingNewest(const ConnectByIpDeviceList &record);
};
