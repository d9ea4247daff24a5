/*
 * Filters messages by a numeric level, formats them into a fixed buffer and passes them to a
 * callback or to standard error. The level is an atomic read before any formatting, while the
 * callback and its context are guarded by a mutex so that they change as a pair.
 */
#include "Logger.h"

#include "Records.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace mirrorrx {

struct logger {
    std::atomic<int> level{LOGGER_WARNING};
    std::mutex cb_mutex;
    logger_callback_t callback = nullptr;
    void *cls = nullptr;
};

logger *logger_init() { return new_record<logger>(); }

void logger_destroy(logger *log) { delete_record(log); }

void logger_set_level(logger *log, int level)
{
    if (log)
        log->level.store(level, std::memory_order_relaxed);
}

void logger_set_callback(logger *log, logger_callback_t callback, void *cls)
{
    if (!log)
        return;
    std::lock_guard lock(log->cb_mutex);
    log->callback = callback;
    log->cls = cls;
}

void logger_log(logger *log, int level, const char *fmt, ...)
{
    if (!log || level > log->level.load(std::memory_order_relaxed))
        return;

    char buffer[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);

    // Copied as a pair and called after unlocking, so a callback may log or replace itself without
    // deadlock. A call already under way can still use the old pair after logger_set_callback
    // returns.
    logger_callback_t callback;
    void *cls;
    {
        std::lock_guard lock(log->cb_mutex);
        callback = log->callback;
        cls = log->cls;
    }
    if (callback) {
        callback(cls, level, buffer);
        return;
    }

    // No callback: a time-stamped line on standard error, at most 1023 characters of text.
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::fprintf(stderr, "%04d-%02d-%02d %02d:%02d:%02d %.1023s\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min, tm.tm_sec, buffer);
}

} // namespace mirrorrx
