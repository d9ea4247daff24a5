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
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <syslog.h>
#include <thread>

namespace Platform {

namespace {

std::atomic<int> g_level{Log::kDefaultLevel};

struct Loggers {
    std::shared_ptr<spdlog::logger> async; // everything but errors
    std::shared_ptr<spdlog::logger> sync;  // errors: written before the call returns
    QString folder;
};

std::mutex g_mutex;
Loggers g_loggers;

// The daily byte budget of one output. Lines over it are dropped and counted; the first dropped
// line of a day leaves one notice, and the next day starts with the count of the day before.
class DailyCap {
public:
    // The notice to write instead of or before `bytes`, and whether the line itself may go.
    bool admit(std::size_t bytes, std::string &notice)
    {
        std::lock_guard lock(m_mutex);
        const qint64 today = QDate::currentDate().toJulianDay();
        if (today != m_day) {
            if (m_dropped > 0)
                notice = fmt::format("{} log lines dropped on the previous day over the cap of {} bytes", m_dropped,
                                     g_cap.load());
            m_day = today;
            m_used = 0;
            m_dropped = 0;
        }
        const std::size_t cap = g_cap.load(std::memory_order_relaxed);
        // Once a line was dropped, the rest of the day is: the file does not end in scattered lines.
        if (m_dropped == 0 && m_used + bytes <= cap) {
            m_used += bytes;
            return true;
        }
        if (m_dropped++ == 0)
            notice = fmt::format("log cap of {} bytes reached for today: further lines are dropped", cap);
        return false;
    }
    static inline std::atomic<std::size_t> g_cap{Log::kDefaultDailyCap};

private:
    std::mutex m_mutex;
    qint64 m_day = 0;
    std::size_t m_used = 0;
    std::uint64_t m_dropped = 0;
};

DailyCap g_fileCap;   // the log file, or standard error before init
DailyCap g_systemCap; // the system log and its standard-error copy

// Bytes a line adds beside its message and place: the time, level and thread.
constexpr std::size_t kLineOverhead = 64;

// Lines wait in this queue for the writer thread, which keeps up with any
// steady rate: the queue only holds what arrives while a file write stalls
// (tens of milliseconds) or in a burst (a connection start logs a few hundred
// lines at once). Entries are made up front at about 400 bytes each, so 1024
// cost 0.4 MB. When it is full the oldest line is dropped, counted and
// reported, and the caller never waits; error lines do not pass through it.
constexpr std::size_t kQueueEntries = 1024;

// Reports lines the full queue dropped since the last report.
void reportOverruns(spdlog::logger &logger)
{
    static std::size_t reported = 0;
    const auto pool = spdlog::thread_pool();
    const std::size_t dropped = pool ? pool->overrun_counter() : 0;
    if (dropped > reported) {
        logger.log(spdlog::level::warn, "{} log lines dropped: the log writer fell behind", dropped - reported);
        reported = dropped;
    }
}
// Writes what the async logger holds once a second (spdlog's own flusher
// thread could not be given a name).
class Flusher {
public:
    explicit Flusher(std::shared_ptr<spdlog::logger> logger)
        : m_thread([this, logger = std::move(logger)](std::stop_token stop) {
              nameCurrentThread("ve.logFlush");
              std::mutex m;
              std::unique_lock lock(m);
              while (!stop.stop_requested()) {
                  m_wake.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
                  if (!stop.stop_requested()) {
                      reportOverruns(*logger);
                      logger->flush();
                  }
              }
          })
    {
    }

private:
    std::condition_variable_any m_wake;
    std::jthread m_thread; // last: stops (and is joined) before m_wake goes
};
std::unique_ptr<Flusher> g_flusher;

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
    if (Log::enabled(flag))
        Log::write(flag, std::source_location::current(), fmt::format("Qt: {}", msg));
    if (type == QtFatalMsg)
        std::abort();
}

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
        const std::string base = (folder + "/Vemora.log").toStdString();
        // Rolls at midnight, keeps at most kMaxFiles files.
        auto sink = std::make_shared<spdlog::sinks::daily_file_sink_mt>(base, 0, 0, false, Log::kMaxFiles);
        const char *pattern = "%Y-%m-%d %H:%M:%S.%e [%l] [%t] %v";
        sink->set_pattern(pattern);
        if (!spdlog::thread_pool())
            spdlog::init_thread_pool(kQueueEntries, 1, [] { nameCurrentThread("ve.log"); });
        std::shared_ptr<spdlog::logger> async = std::make_shared<spdlog::async_logger>(
            "vemora", sink, spdlog::thread_pool(), spdlog::async_overflow_policy::overrun_oldest);
        auto sync = std::make_shared<spdlog::logger>("vemora-error", sink);
        for (const auto &l : {async, sync}) {
            l->set_level(spdlog::level::trace);
            spdlog::drop(l->name());
            spdlog::register_logger(l);
        }
        sync->flush_on(spdlog::level::err);
        g_flusher = std::make_unique<Flusher>(async);
        // Stopped at exit before spdlog's thread pool goes (registered after
        // the pool was made, so it runs before the pool's destructor).
        std::atexit([] { g_flusher.reset(); });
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
    if (g_loggers.sync)
        return true;
    if (!openLocked(folder))
        return false;
    qInstallMessageHandler(qtMessageHandler);
    return true;
}

bool Log::reopen()
{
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
    qInstallMessageHandler(nullptr);
    std::lock_guard lock(g_mutex);
    if (!g_loggers.sync)
        return;
    g_flusher.reset();
    g_loggers.async->flush();
    g_loggers.sync->flush();
    g_loggers = {};
    spdlog::shutdown();
}

void Log::setLevel(int level) { g_level.store(level, std::memory_order_relaxed); }
int Log::level() { return g_level.load(std::memory_order_relaxed); }

void Log::write(int flag, const std::source_location &where, std::string_view message)
{
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(g_mutex);
        logger = flag == LogFlagError ? g_loggers.sync : g_loggers.async;
    }
    if (!logger)
        logger = fallbackLogger();
    std::string notice;
    const std::string_view file = baseName(where.file_name());
    const std::size_t bytes = message.size() + file.size() + std::strlen(where.function_name()) + kLineOverhead;
    const bool admitted = g_fileCap.admit(bytes, notice);
    if (!notice.empty())
        logger->log(spdlog::level::warn, "{}", notice);
    if (admitted)
        logger->log(toSpd(flag), "[{}:{} {}] {}", file, where.line(), where.function_name(), message);
}

void Log::setDailyCap(std::size_t bytes) { DailyCap::g_cap.store(bytes); }

std::string peerText(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return std::string(text);
    return fmt::format("{}... ({} bytes in all)", text.substr(0, limit), text.size());
}

std::string peerText(const QByteArray &text, std::size_t limit)
{
    return peerText(std::string_view(text.constData(), std::size_t(text.size())), limit);
}

std::string peerText(const QString &text, std::size_t limit)
{
    // Cut before converting: a long text is not copied whole into UTF-8 first.
    if (std::size_t(text.size()) > limit)
        return fmt::format("{}... ({} characters in all)", text.left(qsizetype(limit)), text.size());
    return peerText(text.toUtf8(), limit);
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
    for (int i = 0; pool && pool->queue_size() > 0 && i < 200; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s->flush();
}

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
    std::string notice;
    const bool admitted = g_systemCap.admit(message.size() + kLineOverhead, notice);
    if (!notice.empty())
        syslog(LOG_NOTICE, "%s", notice.c_str());
    if (admitted)
        syslog(LOG_NOTICE, "%.*s", int(message.size()), message.data());
}

} // namespace Platform
