#pragma once
// The log folder's archive helpers: removing the archives of earlier log
// collections and writing a zip archive of a folder. No state; any thread
// (log collection runs them on a background queue).

#include <QString>

class LogArchive {
public:
    LogArchive() = delete;

    // The part every client-log archive name holds: "<bundle name>MacClientLog"
    // with every blank of the bundle name removed.
    static QString clientLogStem(const QString &bundleName);

    // Deletes the names of the folder that end in ".zip" and hold the client-log
    // stem of the bundle name, and, when isDeleteServerLog, also those ending in
    // ".zip" that hold "serverlog". Every deletion and every failure is a
    // system-log line; a folder that cannot be listed is one line and nothing
    // deleted.
    static void deleteZipFiles(const QString &folder, bool isDeleteServerLog, const QString &bundleName);

    // Writes a zip archive of the folder's contents (files and sub-folders,
    // with paths relative to the folder; symbolic links are not followed nor
    // stored) to destination. The archive is written under a temporary name
    // beside the destination and renamed over it when complete, so a failure
    // leaves no partial file and an existing archive untouched. Neither the
    // destination nor the temporary file is ever archived, even when they lie
    // inside the folder. Prints the outcome to the system log.
    static bool zipFolder(const QString &folder, const QString &destination);
};
