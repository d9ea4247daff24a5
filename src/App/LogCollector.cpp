/*
 * Zips the log folder on a detached thread, one run at a time. createZipLog claims g_running, and
 * the worker posts its result to the main queue, where the flag is released. A new run is
 * therefore refused until the main queue has handled the last one.
 */
#include "App/LogCollector.h"

#include "App/LogArchive.h"
#include "App/VemoraGlobal.h"
#include "Platform/Dispatch.h"
#include "Platform/Log.h"
#include "Version.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QUrl>

#include <atomic>
#include <thread>

namespace LogCollector {

namespace {
std::atomic<bool> g_running{false};
}

QString clientLogArchiveName(const QString &folder)
{
    return folder + "/" + LogArchive::clientLogStem(QString::fromLatin1(vemora::kBundleName)) + "-" + QDateTime::currentDateTime().toString("yyyy-MM-dd-HH-mm-ss") + ".zip";
}

void createZipLog(const QString &folder)
{
    // One collection at a time: a second click while one runs does nothing.
    if (g_running.exchange(true))
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    const QString archive = clientLogArchiveName(folder);
    // Flushed before the worker starts, so that lines logged so far can be in the archive.
    Platform::Log::flush();
    // The strings are captured by copy because the thread outlives this call.
    std::thread([folder, archive] {
        const bool ok = VemoraGlobal::zipFolderAtPath(folder, archive);
        Platform::dispatch_main([ok] {
            Platform::SysLog("{}", ok ? "Main Folder successfully zipped!" : "Main Failed to zip the folder.");
            g_running = false;
        });
    }).detach();
}

} // namespace LogCollector
