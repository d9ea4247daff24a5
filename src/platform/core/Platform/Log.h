#pragma once
// The logging framework: levelled lines into daily files in the log folder.
//
// Levels are flags: error 1, warning 2, info 4, debug 8, verbose 16. A line is
// written when its flag is in the global level (15 by default: verbose lines
// are not written). Error lines reach the file before the call returns; the
// others are written by a background thread. Passwords, the "auth" access
// word, keys and other secrets are never passed to these calls.

#include <fmt/format.h>

#include <QString>

#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

namespace Platform {

enum LogFlag : int {
    LogFlagError = 1,
    LogFlagWarning = 2,
    LogFlagInfo = 4,
    LogFlagDebug = 8,
    LogFlagVerbose = 16,
};

class Log {
public:
    static constexpr int kDefaultLevel = 15;
    static constexpr int kMaxFiles = 7;

    // Sets up the rolling file logger in the folder (a new file each day, at
    // most kMaxFiles kept) and routes Qt's own messages into it. Until it is
    // called, lines go to standard error. Returns false when the folder cannot
    // be used (lines then keep going to standard error).
    static bool init(const QString &folder);
    static void shutdown();
    // Opens the log file again in the same folder (made again when it was
    // removed), so lines written after a removal of the folder are kept.
    static bool reopen();

    static void setLevel(int level);
    static int level();
    static bool enabled(int flag) { return (level() & flag) != 0; }

    static void write(int flag, const std::source_location &where, std::string_view message);
    // Writes everything still buffered; waits at most for the background writer.
    static void flush();
    // Path of today's file (empty before init).
    static QString currentFile();

    // Bytes a day may add to the log file, and apart from it to the standard-error and
    // system-log copies; further lines of that day are dropped and counted, with one notice.
    // 64 MiB: a busy day writes a few MiB, and the kept files stay under half a GiB of disk.
    static constexpr std::size_t kDefaultDailyCap = 64u << 20;
    static void setDailyCap(std::size_t bytes);
};

// Peer text for a log line: at most kPeerTextLimit bytes of it, followed by its full length
// when cut, so a peer cannot make one line of the log as long as its message.
inline constexpr std::size_t kPeerTextLimit = 2048;
std::string peerText(std::string_view text, std::size_t limit = kPeerTextLimit);
std::string peerText(const QByteArray &text, std::size_t limit = kPeerTextLimit);
std::string peerText(const QString &text, std::size_t limit = kPeerTextLimit);

// A format string that also captures where the call was made.
template <typename... Args>
struct LogFormat {
    fmt::format_string<Args...> text;
    std::source_location where;
    template <typename S>
    consteval LogFormat(const S &s, std::source_location w = std::source_location::current()) : text(s), where(w)
    {
    }
};

namespace detail {
template <typename... Args>
void logAt(int flag, const LogFormat<Args...> &f, Args &&...args)
{
    if (!Log::enabled(flag))
        return;
    Log::write(flag, f.where, fmt::vformat(fmt::string_view(f.text), fmt::make_format_args(args...)));
}
} // namespace detail

template <typename... Args>
void LogError(LogFormat<std::type_identity_t<Args>...> f, Args &&...args)
{
    detail::logAt<Args...>(LogFlagError, f, std::forward<Args>(args)...);
}
template <typename... Args>
void LogWarn(LogFormat<std::type_identity_t<Args>...> f, Args &&...args)
{
    detail::logAt<Args...>(LogFlagWarning, f, std::forward<Args>(args)...);
}
template <typename... Args>
void LogInfo(LogFormat<std::type_identity_t<Args>...> f, Args &&...args)
{
    detail::logAt<Args...>(LogFlagInfo, f, std::forward<Args>(args)...);
}
template <typename... Args>
void LogDebug(LogFormat<std::type_identity_t<Args>...> f, Args &&...args)
{
    detail::logAt<Args...>(LogFlagDebug, f, std::forward<Args>(args)...);
}
template <typename... Args>
void LogVerbose(LogFormat<std::type_identity_t<Args>...> f, Args &&...args)
{
    detail::logAt<Args...>(LogFlagVerbose, f, std::forward<Args>(args)...);
}

// The system log (syslog, and standard error as the macOS system log does).
class SystemLog {
public:
    static void write(std::string_view message);
};
template <typename... Args>
void SysLog(fmt::format_string<Args...> f, Args &&...args)
{
    SystemLog::write(fmt::format(f, std::forward<Args>(args)...));
}

} // namespace Platform

// QString and QByteArray in log arguments.
template <>
struct fmt::formatter<QString> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(const QString &s, Ctx &ctx) const
    {
        const QByteArray u = s.toUtf8();
        return fmt::formatter<std::string_view>::format(std::string_view(u.constData(), size_t(u.size())), ctx);
    }
};
template <>
struct fmt::formatter<QByteArray> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(const QByteArray &s, Ctx &ctx) const
    {
        return fmt::formatter<std::string_view>::format(std::string_view(s.constData(), size_t(s.size())), ctx);
    }
};
