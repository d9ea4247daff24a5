#pragma once
// One receiver reached by a typed address: written when such a connection
// starts; at most five are kept. A plain value; the database keeps the
// records (HistoryDatabase).

#include <QString>

#include <optional>

struct ConnectByIpDeviceList {
    // The field that identifies a record.
    static QString primaryKey() { return QStringLiteral("deviceIp"); }

    QString deviceIp;                   // dotted IPv4 text
    QString deviceName;                 // the receiver's name at the time of writing
    std::optional<double> timeInterval; // seconds since 1970; none for records older than the schema

    friend bool operator==(const ConnectByIpDeviceList &, const ConnectByIpDeviceList &) = default;
};
