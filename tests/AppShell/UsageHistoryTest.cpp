// The relative age shown beside a remembered receiver.

#include "App/VemoraGlobal.h"
#include "Platform/Localized.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace {

double nowSince1970()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

QString expected(const char *key, int n) { return Localized(key).replace(QLatin1String("%d"), QString::number(n)); }

constexpr double kDay = 86400;

} // namespace

TEST(UsageHistoryTest, PicksTheLargestWholeUnit)
{
    struct Case {
        double secondsAgo;
        const char *key;
        int count;
    };
    // Each boundary is met from above, so time passing during the call
    // cannot move a case across it.
    const Case cases[] = {
        {0, "Timestamp_minute", 1},
        {30, "Timestamp_minute", 1},
        {59, "Timestamp_minute", 1},
        {-10, "Timestamp_minute", 1},             // in the future
        {-5 * 365 * kDay, "Timestamp_minute", 1}, // far in the future
        {60, "Timestamp_minute", 1},              // "1 minute ago", never "1 minutes ago"
        {120, "Timestamp_minutes", 2},
        {3599, "Timestamp_minutes", 59},
        {3600, "Timestamp_hour", 1},
        {23 * 3600 + 3599, "Timestamp_hours", 23},
        {kDay, "Timestamp_day", 1},
        {29 * kDay, "Timestamp_days", 29},
        {30 * kDay, "Timestamp_month", 1},
        {60 * kDay, "Timestamp_months", 2},
        {364 * kDay, "Timestamp_months", 12},
        {365 * kDay, "Timestamp_year", 1},
        {730 * kDay, "Timestamp_years", 2},
    };
    const double now = nowSince1970();
    for (const Case &c : cases)
        EXPECT_EQ(VemoraGlobal::usageHistory(now - c.secondsAgo), expected(c.key, c.count)) << c.secondsAgo << " s ago";
}

TEST(UsageHistoryTest, OddInputsGiveSaneTexts)
{
    EXPECT_EQ(VemoraGlobal::usageHistory(std::numeric_limits<double>::quiet_NaN()), QString());
    // Counts beyond 32 bits are clamped rather than converted out of range.
    EXPECT_EQ(VemoraGlobal::usageHistory(-1e300), expected("Timestamp_years", 2147483647));
    EXPECT_EQ(VemoraGlobal::usageHistory(-std::numeric_limits<double>::infinity()),
              expected("Timestamp_years", 2147483647));
    EXPECT_EQ(VemoraGlobal::usageHistory(std::numeric_limits<double>::infinity()), expected("Timestamp_minute", 1));
}
