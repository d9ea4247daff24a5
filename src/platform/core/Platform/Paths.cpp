#include "Platform/Paths.h"

#include "Platform/Log.h"
#include "Version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Paths {

namespace {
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

namespace {

// Why the folder at `path`, opened without following a link, is not ours
// alone; empty when it is a folder of our user with mode 0700. `missing` is
// set when nothing is there.
QString whyNotPrivate(const QByteArray &path, bool *missing)
{
    *missing = false;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 && errno == ENOENT) {
            *missing = true;
            return QStringLiteral("it does not exist");
        }
        if (S_ISLNK(st.st_mode)) // dangling or not
            return QStringLiteral("it is a symbolic link");
        if (error == ENOTDIR)
            return QStringLiteral("it is not a folder");
        return QStringLiteral("it cannot be opened: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
    }
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!known || !S_ISDIR(st.st_mode))
        return QStringLiteral("it is not a folder");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("it belongs to user %1").arg(st.st_uid);
    if ((st.st_mode & 07777) != 0700)
        return QStringLiteral("its mode is %1, not 0700").arg(st.st_mode & 07777, 4, 8, QChar('0'));
    return {};
}

} // namespace

RuntimeFolder chooseRuntimeFallback(const QString &preferred, const QString &privateParent)
{
    const QByteArray native = QFile::encodeName(preferred);
    bool missing = false;
    QString why = whyNotPrivate(native, &missing);
    if (missing) {
        // Made with its final mode, then checked like any other: another user
        // may have made something there in between.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            why = QStringLiteral("it cannot be made: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        else
            why = whyNotPrivate(native, &missing);
    }
    if (why.isEmpty())
        return {preferred, {}};

    QByteArray pattern = QFile::encodeName(privateParent + QStringLiteral("/vemora-%1-XXXXXX").arg(::geteuid()));
    if (!::mkdtemp(pattern.data())) // mode 0700, a new name that nobody else holds
        return {QString(), QStringLiteral("%1 is not used (%2) and no private folder can be made under %3: %4")
                               .arg(preferred, why, privateParent, QString::fromLocal8Bit(std::strerror(errno)))};
    return {QFile::decodeName(pattern), QStringLiteral("%1 is not used: %2").arg(preferred, why)};
}

QString runtimeDir()
{
    const QByteArray system = qgetenv("XDG_RUNTIME_DIR");
    if (!system.isEmpty() && system.startsWith('/'))
        return QString::fromLocal8Bit(system);
    // Decided once per run, so the lock, the sockets and their users agree;
    // checked again when the folder has gone meanwhile.
    static std::mutex lock;
    static QString chosen;
    std::lock_guard guard(lock);
    bool missing = false;
    if (!chosen.isEmpty() && whyNotPrivate(QFile::encodeName(chosen), &missing).isEmpty())
        return chosen;
    const RuntimeFolder folder =
        chooseRuntimeFallback(QStringLiteral("/tmp/vemora-%1").arg(::geteuid()), QStringLiteral("/tmp"));
    if (folder.path.isEmpty())
        SysLog("no runtime folder: {}", folder.reason);
    else if (!folder.reason.isEmpty())
        LogWarn("runtime folder {} (private to this run): {}", folder.path, folder.reason);
    chosen = folder.path;
    return chosen;
}

QString runtimeFile(const QString &name)
{
    const QString folder = runtimeDir();
    return folder.isEmpty() ? QString() : folder + "/" + name;
}

QString lockFile() { return runtimeFile(QString::fromLatin1(vemora::kBundleIdentifier) + ".lock"); }

bool ensureDir(const QString &path)
{
    QDir dir(path);
    if (!dir.exists() && !QDir().mkpath(path))
        return false;
    // Only our own user reads what we keep.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return QFileInfo(path).isDir();
}

} // namespace Platform::Paths
