// VemoraGlobal: the device-history helpers and the relative age of a record.

#include "App/VemoraGlobal.h"

#include "App/HistoryDatabase.h"
#include "Platform/Localized.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Truncates toward zero into a signed 32-bit count; out-of-range values are
// clamped (converting them directly is undefined), NaN gives 0.
std::int32_t truncatedCount(double v)
{
    if (std::isnan(v))
        return 0;
    constexpr double lo = double(std::numeric_limits<std::int32_t>::min());
    constexpr double hi = double(std::numeric_limits<std::int32_t>::max());
    if (v <= lo)
        return std::numeric_limits<std::int32_t>::min();
    if (v >= hi)
        return std::numeric_limits<std::int32_t>::max();
    return std::int32_t(v);
}

// The table's texts hold one "%d" for the count; the text is ours, but it is
// still never handed to printf as a format.
QString withCount(const char *key, std::int32_t count)
{
    QString text = Localized(key);
    const qsizetype at = text.indexOf(QLatin1String("%d"));
    if (at >= 0)
        text.replace(at, 2, QString::number(count));
    return text;
}

double nowSince1970()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace

void VemoraGlobal::migrationConfigWithNewVersion(int version) { HistoryDatabase::configure(version); }

void VemoraGlobal::history_insertOrUpdate(const HistoryDeviceList &record)
{
    HistoryDatabase::insertOrUpdateHistory(record);
}

std::vector<HistoryDeviceList> VemoraGlobal::history_selectAll() { return HistoryDatabase::selectAllHistory(); }

std::optional<HistoryDeviceList> VemoraGlobal::history_selectByIp(const QString &ip)
{
    return HistoryDatabase::selectHistoryByIp(ip);
}

void VemoraGlobal::history_insertOrUpdate_connectByIp(const ConnectByIpDeviceList &record)
{
    HistoryDatabase::insertOrUpdateConnectByIp(record);
}

void VemoraGlobal::history_deleteByIp_connectByIp(const QString &ip) { HistoryDatabase::deleteConnectByIp(ip); }

std::vector<ConnectByIpDeviceList> VemoraGlobal::history_selectAll_connectByIp()
{
    return HistoryDatabase::selectAllConnectByIp();
}

QString VemoraGlobal::usageHistory(double secondsSince1970)
{
    const double d = nowSince1970() - secondsSince1970; // seconds ago; negative in the future
    if (std::isnan(d))
        return QString();
    const double days = d / 3600 / 24;

    if (const std::int32_t years = truncatedCount(days / 365); years >= 1)
        return withCount(years == 1 ? "Timestamp_year" : "Timestamp_years", years);
    if (const std::int32_t months = truncatedCount(days / 30); months >= 1)
        return withCount(months == 1 ? "Timestamp_month" : "Timestamp_months", months);
    if (const std::int32_t wholeDays = truncatedCount(days); wholeDays >= 1)
        return withCount(wholeDays == 1 ? "Timestamp_day" : "Timestamp_days", wholeDays);
    if (const std::int32_t hours = truncatedCount(d / 3600); hours >= 1)
        return withCount(hours == 1 ? "Timestamp_hour" : "Timestamp_hours", hours);
    if (const std::int32_t minutes = truncatedCount(d / 60); minutes >= 1)
        return withCount(minutes == 1 ? "Timestamp_minute" : "Timestamp_minutes", minutes);
    // Less than a minute ago, or in the future.
    if (d <= 120)
        return withCount("Timestamp_minute", 1);
    return QString();
}
