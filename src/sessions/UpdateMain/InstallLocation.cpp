/*
 * Decides whether an update may replace the tree the running program belongs to. running() finds
 * the path of this process, and forExecutable takes it through a chain of checks. The first one
 * that fails fills reason and returns with installable still false. Fields found before that stay
 * filled, so a refused location may still have a root.
 */
#include "UpdateMain/InstallLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace {
// The file tests look through a symbolic link to its target, so a link needs a test of its own to
// be refused.
bool executableFile(const QString &path)
{
    const QFileInfo fi(path);
    return fi.exists() && fi.isFile() && !fi.isSymLink() && fi.isExecutable();
}
} // namespace

bool InstallLocation::isCompleteTree(const QString &root, QString *why)
{
    for (const char *rel : {kClientPath, kToolPath}) {
        const QString path = root + '/' + QString::fromLatin1(rel);
        if (!executableFile(path)) {
            if (why)
                *why = QStringLiteral("%1 is missing or not an executable file").arg(path);
            return false;
        }
    }
    return true;
}

InstallLocation InstallLocation::forExecutable(const QString &executablePath)
{
    InstallLocation loc;
    const QFileInfo exe(executablePath);
    loc.executable = exe.canonicalFilePath();
    // The canonical path is empty when the file does not exist; the folder is then taken from the
    // path as given. Otherwise links are resolved first, so a link to the client leads to its real
    // tree.
    const QDir binDir = exe.canonicalFilePath().isEmpty() ? exe.dir() : QFileInfo(loc.executable).dir();
    if (binDir.dirName() != QLatin1String("bin")) {
        loc.reason = QStringLiteral("the client runs from %1, not from an install tree (a build tree?); "
                                    "install it with cmake --install, or update it through the package manager")
                         .arg(binDir.path());
        return loc;
    }
    loc.root = QDir::cleanPath(binDir.absolutePath() + "/..");
    loc.tool = loc.root + '/' + QString::fromLatin1(kToolPath);
    QString why;
    if (!isCompleteTree(loc.root, &why)) {
        loc.reason = QStringLiteral("%1 is not a complete install tree of the client: %2").arg(loc.root, why);
        return loc;
    }
    // The whole tree is replaced: it must hold nothing but the client, never
    // a shared prefix such as /usr or /usr/local.
    const QStringList others =
        QDir(binDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
    // Hidden and system entries are listed too, so a single extra file beside the client is enough
    // to refuse the tree.
    if (others != QStringList{QFileInfo(loc.executable).fileName()}) {
        loc.reason = QStringLiteral("%1 is a shared prefix, not an install tree of the client alone; "
                                    "update through the package manager")
                         .arg(loc.root);
        return loc;
    }
    const QString parent = QFileInfo(loc.root).absolutePath();
    // Replacing root as a whole changes names in its parent folder, so write permission on root
    // alone is not enough.
    if (::access(QFile::encodeName(loc.root).constData(), W_OK) != 0 ||
        ::access(QFile::encodeName(parent).constData(), W_OK) != 0) {
        loc.reason = QStringLiteral("the install tree %1 (or its folder) is not writable by this user (installed "
                                    "system-wide?); update through the package manager")
                         .arg(loc.root);
        return loc;
    }
    loc.installable = true;
    return loc;
}

InstallLocation InstallLocation::running()
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return forExecutable(self.isEmpty() ? QCoreApplication::applicationFilePath() : self);
}
