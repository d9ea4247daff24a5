#pragma once
// One remembered receiver of the device history: written when a connection
// ends, one record per receiver address. A plain value; the database keeps
// the records (HistoryDatabase).

#include <QString>

#include <optional>

struct HistoryDeviceList {
    // The field that identifies a record.
    static QString primaryKey() { return QStringLiteral("deviceIp"); }

    QString deviceIp;                   // dotted IPv4 text
    QString deviceName;                 // the receiver's name at the time of writing
    std::optional<double> timeInterval; // seconds since 1970 at the time of writing

    friend bool operator==(const HistoryDeviceList &, const HistoryDeviceList &) = default;
};
