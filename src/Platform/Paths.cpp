/*
 * Works out the client's folders and files from environment variables, with defaults under the
 * home folder. The path functions build on one another and create nothing; ensureDir() is the one
 * step that touches the disk, so call it before writing into a folder.
 */
#include "Platform/Paths.h"

#include "Version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace Platform::Paths {

namespace {
// An unset, empty or relative value gives the fallback; with XDG_CACHE_HOME=cache the result is
// still ~/.cache.
QString envDir(const char *name, const QString &fallback)
{
    const QByteArray v = qgetenv(name);
    // XDG says relative paths are invalid and must be ignored.
    if (!v.isEmpty() && v.startsWith('/'))
        return QString::fromLocal8Bit(v);
    return fallback;
}
} // namespace

QString homeDir() { return envDir("HOME", QDir::homePath()); }

QString configDir() { return envDir("XDG_CONFIG_HOME", homeDir() + "/.config") + "/Vemora"; }
QString settingsFile() { return configDir() + "/Vemora.conf"; }
QString userCacheRoot() { return envDir("XDG_CACHE_HOME", homeDir() + "/.cache"); }
QString appCachePath() { return userCacheRoot() + "/" + QString::fromLatin1(vemora::kBundleIdentifier); }
QString dataDir() { return envDir("XDG_DATA_HOME", homeDir() + "/.local/share") + "/Vemora"; }
QString databaseFile() { return dataDir() + "/default.sqlite"; }

// The user id keeps the fallback apart per user: id 1000 gets /tmp/vemora-1000.
QString runtimeDir() { return envDir("XDG_RUNTIME_DIR", QStringLiteral("/tmp/vemora-%1").arg(getuid())); }

QString lockFile() { return runtimeDir() + "/" + QString::fromLatin1(vemora::kBundleIdentifier) + ".lock"; }

bool ensureDir(const QString &path)
{
    // A folder that already exists also has its permissions narrowed below, not just a new one.
    QDir dir(path);
    if (!dir.exists() && !QDir().mkpath(path))
        return false;
    // Only our own user reads what we keep.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return QFileInfo(path).isDir();
}

} // namespace Platform::Paths
