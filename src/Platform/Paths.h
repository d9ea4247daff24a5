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
// $XDG_RUNTIME_DIR (or a private folder under /tmp) and the single-instance lock.
QString runtimeDir();
QString lockFile();

// Makes the folder (and its parents) with owner-only access; true when it exists afterwards.
bool ensureDir(const QString &path);

} // namespace Platform::Paths
