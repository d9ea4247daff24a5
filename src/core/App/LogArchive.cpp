/*
 * Builds a zip archive of a folder through libarchive and clears out older archives by name.
 * Archiving first resolves both paths, opens a temporary file beside the destination, lists the
 * folder, writes the entries in sorted order, flushes and closes the file, and only then renames
 * it into place. Each stage reports failure as false, and from the moment the temporary file
 * exists a failure also removes it. Files may vanish, grow or shrink while this runs, because logs
 * can still be written, and the entry writer copes with each case.
 */
#include "App/LogArchive.h"

#include "Platform/Posix/FdGuard.h"

#include "Platform/Log.h"

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Frees the writer on every way out of zipInto, including the early error returns.
struct ArchiveWriteFree {
    void operator()(archive *a) const { archive_write_free(a); }
};
struct ArchiveEntryFree {
    void operator()(archive_entry *e) const { archive_entry_free(e); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveWriteFree>;
using EntryPtr = std::unique_ptr<archive_entry, ArchiveEntryFree>;

using Fd = Posix::FdGuard;

fs::path toPath(const QString &s) { return fs::path(s.toStdString()); }

// A file or folder to put in the archive.
struct Item {
    fs::path source;
    // The trailing slash matters for sorting too: "old/" is a prefix of "old/x.log", so a folder
    // comes before its contents.
    std::string name; // path inside the archive, '/'-separated; folders end in '/'
    bool isDir = false;
};

// An inode number is unique only within one device, so both fields have to match.
bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Lists the folder's contents, leaving out the files given as excluded
// (by path and by identity, so another spelling of the path changes nothing).
bool collect(const fs::path &root, const std::vector<fs::path> &excludedPaths,
             const std::vector<struct stat> &excludedFiles, std::vector<Item> &items)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) {
        Platform::LogError("cannot list {}: {}", root.string(), ec.message());
        return false;
    }
    // A failed increment sets ec and may also end the loop, which is why ec is looked at again
    // after it.
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const fs::path &p = it->path();
        // lstat describes a link itself rather than its target, so links fall out at the type test
        // below.
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0)
            continue; // gone since it was listed
        const bool isDir = S_ISDIR(st.st_mode);
        if (!isDir && !S_ISREG(st.st_mode))
            continue; // links, sockets, pipes and devices are not archived
        // Comparing paths works because root and the destination were both made canonical by the
        // caller.
        if (std::find(excludedPaths.begin(), excludedPaths.end(), p) != excludedPaths.end())
            continue;
        if (std::any_of(excludedFiles.begin(), excludedFiles.end(),
                        [&](const struct stat &x) { return sameFile(x, st); }))
            continue;
        // With root /data/logs, the file /data/logs/old/x.log gets the name old/x.log.
        std::string name = p.lexically_relative(root).generic_string();
        if (isDir)
            name += '/';
        items.push_back({p, std::move(name), isDir});
    }
    if (ec) {
        Platform::LogError("cannot list {}: {}", root.string(), ec.message());
        return false;
    }
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.name < b.name; });
    return true;
}

// Returns true both for a written entry and for one skipped because its source vanished or is no
// longer a regular file; false ends the whole archive.
bool writeItem(archive *a, const Item &item)
{
    EntryPtr entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), item.name.c_str());

    if (item.isDir) {
        struct stat st {};
        if (::stat(item.source.c_str(), &st) != 0)
            return true; // gone since it was listed
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_perm(entry.get(), st.st_mode & 07777);
        archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        archive_entry_set_size(entry.get(), 0);
        return archive_write_header(a, entry.get()) == ARCHIVE_OK;
    }

    // O_NOFOLLOW makes the open fail if the file was replaced by a link after the listing.
    Fd in(::open(item.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0) {
        if (errno == ENOENT)
            return true; // a rolled-over log file deleted since the listing
        Platform::LogError("cannot read {}: {}", item.source.string(), std::strerror(errno));
        return false;
    }
    struct stat st {};
    // Type and size are taken from the open descriptor, so they describe the very file that is
    // read below, even if the name now points elsewhere.
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    // The size in the header is the size now; a log file that keeps growing
    // is archived up to here.
    const off_t size = st.st_size;
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), st.st_mode & 07777);
    archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    archive_entry_set_size(entry.get(), size);
    if (archive_write_header(a, entry.get()) != ARCHIVE_OK)
        return false;

    std::vector<char> buf(64 * 1024);
    off_t done = 0;
    while (done < size) {
        // Never asks for more than the header promised. With 100000 bytes the reads ask for at
        // most 65536 and then, after a full first read, 34464.
        const size_t want = size_t(std::min<off_t>(off_t(buf.size()), size - done));
        ssize_t got = ::read(in.get(), buf.data(), want);
        // A signal interrupted the read before any data arrived; nothing was consumed, so the same
        // request is repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            Platform::LogError("cannot read {}: {}", item.source.string(), std::strerror(errno));
            return false;
        }
        if (got == 0) {
            // The file shrank: the header promised `size` bytes, so the rest is zeros.
            std::fill(buf.begin(), buf.begin() + want, '\0');
            got = ssize_t(want);
        }
        if (archive_write_data(a, buf.data(), size_t(got)) != got)
            return false;
        done += got;
    }
    return archive_write_finish_entry(a) == ARCHIVE_OK;
}

// Writes the items as one complete zip to fd. libarchive does not close a descriptor opened this
// way, so the caller can still sync and close it.
bool zipInto(int fd, const std::vector<Item> &items)
{
    ArchivePtr a(archive_write_new());
    if (!a || archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
        archive_write_zip_set_compression_deflate(a.get()) != ARCHIVE_OK ||
        archive_write_open_fd(a.get(), fd) != ARCHIVE_OK) {
        const char *err = a ? archive_error_string(a.get()) : nullptr;
        Platform::LogError("cannot start the zip archive: {}", err ? err : "");
        return false;
    }
    for (const Item &item : items) {
        if (!writeItem(a.get(), item)) {
            const char *err = archive_error_string(a.get());
            Platform::LogError("cannot archive {}: {}", item.name, err ? err : "");
            return false;
        }
    }
    // Closing writes the zip's central directory, so its result must be checked; the automatic
    // free would drop the error.
    if (archive_write_close(a.get()) != ARCHIVE_OK) {
        const char *err = archive_error_string(a.get());
        Platform::LogError("cannot finish the zip archive: {}", err ? err : "");
        return false;
    }
    return true;
}

bool zipFolderImpl(const QString &folder, const QString &destination)
{
    std::error_code ec;
    // The folder must exist for canonical to succeed. Symbolic links in the path are resolved
    // here, so a link to a folder can be archived.
    const fs::path root = fs::canonical(toPath(folder), ec);
    if (ec || !fs::is_directory(root, ec)) {
        Platform::LogError("cannot archive {}: not a readable folder", folder);
        return false;
    }
    // The destination need not exist yet. If it is a link to an existing file, the resolved target
    // is what gets replaced later.
    const fs::path dest = fs::weakly_canonical(toPath(destination), ec);
    if (ec || dest.filename().empty()) {
        Platform::LogError("cannot archive into {}", destination);
        return false;
    }

    // The temporary file sits beside the destination, so the rename stays in one file system.
    std::string tmpName(1, '.');
    tmpName.append(dest.filename().string()).append(".XXXXXX.part");
    std::string tmpl = (dest.parent_path() / tmpName).string();
    // The 5 is the length of ".part", which follows the six X characters; the call replaces those
    // in tmpl with the name it chose. The file is created readable and writable by its owner only,
    // and the rename keeps that mode.
    Fd out(::mkostemps(tmpl.data(), 5, O_CLOEXEC));
    if (out.get() < 0) {
        Platform::LogError("cannot create {}: {}", tmpl, std::strerror(errno));
        return false;
    }
    const fs::path tmp(tmpl);
    // Callers log before calling this, since the cleanup can overwrite errno. It returns false so
    // that it can serve directly as their result.
    auto discard = [&] {
        out.reset();
        ::unlink(tmp.c_str());
        return false;
    };

    std::vector<struct stat> excludedFiles;
    struct stat st {};
    if (::fstat(out.get(), &st) == 0)
        excludedFiles.push_back(st);
    // Fails harmlessly when there is no earlier archive; then only the temporary file is excluded
    // by identity.
    if (::stat(dest.c_str(), &st) == 0)
        excludedFiles.push_back(st);

    std::vector<Item> items;
    if (!collect(root, {dest, tmp}, excludedFiles, items))
        return discard();
    if (!zipInto(out.get(), items))
        return discard();
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete archive.
    if (::fsync(out.get()) != 0 || !out.close()) {
        Platform::LogError("cannot write {}: {}", tmpl, std::strerror(errno));
        return discard();
    }
    if (::rename(tmp.c_str(), dest.c_str()) != 0) {
        Platform::LogError("cannot rename {} to {}: {}", tmpl, dest.string(), std::strerror(errno));
        return discard();
    }
    return true;
}

} // namespace

// "My App" gives MyAppMacClientLog. An empty bundle name leaves just MacClientLog, which matches
// the client archives of every bundle.
QString LogArchive::clientLogStem(const QString &bundleName)
{
    return QString(bundleName).remove(QLatin1Char(' ')) + QStringLiteral("MacClientLog");
}

void LogArchive::deleteZipFiles(const QString &folder, bool isDeleteServerLog, const QString &bundleName)
{
    std::error_code ec;
    // Names are gathered before the first deletion, so removing entries cannot disturb the
    // directory iteration, and a listing error leaves everything in place.
    std::vector<fs::path> names;
    fs::directory_iterator it(toPath(folder), ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec))
        names.push_back(it->path());
    if (ec) {
        Platform::SysLog("Error reading directory: {}", ec.message());
        return;
    }

    const QString stem = clientLogStem(bundleName);
    for (const fs::path &path : names) {
        const QString name = QString::fromStdString(path.filename().string());
        // Only archives count: a receiver log that is not a ".zip" stays too.
        if (!name.endsWith(QLatin1String(".zip")))
            continue;
        // Both tests are case-sensitive and match anywhere in the name. Client archives go
        // regardless of the flag; it only adds the serverlog ones.
        if (!name.contains(stem) && !(isDeleteServerLog && name.contains(QLatin1String("serverlog"))))
            continue;
        // remove() returns false without an error when the entry is already gone, which is logged
        // as "not found". An empty folder with a matching name is deleted.
        std::error_code rmError;
        // Not recursive: a folder that happens to carry such a name is not emptied.
        if (fs::remove(path, rmError))
            Platform::SysLog("Deleted: {}", name);
        else
            Platform::SysLog("Failed to delete {}: {}", name, rmError ? rmError.message() : std::string("not found"));
    }
}

bool LogArchive::zipFolder(const QString &folder, const QString &destination)
{
    const bool ok = zipFolderImpl(folder, destination);
    Platform::SysLog("{}", ok ? "Folder successfully zipped!" : "Failed to zip the folder.");
    return ok;
}
