/*
 * Turns each log call into one finished line and sends it to a size-limited file and to standard
 * output. The numbered log functions share one path: writeLine filters by level, takes the lock,
 * builds the line in a stack buffer and drops it if it repeats the last one, and emit does the
 * output. Folder and file are made at construction and again from emit when the file has gone. The
 * helpers that flush, emit and open take no lock themselves, so writeLine and setLogToFile hold it
 * around them.
 */
#include "BYOM/Control/VELog.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr const char *kBundleIdentifier = "com.vemora.VemoraPub";

std::string homeFolder()
{
    // The account database comes before HOME, so a changed HOME matters only when the user has no
    // entry or an empty folder in it.
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return pw->pw_dir;
    const char *home = std::getenv("HOME");
    return home ? home : "/tmp";
}

// Makes every missing folder of the path, owner-only.
void makeFolders(const std::string &folder)
{
    if (folder.empty())
        return;
    std::string partial;
    std::size_t pos = 0;
    // Searching from pos + 1 skips the leading slash. For "/a/b" the first turn makes "/a"; the
    // second finds no further slash, so substr takes the whole "/a/b" and the loop ends. Failures
    // of mkdir are not reported here; they show up as a failed fopen later.
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        partial = folder.substr(0, pos);
        struct stat st {};
        if (!partial.empty() && ::stat(partial.c_str(), &st) != 0)
            ::mkdir(partial.c_str(), 0700);
    }
}

// The local time of day as "YYYY-MM-DD hh:mm:ss.mmm".
void formatTime(char *out, std::size_t size)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    // tm counts years from 1900 and months from 0, hence the additions. 123456 microseconds are
    // printed as .123.
    std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
}

} // namespace

std::string VELog::defaultLogPath()
{
    // The environment is read at the call, like the rest of the client's paths.
    std::string root;
    // A relative or empty XDG_CACHE_HOME is ignored, so the log cannot land relative to the
    // working folder.
    if (const char *cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        root = cache;
    else
        root = homeFolder() + "/.cache";
    return root + "/" + kBundleIdentifier + "/byom.log";
}

VELog::VELog() : VELog(defaultLogPath()) {}

VELog::VELog(std::string path) : m_pid(static_cast<int>(getpid())), m_logPath(std::move(path))
{
    m_logPath1 = m_logPath + ".1";
    setLogToFile(true);
}

VELog::~VELog()
{
    // A pending repeat count exists only in memory, so it is written while the file is still open.
    char timeText[40];
    formatTime(timeText, sizeof timeText);
    flushRepeats(timeText);
    if (m_file)
        std::fclose(m_file);
}

void VELog::setLogToFile(bool flag)
{
    std::lock_guard lock(m_lock);
    m_toFile = flag;
    // Switching off leaves the file open and only stops emit from using it; switching on again
    // reuses it. Mode "a+" keeps the lines of earlier runs.
    if (flag && !m_file) {
        createLogFolder();
        openFile("a+");
    }
}

void VELog::createLogFolder()
{
    const std::size_t slash = m_logPath.rfind('/');
    // A bare file name, or a file directly under "/", has no folder to make.
    if (slash != std::string::npos && slash > 0)
        makeFolders(m_logPath.substr(0, slash));
}

void VELog::openFile(const char *mode)
{
    m_file = std::fopen(m_logPath.c_str(), mode);
    // Set on the open file, so neither the umask nor the mode of an existing file decides who may
    // read it.
    if (m_file)
        ::fchmod(fileno(m_file), 0600);
}

#define VELOG_SLOT(name, threshold)                                                                              \
    void VELog::name(const char *file, int line, const char *function, const char *tag, const char *format, ...) \
    {                                                                                                            \
        va_list args;                                                                                            \
        va_start(args, format);                                                                                  \
        writeLine(threshold, file, line, function, tag, format, args);                                           \
        va_end(args);                                                                                            \
    }
VELOG_SLOT(log1, 1)
VELOG_SLOT(log2, 2)
VELOG_SLOT(log4, 4)
VELOG_SLOT(log8, 8)
VELOG_SLOT(log15, 15)
#undef VELOG_SLOT

void VELog::writeLine(int threshold, const char *file, int line, const char *function, const char *tag,
                      const char *format, va_list args)
{
    // With level 5, for instance, log4 is dropped and log8 still writes.
    if (m_level > threshold)
        return;
    std::lock_guard lock(m_lock);

    char timeText[40];
    formatTime(timeText, sizeof timeText);

    char buffer[kLineBytes];
    std::size_t used = 0;
    // snprintf returns the length the text would have needed, not what it stored. Capping at 4095
    // keeps every later offset inside the buffer, and a negative result adds nothing.
    auto append = [&](int n) {
        if (n > 0)
            used = std::min(used + static_cast<std::size_t>(n), sizeof buffer - 1);
    };
    append(
        std::snprintf(buffer, sizeof buffer, "[%s][%d][%ld]", timeText, m_pid, static_cast<long>(syscall(SYS_gettid))));
    const std::size_t prefix = used;
    if (m_showFile && file)
        append(std::snprintf(buffer + used, sizeof buffer - used, "[%s]", file));
    if (m_showLine)
        append(std::snprintf(buffer + used, sizeof buffer - used, "[%d]", line));
    if (m_showFunction && function)
        append(std::snprintf(buffer + used, sizeof buffer - used, "[%s]", function));
    if (tag)
        append(std::snprintf(buffer + used, sizeof buffer - used, "[%s]", tag));
    append(std::vsnprintf(buffer + used, sizeof buffer - used, format, args));
    // A line that does not fit is cut so that it still ends with its line feed.
    if (used > sizeof buffer - 2)
        used = sizeof buffer - 2;
    // At most, used is 4094 here: the line feed goes to index 4094 and the terminator to 4095, the
    // last byte.
    buffer[used++] = '\n';
    buffer[used] = '\0';

    // A line equal to the one before (time and thread aside) is counted, not
    // written; the count goes out before the next different line.
    const std::string_view text(buffer + prefix, used - prefix);
    // The text holds at least its line feed, so the first line never matches the empty start
    // value. Three equal lines give one written line and a count of 2.
    if (text == m_lastText) {
        ++m_repeats;
        return;
    }
    flushRepeats(timeText);
    m_lastText.assign(text);
    emit(buffer, used);
}

void VELog::flushRepeats(const char *timeText)
{
    if (m_repeats == 0)
        return;
    char buffer[160];
    const int n = std::snprintf(buffer, sizeof buffer, "[%s][%d][%ld]the line above was repeated %llu more times\n",
                                timeText, m_pid, static_cast<long>(syscall(SYS_gettid)), m_repeats);
    m_repeats = 0;
    if (n > 0)
        emit(buffer, std::min(static_cast<std::size_t>(n), sizeof buffer - 1));
}

void VELog::emit(const char *buffer, std::size_t used)
{
    if (m_toFile) {
        // The cache folder may have been removed while the client runs: a file
        // without links is opened anew (its folder made again).
        struct stat st {};
        // An open file stays writable after its name is deleted, so writes alone would not reveal
        // the loss; the link count does. A failed open leaves m_file null and is tried again at
        // the next line.
        if (!m_file || (::fstat(fileno(m_file), &st) == 0 && st.st_nlink == 0)) {
            if (m_file)
                std::fclose(m_file);
            createLogFolder();
            openFile("a+");
        }
        if (m_file) {
            std::fwrite(buffer, 1, used, m_file);
            std::fflush(m_file);
            // After an append the position is the file's end, so lines from earlier runs count
            // towards the limit too. The line that reaches it stays in the old file.
            const long position = std::ftell(m_file);
            if (position >= kRotateBytes) {
                std::fclose(m_file);
                m_file = nullptr;
                std::rename(m_logPath.c_str(), m_logPath1.c_str());
                openFile("w");
            }
        }
    }
    if (m_stdout) {
        std::fwrite(buffer, 1, used, stdout);
        std::fflush(stdout);
    }
}

VELog &gByomLogInstance()
{
    // Never deleted, so code that logs during static destruction still finds it.
    static VELog *log = new VELog;
    return *log;
}

namespace {
// Made before main runs, as the engines expect it to exist from the start.
[[maybe_unused]] const VELog &g_madeAtLoad = gByomLogInstance();
} // namespace
