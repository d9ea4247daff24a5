#pragma once
// The room-camera control engines' own logger: one line per call to the file
// "byom.log" in the application cache folder and to standard output.
//
// A line is "[time][pid][thread][tag]" followed by the message and a line
// feed. A line equal to the one before it (time and thread aside) is not
// written again but counted: one line "the line above was repeated N more
// times" goes out before the next different line (or when the logger ends),
// so a burst of identical lines cannot fill the disk. The file rolls over to "byom.log.1" at 10 MiB. The folder is made
// (with its parents, owner-only) when missing, and the file is opened anew
// when it was removed from under the logger (the cache folder deleted).
//
// Thread rule: any thread; one lock makes each line's formatting, writing,
// rotation and printing one step.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class VELog {
public:
    static constexpr std::int64_t kRotateBytes = 10 * 1024 * 1024;
    static constexpr std::size_t kLineBytes = 4096;

    // Writes to <application cache folder>/byom.log.
    VELog();
    // Writes to the given file (tests); its folder is made when missing.
    explicit VELog(std::string path);
    virtual ~VELog();
    VELog(const VELog &) = delete;
    VELog &operator=(const VELog &) = delete;

    void setLogToFile(bool flag);
    void setLevel(int level) { m_level = level; }
    void setPrintToStdout(bool flag) { m_stdout = flag; }

    // The five slots, by threshold; a slot writes while the level is at most
    // its threshold (the level is 0, so every slot writes).
    virtual void log1(const char *file, int line, const char *function, const char *tag, const char *format, ...)
        __attribute__((format(printf, 6, 7)));
    virtual void log2(const char *file, int line, const char *function, const char *tag, const char *format, ...)
        __attribute__((format(printf, 6, 7)));
    virtual void log4(const char *file, int line, const char *function, const char *tag, const char *format, ...)
        __attribute__((format(printf, 6, 7)));
    virtual void log8(const char *file, int line, const char *function, const char *tag, const char *format, ...)
        __attribute__((format(printf, 6, 7)));
    virtual void log15(const char *file, int line, const char *function, const char *tag, const char *format, ...)
        __attribute__((format(printf, 6, 7)));

    const std::string &logPath() const { return m_logPath; }
    const std::string &logPath1() const { return m_logPath1; }

    // The default file: <cache root>/com.vemora.VemoraPub/byom.log.
    static std::string defaultLogPath();

private:
    void writeLine(int threshold, const char *file, int line, const char *function, const char *tag, const char *format,
                   va_list args);
    // Under m_lock: the count of repeated lines, when there is one.
    void flushRepeats(const char *timeText);
    void emit(const char *line, std::size_t length);
    void openFile(const char *mode);
    void createLogFolder();

    int m_level = 0;
    int m_pid = 0;
    bool m_showFile = false, m_showLine = false, m_showFunction = false;
    bool m_toFile = true;
    bool m_stdout = true;
    std::string m_logPath, m_logPath1;
    std::FILE *m_file = nullptr;
    std::string m_lastText; // the last line written, after its time and thread
    unsigned long long m_repeats = 0;
    std::mutex m_lock;
};

// The one logger of the engines and the controller, made before main runs.
VELog &gByomLogInstance();
#define gByomLog (&gByomLogInstance())

// Slot 1 (traces) and slot 4 (errors) with the caller's position.
#define BYOM_TRACE(tag, ...) gByomLog->log2(__FILE__, __LINE__, __func__, tag, __VA_ARGS__)
#define BYOM_ERROR(tag, ...) gByomLog->log15(__FILE__, __LINE__, __func__, tag, __VA_ARGS__)

inline constexpr const char *kByomTag70 = "ByomApi_70";
inline constexpr const char *kByomTag60 = "ByomApi_60";
