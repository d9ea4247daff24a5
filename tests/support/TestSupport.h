#pragma once
// Helpers shared by the tests.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

namespace testsupport {

// Runs the Qt event loop of the calling thread until the predicate holds or
// the time-out passes; returns the predicate's last value.
bool waitUntil(const std::function<bool()> &predicate, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs the main thread's queue (Qt's posted events, DispatchQueue::main())
// until everything posted to it before the call has run: a later report that
// must not come shows by then, without a wait of fixed length. False only
// when the queue did not get there within the time-out (a hang).
bool drainMainQueue(std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A tool from PATH with an argument list (ProcessRunner.h), in Qt's types.
struct ToolResult {
    bool started = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
ToolResult runTool(const QString &program, const QStringList &args, int timeoutMs = 30000);

// With VEMORA_SCREENSHOT_DIR set and an X display (QT_QPA_PLATFORM=xcb),
// the whole screen into <dir>/<name>.png once what is shown has settled.
// Does nothing otherwise (the offscreen runs of the suite).
void screenshot(const char *name);

// Throw-away HOME and XDG folders for the lifetime of the object.
class TempXdg {
public:
    TempXdg();
    ~TempXdg();
    QString root() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_saved[5];
};

} // namespace testsupport
