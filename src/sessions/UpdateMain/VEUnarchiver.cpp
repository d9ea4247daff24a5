/*
 * Unpacks a gzip-compressed tar package with libarchive and leaves either a complete result or
 * none. extractTo reads entry by entry, has PackageTree accept each name and link target, applies
 * its own limits and mode changes, and only then writes to disk. Failures after the archive
 * objects are set up go through one lambda that closes the writer and deletes the package's top
 * folder. The driver runs extract on a worker thread, and all working state is local to the call.
 */
#include "UpdateMain/VEUnarchiver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "UpdateMain/PackageTree.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ReadFree {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive *a) const { archive_write_free(a); }
};

// Removes what an unpacking wrote at `path`, never following a link: a
// folder the package made read-only is made writable first, so it goes too.
void removeWritten(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // An entry that is already gone needs no work, so the removal can be repeated.
    if (::lstat(native.constData(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(native.constData());
        return;
    }
    ::chmod(native.constData(), 0700);
    // Hidden and System are needed: without them dot files and dangling links would be left out of
    // the list, and the rmdir below would fail on a folder that is not empty.
    const QStringList names =
        QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &name : names)
        removeWritten(path + '/' + name);
    ::rmdir(native.constData());
}

} // namespace

// Chooses by the file name's ending, case-sensitively, and returns null for other names. The two
// further parameters are not used.
std::unique_ptr<VEUnarchiver> VEUnarchiver::unarchiverForPath(const QString &path, const QString &, const QString &)
{
    if (path.endsWith(QLatin1String(".tar.gz")) || path.endsWith(QLatin1String(".tgz")))
        return std::unique_ptr<VEUnarchiver>(new VEUnarchiver(path));
    return nullptr;
}

// Exposed for the driver, which has to drop a tree that unpacked well but is not a complete
// install. It copes with folders the package made read-only.
void VEUnarchiver::removeUnpacked(const QString &topFolder) { removeWritten(topFolder); }

VEUnarchiver::Result VEUnarchiver::extract(const Limits &limits) const
{
    // Unpacks beside the archive, so the caller decides the destination by where it puts the
    // package.
    return extractTo(m_path, QFileInfo(m_path).absolutePath(), limits);
}

VEUnarchiver::Result VEUnarchiver::extractTo(const QString &archivePath, const QString &destination,
                                             const Limits &limits)
{
    Result result;
    // Resolves links in the destination and yields an empty string when it does not exist. The
    // resolving matters for ARCHIVE_EXTRACT_SECURE_SYMLINKS, which would otherwise object to a
    // link in the destination's own path.
    const QString dest = QDir(destination).canonicalPath();
    if (dest.isEmpty()) {
        result.error = QStringLiteral("the folder %1 does not exist").arg(destination);
        return result;
    }

    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
    // libarchive's own secure-extraction checks, on top of ours below. Our
    // names are made absolute under the destination, so its check against
    // absolute names cannot be used; absolute names are refused below instead.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);

    PackageTree tree;
    // Callers build the message from archive_error_string before this runs, so it is already a
    // copy when out.reset() frees the writer. An empty top means that no entry was accepted, and
    // then nothing is deleted.
    auto refuse = [&](const QString &why) {
        result.ok = false;
        result.error = why;
        out.reset(); // libarchive's deferred folder fix-ups run now, before the removal
        // Remove what was written of the package (only inside the destination).
        if (!tree.top().empty())
            removeWritten(dest + '/' + QString::fromStdString(tree.top()));
        return result;
    };

    const QByteArray archiveName = QFile::encodeName(archivePath);
    if (archive_read_open_filename(in.get(), archiveName.constData(), 64 * 1024) != ARCHIVE_OK)
        return refuse(
            QStringLiteral("cannot open %1: %2").arg(archivePath, QString::fromUtf8(archive_error_string(in.get()))));

    qint64 total = 0;
    int entries = 0;
    for (;;) {
        archive_entry *entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        // Warnings are refused too: anything but ARCHIVE_OK or the end of the archive stops the
        // unpacking.
        if (r != ARCHIVE_OK)
            return refuse(
                QStringLiteral("the package is damaged: %1").arg(QString::fromUtf8(archive_error_string(in.get()))));
        // Counted before the comparison, so exactly maxEntries entries are still accepted and the
        // next one is refused.
        if (++entries > limits.maxEntries)
            return refuse(QStringLiteral("the package has more than %1 entries").arg(limits.maxEntries));

        const char *rawName = archive_entry_pathname(entry);
        const QString name = rawName ? QString::fromUtf8(rawName) : QString();
        // Tested before the type, because a hard link can otherwise look like a regular file.
        if (archive_entry_hardlink(entry))
            return refuse(QStringLiteral("refused entry \"%1\": hard link").arg(name));
        const mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            return refuse(QStringLiteral("refused entry \"%1\": device, FIFO or socket").arg(name));
        const PackageTree::Kind kind = type == AE_IFDIR   ? PackageTree::Kind::Folder
                                       : type == AE_IFLNK ? PackageTree::Kind::Link
                                                          : PackageTree::Kind::File;
        const char *target = type == AE_IFLNK ? archive_entry_symlink(entry) : nullptr;
        std::string path, why;
        if (!tree.add(rawName ? rawName : "", kind, target ? target : "", &path, &why))
            return refuse(QString::fromStdString(why));
        // Folders and links carry no data here, so a size stated in their header must not count
        // towards the total.
        if (type == AE_IFDIR || type == AE_IFLNK)
            archive_entry_set_size(entry, 0);
        // Adds the size the header declares, so the limit is applied before any byte of this file
        // is written.
        total += archive_entry_size(entry);
        if (total > limits.maxTotalBytes)
            return refuse(QStringLiteral("the package unpacks to more than %1 bytes").arg(limits.maxTotalBytes));
        // Never set-user or set-group programs from a download; folders stay
        // ours to change, so the tree can be replaced (or removed) later.
        archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0777) | (type == AE_IFDIR ? 0700 : 0));

        // The name written is the path that tree.add() returned, not the archive's raw one. By now
        // a folder stored as 0555 has mode 0755, and a file stored as 04755 has lost its set-user
        // bit and is 0755.
        const QByteArray full = QFile::encodeName(dest + '/' + QString::fromStdString(path));
        archive_entry_set_pathname(entry, full.constData());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return refuse(QStringLiteral("cannot write \"%1\": %2")
                              .arg(name, QString::fromUtf8(archive_error_string(out.get()))));
        if (type == AE_IFREG && archive_entry_size(entry) > 0) {
            const void *buf = nullptr;
            size_t len = 0;
            la_int64_t offset = 0;
            int rb;
            // Each block keeps its offset, so the gaps of a sparse file stay where they belong.
            // The loop also ends on a read error, which is why `rb` must be ARCHIVE_EOF
            // afterwards.
            while ((rb = archive_read_data_block(in.get(), &buf, &len, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(out.get(), buf, len, offset) != ARCHIVE_OK)
                    return refuse(QStringLiteral("cannot write \"%1\": %2")
                                      .arg(name, QString::fromUtf8(archive_error_string(out.get()))));
            }
            if (rb != ARCHIVE_EOF)
                return refuse(QStringLiteral("the package is damaged at \"%1\": %2")
                                  .arg(name, QString::fromUtf8(archive_error_string(in.get()))));
        }
        // Finishing each entry here ties a late write error to the name of the file it belongs to.
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return refuse(QStringLiteral("cannot finish \"%1\": %2")
                              .arg(name, QString::fromUtf8(archive_error_string(out.get()))));
    }
    // Closing applies the folder times and modes that libarchive held back, so it has to succeed
    // before the tree is judged.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return refuse(
            QStringLiteral("cannot finish the unpacking: %1").arg(QString::fromUtf8(archive_error_string(out.get()))));
    if (tree.top().empty())
        return refuse(QStringLiteral("the package is empty"));
    std::string why;
    // Checks that need the whole package can only run now, after the last entry was added.
    if (!tree.finish(&why))
        return refuse(QString::fromStdString(why));
    const QString top = QString::fromStdString(tree.top());
    // isDir() follows links, so a link to a folder would pass without the second test.
    if (!QFileInfo(dest + '/' + top).isDir() || QFileInfo(dest + '/' + top).isSymLink())
        return refuse(QStringLiteral("the package's top entry %1 is not a folder").arg(top));
    result.ok = true;
    // Absolute and free of links, as `dest` is canonical and the top entry was just shown to be a
    // real folder.
    result.topFolder = dest + '/' + top;
    return result;
}
