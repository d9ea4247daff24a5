/*
 * Waiting is built on waitUntil, which alternates between processing events and short sleeps;
 * drainMainQueue and screenshot both go through it, so posted work and widgets keep running
 * meanwhile. TempXdg redirects the process environment in its constructor and puts it back in its
 * destructor, so it has to exist before the code under test looks up its folders.
 */
#include "TestSupport.h"

#include "Platform/Dispatch.h"
#include "ProcessRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QEventLoop>
#include <QThread>

#include <memory>

namespace testsupport {

bool waitUntil(const std::function<bool()> &predicate, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        // The predicate gets one last call after the deadline, as it may have become true since
        // the loop tested it.
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

bool drainMainQueue(std::chrono::milliseconds timeout)
{
    // Shared with the posted block, which may still be queued when a time-out ends this function;
    // a plain local would be gone by then.
    auto reached = std::make_shared<bool>(false);
    // Two rounds: what the posted blocks post in turn also runs.
    for (int round = 0; round < 2; ++round) {
        *reached = false;
        // A block that ran in round one queued its follow-up behind the first marker but ahead of
        // the second, so the second marker proves the follow-up ran.
        Platform::DispatchQueue::main()->async([reached] { *reached = true; });
        if (!waitUntil([&] { return *reached; }, timeout))
            return false;
    }
    return true;
}

ToolResult runTool(const QString &program, const QStringList &args, int timeoutMs)
{
    std::vector<std::string> argv{program.toStdString()};
    for (const QString &a : args)
        argv.push_back(a.toStdString());
    ProcessOptions options;
    options.timeoutMs = timeoutMs;
    const ProcessResult r = runProcess(argv, options);
    return {r.started, r.exitCode, QByteArray::fromStdString(r.out), QByteArray::fromStdString(r.err)};
}

void screenshot(const char *name)
{
    const QString dir = qEnvironmentVariable("VEMORA_SCREENSHOT_DIR");
    if (dir.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // Wall-clock wait: the window manager and the X server draw on their own time.
    waitUntil([] { return false; }, std::chrono::milliseconds(600));
    runTool("import", {"-window", "root", dir + "/" + name + ".png"});
}

namespace {
const char *const kVars[5] = {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"};
}

TempXdg::TempXdg()
{
    for (int i = 0; i < 5; ++i)
        m_saved[i] = qgetenv(kVars[i]);
    const QString r = m_dir.path();
    const QString sub[5] = {"home", "config", "cache", "data", "runtime"};
    for (int i = 0; i < 5; ++i) {
        QDir().mkpath(r + "/" + sub[i]);
        qputenv(kVars[i], (r + "/" + sub[i]).toLocal8Bit());
    }
    // The runtime folder is limited to its owner, as the XDG rules demand; programs may refuse one
    // with wider access.
    QFile::setPermissions(r + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TempXdg::~TempXdg()
{
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing, so both states come back as they were.
    for (int i = 0; i < 5; ++i) {
        if (m_saved[i].isNull())
            qunsetenv(kVars[i]);
        else
            qputenv(kVars[i], m_saved[i]);
    }
}

} // namespace testsupport
