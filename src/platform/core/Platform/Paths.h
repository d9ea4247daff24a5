#pragma once
// Where the client keeps its files, following the XDG base directories.
// Each function reads the environment at the call, so tests can point the
// client at throw-away folders.

#include <QString>

namespace Platform::Paths {

QString homeDir();
// $XDG_CONFIG_HOME/Vemora: user defaults and the mirror receiver's key.
QString configDir();
// $XDG_CONFIG_HOME/Vemora/Vemora.conf
QString settingsFile();
// The user's cache root ($XDG_CACHE_HOME or ~/.cache): the "Caches folder".
QString userCacheRoot();
// The application cache folder: <cache root>/com.vemora.VemoraPub. It is
// also the log folder: the daily log files live directly in it.
QString appCachePath();
// $XDG_DATA_HOME/Vemora: the object database.
QString dataDir();
QString databaseFile();
// $XDG_RUNTIME_DIR; without it a folder of our own under /tmp (see
// chooseRuntimeFallback), decided once per run. The single-instance lock and
// the local sockets live in it.
QString runtimeDir();
// A file in the runtime folder; empty when there is no runtime folder.
QString runtimeFile(const QString &name);
QString lockFile();

// The runtime folder when the system gives none. `preferred` is used only
// when, opened without following a link, it is a folder owned by us with mode
// 0700 (made so when missing): another user who made it, or made it a link,
// could hold our lock or remove our sockets. Otherwise a fresh private folder
// is made under `privateParent` and `reason` says why the preferred one was
// not used. An empty path means neither could be had (`reason` says why).
struct RuntimeFolder {
    QString path;
    QString reason; // empty when the preferred folder is used
};
RuntimeFolder chooseRuntimeFallback(const QString &preferred, const QString &privateParent);

// Makes the folder (and its parents) with owner-only access; true when it exists afterwards.
bool ensureDir(const QString &path);

} // namespace Platform::Paths
