#pragma once
// Collecting the client's own logs into a zip archive in the log folder.

#include <QString>

namespace LogCollector {
// The archive's name: the bundle name without blanks, "MacClientLog", a
// hyphen, the local time as yyyy-MM-dd-HH-mm-ss and ".zip".
QString clientLogArchiveName(const QString &folder);
// Shows the folder, then writes the archive of the folder on a worker thread
// and reports the outcome to the system log on the main queue.
// The worker thread is labelled "com.vemora.VemoraPub.logArchive".
void createZipLog(const QString &folder);
// The quit road: waits for an archive being written, so the process does not
// end with a half-written file or a thread still running.
void waitForArchive();
} // namespace LogCollector
