// The runtime folder without XDG_RUNTIME_DIR: the shared-/tmp fallback is used
// only when it is ours alone; any other state gets a fresh private folder and
// a reason, and nothing is made through a link.
#include "Platform/Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using Platform::Paths::chooseRuntimeFallback;

namespace {

// The defaults describe a path that could not be read. Owner 0 is also root's id, so the owner
// alone does not show that something exists there.
struct Folder {
    bool isDir = false, isLink = false;
    uid_t owner = 0;
    unsigned mode = 0;
};

// Uses lstat, so a link is described as itself and not as its target. A path that lstat cannot
// read, such as a missing one, gives the default Folder.
Folder inspect(const QString &path)
{
    struct stat st {};
    Folder f;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return f;
    f.isDir = S_ISDIR(st.st_mode);
    f.isLink = S_ISLNK(st.st_mode);
    f.owner = st.st_uid;
    // The mask keeps setuid, setgid and sticky as well as the permission bits, so a folder with
    // mode 01700 does not pass for 0700.
    f.mode = st.st_mode & 07777;
    return f;
}

bool privateToUs(const QString &path)
{
    const Folder f = inspect(path);
    return f.isDir && !f.isLink && f.owner == ::geteuid() && f.mode == 0700;
}

} // namespace

TEST(RuntimeFolder, TheSharedFallbackIsUsedOnlyWhenItIsOursAndPrivate)
{
    // Null when the system has no such user. The last row captures the pointer by value, and its
    // condition below checks it again.
    const passwd *nobody = ::getpwnam("nobody");
    struct Row {
        const char *what;
        std::function<void(const QString &preferred, const QString &elsewhere)> prepare;
        bool used;
        const char *reason; // part of the reason when not used
        bool needsRoot = false;
    } rows[] = {
        {"missing: made with mode 0700", [](const QString &, const QString &) {}, true, ""},
        {"ours with mode 0700",
         [](const QString &p, const QString &) {
             // The umask can take bits away from what mkdir asks for, so chmod sets the exact mode
             // afterwards.
             QDir().mkdir(p);
             ::chmod(QFile::encodeName(p).constData(), 0700);
         },
         true, ""},
        {"ours with mode 0777",
         [](const QString &p, const QString &) {
             QDir().mkdir(p);
             ::chmod(QFile::encodeName(p).constData(), 0777);
         },
         false, "mode is 0777"},
        {"a symbolic link to a private folder elsewhere",
         [](const QString &p, const QString &elsewhere) {
             // The target would pass as private itself, which leaves the link as the only ground
             // for refusal.
             QDir().mkdir(elsewhere);
             ::chmod(QFile::encodeName(elsewhere).constData(), 0700);
             QFile::link(elsewhere, p);
         },
         false, "symbolic link"},
        {"a dangling symbolic link", [](const QString &p, const QString &elsewhere) { QFile::link(elsewhere, p); },
         false, "symbolic link"},
        {"a plain file",
         [](const QString &p, const QString &) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
         },
         false, "not a folder"},
        {"owned by another user with mode 0700",
         [nobody](const QString &p, const QString &) {
             QDir().mkdir(p);
             ::chmod(QFile::encodeName(p).constData(), 0700);
             if (nobody)
                 (void)::chown(QFile::encodeName(p).constData(), nobody->pw_uid, nobody->pw_gid);
         },
         false, "belongs to user", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Only root may give a folder to another user. The row is skipped alone, and the remaining
        // rows still run.
        if (row.needsRoot && (::geteuid() != 0 || !nobody)) {
            std::printf("[ SKIPPED  ] row \"%s\": needs root and a user \"nobody\" to make a folder of another user\n",
                        row.what);
            continue;
        }
        // A new folder for each row keeps the state prepared by one row away from the next.
        QTemporaryDir tmp;
        const QString preferred = tmp.path() + "/vemora-run";
        const QString elsewhere = tmp.path() + "/elsewhere";
        row.prepare(preferred, elsewhere);
        // Taken after the row's preparation and before the call, so a later difference comes from
        // the call itself.
        const Folder before = inspect(preferred);

        const Platform::Paths::RuntimeFolder chosen = chooseRuntimeFallback(preferred, tmp.path());
        ASSERT_FALSE(chosen.path.isEmpty()) << chosen.reason.toStdString();
        EXPECT_TRUE(privateToUs(chosen.path)) << chosen.path.toStdString();
        // An accepted folder comes back as the preferred path with an empty reason; the checks
        // after this block are for refused ones.
        if (row.used) {
            EXPECT_EQ(chosen.path, preferred);
            EXPECT_TRUE(chosen.reason.isEmpty()) << chosen.reason.toStdString();
            continue;
        }
        EXPECT_NE(chosen.path, preferred);
        EXPECT_EQ(QFileInfo(chosen.path).absolutePath(), tmp.path()) << "the private folder is made where asked";
        EXPECT_TRUE(chosen.reason.contains(QString::fromLatin1(row.reason))) << chosen.reason.toStdString();
        // The refused folder is left as it was, and nothing went through a link.
        const Folder after = inspect(preferred);
        // For the link rows these values are those of the link itself, since inspect does not
        // follow it.
        EXPECT_EQ(after.isLink, before.isLink);
        EXPECT_EQ(after.owner, before.owner);
        EXPECT_EQ(after.mode, before.mode);
        if (before.isLink) {
            // QDir::isEmpty is also true for a path that does not exist, so the dangling link
            // passes here; the next check rules out a plain file made at the target.
            EXPECT_TRUE(QDir(elsewhere).isEmpty()) << "nothing is made through the link";
            EXPECT_FALSE(QFileInfo(elsewhere).exists() && !QFileInfo(elsewhere).isDir());
        }
    }
}

TEST(RuntimeFolder, WithoutTheSystemFolderTheRunKeepsOnePrivateFolder)
{
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    // Cleared before the first call, so that runtimeDir has to find a folder without the variable.
    qunsetenv("XDG_RUNTIME_DIR");
    const QString fallback = Platform::Paths::runtimeDir();
    EXPECT_TRUE(privateToUs(fallback)) << fallback.toStdString();
    // A second call must not make another folder, or parts of the program that ask separately
    // would not meet in the same place.
    EXPECT_EQ(Platform::Paths::runtimeDir(), fallback) << "one folder for the whole run";
    qputenv("XDG_RUNTIME_DIR", saved);
}
