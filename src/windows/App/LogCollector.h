#pragma once
// Collecting logs into a zip archive in the log folder. While a receiver is
// connected, its own log archive is fetched first and packed along.
// One collection at a time: a second request while one runs does nothing.
//
// Thread rule: main thread.

#include "App/ServerLogFetch.h"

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

// The settings popover's log row: the connected road while a receiver is
// connected, else the not-connected road.
void getLogsItemClickPack(ServerLogOptions options = {});
// The client's logs only (also the application menu's log item).
void getLogsForNotConnected();
// The getting-logs window, the receiver's log (kept when it has at least 513
// bytes, as "serverlog-<time>.zip"), then the client archive with it inside.
void getLogsForConnected(ServerLogOptions options = {});
// A collection (fetch or packing) is running.
bool isCollecting();
} // namespace LogCollector
