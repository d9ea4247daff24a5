#include "App/LogCollector.h"

#include "App/GetingLogsWindowController.h"
#include "App/LogArchive.h"
#include "App/VemoraGlobal.h"
#include "Platform/Dispatch.h"
#include "Platform/Log.h"
#include "Platform/ThreadName.h"
#include "Version.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QSaveFile>
#include <QUrl>

#include <atomic>
#include <mutex>
#include <thread>

namespace LogCollector {

namespace {
std::atomic<bool> g_running{false};
// The archive's worker; joined by the next collection or the quit road.
std::mutex g_workerMutex;
// Joined on destruction too: a process that ends without the quit road (a
// test, an early exit) must not destroy a running thread.
struct JoiningThread : std::thread {
    using std::thread::operator=;
    ~JoiningThread()
    {
        if (joinable())
            join();
    }
};
JoiningThread g_worker;
// The connected road's fetch is running (main thread only).
bool g_fetching = false;
// A receiver reply shorter than this is not a log archive.
constexpr qsizetype kMinServerLogBytes = 513;
} // namespace

QString clientLogArchiveName(const QString &folder)
{
    return folder + "/" + LogArchive::clientLogStem(QString::fromLatin1(vemora::kBundleName)) + "-" +
           QDateTime::currentDateTime().toString("yyyy-MM-dd-HH-mm-ss") + ".zip";
}

void createZipLog(const QString &folder)
{
    // One collection at a time: a second click while one runs does nothing.
    if (g_running.exchange(true))
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    const QString archive = clientLogArchiveName(folder);
    Platform::Log::flush();
    std::lock_guard lock(g_workerMutex);
    // The previous worker has reported already (g_running was clear): it
    // ends at once.
    if (g_worker.joinable())
        g_worker.join();
    g_worker = std::thread([folder, archive] {
        Platform::nameCurrentThread("com.vemora.VemoraPub.logArchive");
        const bool ok = VemoraGlobal::zipFolderAtPath(folder, archive);
        Platform::dispatch_main([ok] {
            Platform::SysLog("{}", ok ? "Main Folder successfully zipped!" : "Main Failed to zip the folder.");
            g_running = false;
        });
    });
}

void waitForArchive()
{
    std::thread worker;
    {
        std::lock_guard lock(g_workerMutex);
        worker = std::move(g_worker);
    }
    if (worker.joinable())
        worker.join();
}

bool isCollecting() { return g_running || g_fetching; }

void getLogsItemClickPack(ServerLogOptions options)
{
    if (VemoraGlobal::getIsConnected())
        getLogsForConnected(options);
    else
        getLogsForNotConnected();
}

void getLogsForNotConnected()
{
    if (isCollecting())
        return;
    const QString folder = VemoraGlobal::appCachePath();
    VemoraGlobal::deleteZipFilesInLogDirectory(folder, false);
    createZipLog(folder);
}

void getLogsForConnected(ServerLogOptions options)
{
    if (isCollecting())
        return;
    g_fetching = true;
    GetingLogsWindowController::sharedGetingLogsWindow()->showWindow();
    const QString folder = VemoraGlobal::appCachePath();
    const QString serverArchive =
        folder + "/serverlog-" + QDateTime::currentDateTime().toString("yyyy-MM-dd-HH-mm-ss") + ".zip";
    VemoraGlobal::deleteZipFilesInLogDirectory(folder, true);
    HttpPort::getServerLog(
        [folder, serverArchive](const std::optional<QString> &, const std::optional<QByteArray> &bytes) {
            if (bytes && bytes->size() >= kMinServerLogBytes) {
                // Temporary name, then rename: the packing never sees half a file.
                QSaveFile file(serverArchive);
                const bool ok = file.open(QIODevice::WriteOnly) && file.write(*bytes) == bytes->size() && file.commit();
                if (ok)
                    Platform::LogInfo("--生成 Server log 成功--");
                else
                    Platform::LogInfo("xx 生成 Server log 失败 xx");
            }
            GetingLogsWindowController::sharedGetingLogsWindow()->close();
            g_fetching = false;
            createZipLog(folder);
        },
        options);
}

} // namespace LogCollector
