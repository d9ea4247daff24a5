/*
 * Unpacks a gzip-compressed tar package, streaming it entry by entry from a libarchive reader to a
 * libarchive disk writer. Each header is checked before anything of that entry is written: its
 * name, the single top folder, its type, a link's target and the running size. A failure once the
 * archive is being read goes through one refusal step, which deletes the top folder written so far
 * and returns the reason. On success the result carries the path of that top folder.
 */
#include "UpdateMain/VEUnarchiver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <optional>

namespace {

// Lets unique_ptr release the reader on every return path; freeing also closes an archive that is
// still open.
struct ReadFree {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive *a) const { archive_write_free(a); }
};

// The name's components after dropping "." and empty ones; nothing when it
// is absolute or climbs with "..".
std::optional<QStringList> safeComponents(const QString &name)
{
    if (name.isEmpty() || name.startsWith('/'))
        return std::nullopt;
    QStringList parts;
    // Doubled and trailing slashes vanish here, so "app//./bin/" gives app and bin, while
    // "app/../x" is refused rather than resolved.
    for (const QString &p : name.split('/', Qt::SkipEmptyParts)) {
        if (p == QLatin1String("."))
            continue;
        if (p == QLatin1String(".."))
            return std::nullopt;
        parts << p;
    }
    // A name such as "./" leaves no component and is refused, because extractTo() takes the first
    // component without a further test.
    if (parts.isEmpty())
        return std::nullopt;
    return parts;
}

// A link at `entry` (components below the destination) pointing at `target`
// stays inside the top folder when resolving it never leaves entry[0].
bool linkStaysInside(const QStringList &entry, const QString &target)
{
    if (target.isEmpty() || target.startsWith('/'))
        return false;
    // A link's target is resolved from the folder that holds the link. For app/bin/x this starts
    // as app, bin: the target "../lib/y" ends at app, lib, y and passes, while the second step of
    // "../../y" would leave app and is refused.
    QStringList at = entry.mid(0, entry.size() - 1); // the link's folder
    for (const QString &p : target.split('/', Qt::SkipEmptyParts)) {
        if (p == QLatin1String("."))
            continue;
        if (p == QLatin1String("..")) {
            if (at.size() <= 1) // would leave the top folder
                return false;
            at.removeLast();
        } else {
            at << p;
        }
    }
    return !at.isEmpty();
}

} // namespace

std::unique_ptr<VEUnarchiver> VEUnarchiver::unarchiverForPath(const QString &path, const QString &, const QString &)
{
    // Only the file name decides here, and case matters: "x.TAR.GZ" gives null. The content is
    // first looked at during extraction.
    if (path.endsWith(QLatin1String(".tar.gz")) || path.endsWith(QLatin1String(".tgz")))
        return std::unique_ptr<VEUnarchiver>(new VEUnarchiver(path));
    return nullptr;
}

VEUnarchiver::Result VEUnarchiver::extract(const Limits &limits) const
{
    return extractTo(m_path, QFileInfo(m_path).absolutePath(), limits);
}

VEUnarchiver::Result VEUnarchiver::extractTo(const QString &archivePath, const QString &destination,
                                             const Limits &limits)
{
    Result result;
    // canonicalPath() gives an empty string for a missing folder, and otherwise a path free of
    // links, so libarchive's symbolic link check does not trip over the destination's own path.
    const QString dest = QDir(destination).canonicalPath();
    if (dest.isEmpty()) {
        result.error = QStringLiteral("the folder %1 does not exist").arg(destination);
        return result;
    }

    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    // Enabling just gzip and tar means that another archive format renamed to ".tar.gz" is not
    // parsed.
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
    // libarchive's own secure-extraction checks, on top of ours below. Our
    // names are made absolute under the destination, so its check against
    // absolute names cannot be used; absolute names are refused below instead.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);

    // Stays empty until the first entry's name is accepted, so a refusal before that deletes
    // nothing.
    QString top;
    auto refuse = [&](const QString &why) {
        result.ok = false;
        result.error = why;
        // Remove what was written of the package (only inside the destination).
        if (!top.isEmpty()) {
            const QString written = dest + '/' + top;
            // isDir() follows links, hence the second test: a top entry that is a link is removed
            // itself, and the folder it points at is left alone.
            if (QFileInfo(written).isDir() && !QFileInfo(written).isSymLink())
                QDir(written).removeRecursively();
            else
                QFile::remove(written);
        }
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
        // Anything but ARCHIVE_OK ends the run, so even a header that libarchive reads with a mere
        // warning counts as damage.
        if (r != ARCHIVE_OK)
            return refuse(
                QStringLiteral("the package is damaged: %1").arg(QString::fromUtf8(archive_error_string(in.get()))));
        // Folders and links count as well as files. With a limit of 3, the fourth header is
        // refused before its entry is written.
        if (++entries > limits.maxEntries)
            return refuse(QStringLiteral("the package has more than %1 entries").arg(limits.maxEntries));

        const char *rawName = archive_entry_pathname(entry);
        const QString name = rawName ? QString::fromUtf8(rawName) : QString();
        const std::optional<QStringList> parts = safeComponents(name);
        if (!parts)
            return refuse(QStringLiteral("refused entry \"%1\": absolute or climbing name").arg(name));
        // The first entry fixes the top folder: after "app/", the entry "app/bin/x" passes and
        // "docs/x" is refused.
        if (top.isEmpty())
            top = parts->first();
        else if (parts->first() != top)
            return refuse(QStringLiteral("refused entry \"%1\": outside the single top folder %2").arg(name, top));
        if (archive_entry_hardlink(entry))
            return refuse(QStringLiteral("refused entry \"%1\": hard link").arg(name));
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char *t = archive_entry_symlink(entry);
            if (!linkStaysInside(*parts, t ? QString::fromUtf8(t) : QString()))
                return refuse(QStringLiteral("refused entry \"%1\": symbolic link that points out").arg(name));
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return refuse(QStringLiteral("refused entry \"%1\": device, FIFO or socket").arg(name));
        }
        // Folders and links have no content to unpack, so a size claimed in their header must not
        // count towards the total.
        if (type == AE_IFDIR || type == AE_IFLNK)
            archive_entry_set_size(entry, 0);
        // The declared size is added before writing. With a limit of 100 bytes, files of 60 and 50
        // reach 110, and the second is refused before any of it is on disk.
        total += archive_entry_size(entry);
        if (total > limits.maxTotalBytes)
            return refuse(QStringLiteral("the package unpacks to more than %1 bytes").arg(limits.maxTotalBytes));
        // Never set-user or set-group programs from a download.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

        // The path is rebuilt from the checked components, so the name written is the one that was
        // examined, not the raw one.
        const QByteArray full = QFile::encodeName(dest + '/' + parts->join('/'));
        archive_entry_set_pathname(entry, full.constData());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return refuse(QStringLiteral("cannot write \"%1\": %2")
                              .arg(name, QString::fromUtf8(archive_error_string(out.get()))));
        if (type == AE_IFREG && archive_entry_size(entry) > 0) {
            const void *buf = nullptr;
            size_t len = 0;
            la_int64_t offset = 0;
            int rb;
            // Each block carries its own offset, so gaps in a sparse file are kept as gaps.
            while ((rb = archive_read_data_block(in.get(), &buf, &len, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(out.get(), buf, len, offset) != ARCHIVE_OK)
                    return refuse(QStringLiteral("cannot write \"%1\": %2")
                                      .arg(name, QString::fromUtf8(archive_error_string(out.get()))));
            }
            // The loop ends at the end of the data or on an error; only ARCHIVE_EOF means the file
            // was read whole.
            if (rb != ARCHIVE_EOF)
                return refuse(QStringLiteral("the package is damaged at \"%1\": %2")
                                  .arg(name, QString::fromUtf8(archive_error_string(in.get()))));
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return refuse(QStringLiteral("cannot finish \"%1\": %2")
                              .arg(name, QString::fromUtf8(archive_error_string(out.get()))));
    }
    // Closing applies what libarchive puts off to the end, such as folder times, so it can still
    // fail after every entry succeeded.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return refuse(
            QStringLiteral("cannot finish the unpacking: %1").arg(QString::fromUtf8(archive_error_string(out.get()))));
    if (top.isEmpty())
        return refuse(QStringLiteral("the package is empty"));
    // A lone file or a link can pass the entry checks as the top name, but the result promises a
    // real folder, so this is tested on disk.
    if (!QFileInfo(dest + '/' + top).isDir() || QFileInfo(dest + '/' + top).isSymLink())
        return refuse(QStringLiteral("the package's top entry %1 is not a folder").arg(top));
    result.ok = true;
    result.topFolder = dest + '/' + top;
    return result;
}
