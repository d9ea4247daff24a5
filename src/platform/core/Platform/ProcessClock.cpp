#include "Platform/ProcessClock.h"

#include <QFile>

#include <ctime>
#include <unistd.h>

namespace Platform {

double millisecondsSinceProcessStart()
{
    QFile f("/proc/self/stat");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Field 22 (start time in clock ticks since boot) follows the command
    // name, which is in parentheses and may hold blanks.
    const int close = stat.lastIndexOf(')');
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return -1;
    const double startTicks = fields[19].toDouble();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    return nowMs - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

namespace {
double g_mainReachedAt = -1;
double g_mainReachedEpochMs = -1;
} // namespace

void noteMainReached()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    g_mainReachedEpochMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    g_mainReachedAt = millisecondsSinceProcessStart();
}
double mainReachedAt() { return g_mainReachedAt; }
double mainReachedEpochMs() { return g_mainReachedEpochMs; }

} // namespace Platform
