/*
 * Sends log lines to a daily file through two spdlog loggers that share one sink: errors are
 * written on the calling thread, the rest pass through a queue served by one worker thread.
 * Opening the log builds the sink, both loggers and a periodic flusher, and publishes them
 * together under one mutex; reopening repeats this in the same folder. Writers copy the logger
 * they need under that mutex and log after releasing it. Before the log is opened and after it is
 * shut down, lines go to standard error instead. Qt's own messages join the same path once opening
 * has succeeded.
 */
#include "Platform/Log.h"

#include "Platform/Paths.h"
#include "Platform/ThreadName.h"

#include <spdlog/async.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <QDate>
#include <QDir>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <syslog.h>
#include <thread>

namespace Platform {

namespace {

// Relaxed access is enough because the level is a lone number that guards no other data.
std::atomic<int> g_level{Log::kDefaultLevel};

// The three members are set and cleared together, so a non-null sync logger also stands for "the
// log is open".
struct Loggers {
    std::shared_ptr<spdlog::logger> async;  // everything but errors
    std::shared_ptr<spdlog::logger> sync;   // errors: written before the call returns
    QString folder;
};

// Guards g_loggers and the opening and closing steps. It is not recursive, so code that holds it
// must not log through Log::write.
std::mutex g_mutex;
Loggers g_loggers;

// Writes what the async logger holds once a second (spdlog's own flusher
// thread could not be given a name).
class Flusher {
public:
    explicit Flusher(std::shared_ptr<spdlog::logger> logger)
        : m_thread([this, logger = std::move(logger)](std::stop_token stop) {
              nameCurrentThread("ve.logFlush");
              std::mutex m;
              // The mutex is local because no other thread shares data with this wait; the
              // condition variable merely requires a lock.
              std::unique_lock lock(m);
              while (!stop.stop_requested()) {
                  // The predicate stays false, so a spurious wake-up does not cut the second
                  // short, while a stop request ends the wait at once. Without the stop token,
                  // closing the log could hang for up to a second.
                  m_wake.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
                  if (!stop.stop_requested())
                      logger->flush();
              }
          })
    {
    }

private:
    // Declared before the thread so that it is already constructed when the thread starts waiting
    // on it.
    std::condition_variable_any m_wake;
    std::jthread m_thread;  // last: stops (and is joined) before m_wake goes
};
std::unique_ptr<Flusher> g_flusher;

// An unknown flag becomes trace. The loggers are set to trace as well, so such a line is still
// written.
spdlog::level::level_enum toSpd(int flag)
{
    switch (flag) {
    case LogFlagError: return spdlog::level::err;
    case LogFlagWarning: return spdlog::level::warn;
    case LogFlagInfo: return spdlog::level::info;
    case LogFlagDebug: return spdlog::level::debug;
    default: return spdlog::level::trace;
    }
}

// "/src/Platform/Log.cpp" gives "Log.cpp", and a path without a slash comes back whole. The result
// points into the argument, which must outlive it.
std::string_view baseName(const char *path)
{
    std::string_view p(path);
    const auto slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    int flag = LogFlagDebug;
    switch (type) {
    case QtDebugMsg: flag = LogFlagDebug; break;
    case QtInfoMsg: flag = LogFlagInfo; break;
    case QtWarningMsg: flag = LogFlagWarning; break;
    case QtCriticalMsg:
    case QtFatalMsg: flag = LogFlagError; break;
    }
    // Critical and fatal messages carry the error flag and so take the synchronous logger. That
    // puts a fatal line in the file before the abort below, which a queued line could miss.
    if (Log::enabled(flag))
        Log::write(flag, std::source_location::current(), fmt::format("Qt: {}", msg));
    if (type == QtFatalMsg)
        std::abort();
}

// Built on first use and kept out of spdlog's registry, so spdlog::shutdown() does not drop it and
// late lines still have somewhere to go.
std::shared_ptr<spdlog::logger> fallbackLogger()
{
    static auto logger = [] {
        auto l = std::make_shared<spdlog::logger>("vemora-stderr", std::make_shared<spdlog::sinks::stderr_sink_mt>());
        l->set_level(spdlog::level::trace);
        l->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ %v");
        return l;
    }();
    return logger;
}

} // namespace

namespace {
// Makes the file sink and both loggers in the folder; g_mutex is held.
bool openLocked(const QString &folder)
{
    if (!Paths::ensureDir(folder))
        return false;
    try {
        // The sink puts the date before the extension, as in Vemora_2026-03-05.log.
        // Log::currentFile() builds the same name by hand, so the two must change together.
        const std::string base = (folder + "/Vemora.log").toStdString();
        // Rolls at midnight, keeps at most kMaxFiles files.
        auto sink = std::make_shared<spdlog::sinks::daily_file_sink_mt>(base, 0, 0, false, Log::kMaxFiles);
        const char *pattern = "%Y-%m-%d %H:%M:%S.%e [%l] [%t] %v";
        sink->set_pattern(pattern);
        // A reopen finds the pool already there and keeps it. Its single worker preserves the
        // order of queued lines; the queue has 8192 slots.
        if (!spdlog::thread_pool())
            spdlog::init_thread_pool(8192, 1, [] { nameCurrentThread("ve.log"); });
        // With the block policy a full queue makes the caller wait instead of losing lines.
        std::shared_ptr<spdlog::logger> async = std::make_shared<spdlog::async_logger>("vemora", sink, spdlog::thread_pool(),
                                                            spdlog::async_overflow_policy::block);
        auto sync = std::make_shared<spdlog::logger>("vemora-error", sink);
        for (const auto &l : {async, sync}) {
            l->set_level(spdlog::level::trace);
            // Registering a name twice throws, and on a reopen both names are still taken by the
            // previous pair.
            spdlog::drop(l->name());
            spdlog::register_logger(l);
        }
        sync->flush_on(spdlog::level::err);
        // The new flusher starts first; the assignment then stops and joins the old one. This
        // happens under g_mutex, which is fine because the flusher thread does not take it.
        g_flusher = std::make_unique<Flusher>(async);
        // Stopped at exit before spdlog's thread pool goes (registered after
        // the pool was made, so it runs before the pool's destructor).
        std::atexit([] { g_flusher.reset(); });
        // Published last: if an earlier step throws, Log::write() keeps using the previous pair.
        g_loggers = {async, sync, folder};
    } catch (const spdlog::spdlog_ex &e) {
        std::fprintf(stderr, "log: cannot open the log file in %s: %s\n", folder.toLocal8Bit().constData(), e.what());
        return false;
    }
    return true;
}
} // namespace

bool Log::init(const QString &folder)
{
    std::lock_guard lock(g_mutex);
    // A second call succeeds without effect, and the folder of the first call stays in use.
    if (g_loggers.sync)
        return true;
    if (!openLocked(folder))
        return false;
    // Installed after the loggers exist, so a failed init leaves Qt's messages with their former
    // handler.
    qInstallMessageHandler(qtMessageHandler);
    return true;
}

bool Log::reopen()
{
    // Declared outside the locked block so that this reference to the old logger is released after
    // the mutex is.
    std::shared_ptr<spdlog::logger> oldAsync;
    {
        std::lock_guard lock(g_mutex);
        if (!g_loggers.sync)
            return false;
        oldAsync = g_loggers.async;
        const QString folder = g_loggers.folder;
        // Lines already queued for the old file go there (it may be gone).
        oldAsync->flush();
        if (!openLocked(folder))
            return false;
    }
    return true;
}

void Log::shutdown()
{
    // Qt's messages go back to its default handler before the loggers are taken away.
    qInstallMessageHandler(nullptr);
    std::lock_guard lock(g_mutex);
    if (!g_loggers.sync)
        return;
    // The flusher has to end before the loggers are cleared and the pool is released. It does not
    // flush on stopping, hence the two explicit flushes that follow.
    g_flusher.reset();
    g_loggers.async->flush();
    g_loggers.sync->flush();
    g_loggers = {};
    spdlog::shutdown();
}

void Log::setLevel(int level) { g_level.store(level, std::memory_order_relaxed); }
int Log::level() { return g_level.load(std::memory_order_relaxed); }

// The level is not checked here; callers such as qtMessageHandler() ask Log::enabled() first. The
// copied pointer keeps the logger alive if a reopen replaces it meanwhile, and logging outside the
// lock means a full queue or slow disk does not hold up g_mutex.
void Log::write(int flag, const std::source_location &where, std::string_view message)
{
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(g_mutex);
        logger = flag == LogFlagError ? g_loggers.sync : g_loggers.async;
    }
    if (!logger)
        logger = fallbackLogger();
    logger->log(toSpd(flag), "[{}:{} {}] {}", baseName(where.file_name()), where.line(), where.function_name(), message);
}

void Log::flush()
{
    std::shared_ptr<spdlog::logger> a, s;
    {
        std::lock_guard lock(g_mutex);
        a = g_loggers.async;
        s = g_loggers.sync;
    }
    if (!a)
        return;
    // The async logger's flush is queued behind its lines; the sink's flush
    // through the sync logger then finds them written.
    a->flush();
    auto pool = spdlog::thread_pool();
    // The wait is bounded: 200 rounds of 5 ms, about one second, after which the sink is flushed
    // even if lines are still queued.
    for (int i = 0; pool && pool->queue_size() > 0 && i < 200; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s->flush();
}

// Empty while the log is closed. Otherwise the name is worked out from today's local date, not
// asked of the sink.
QString Log::currentFile()
{
    std::lock_guard lock(g_mutex);
    if (g_loggers.folder.isEmpty())
        return {};
    return g_loggers.folder + "/Vemora_" + QDate::currentDate().toString("yyyy-MM-dd") + ".log";
}

void SystemLog::write(std::string_view message)
{
    static std::once_flag once;
    // LOG_PERROR: like the macOS system log, the line also reaches standard error.
    std::call_once(once, [] { openlog("vemora", LOG_PID | LOG_PERROR, LOG_USER); });
    // A string_view need not end in a null byte, so the length is passed along. The fixed format
    // also keeps percent signs in the message literal.
    syslog(LOG_NOTICE, "%.*s", int(message.size()), message.data());
}

} // namespace Platform
