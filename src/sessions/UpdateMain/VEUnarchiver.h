#pragma once
// Unpacks a downloaded update package: a .tar.gz (or .tgz) whose single top
// folder is a complete install tree. Entries are checked before libarchive
// writes them (PackageTree): no absolute names, no "..", nothing written
// through a link, only files, folders and symbolic links that resolve inside
// the top folder against the tree unpacked so far (no hard links, devices,
// FIFOs or sockets), everything under one top folder, and bounded sizes. One
// bad entry, a damaged or truncated package, or links that lead out once all
// are unpacked refuse the whole package and remove what was written of it.
//
// Thread rule: `extract` blocks; the driver runs it on a worker thread.

#include <QString>

#include <memory>

struct UnarchiveLimits {
    qint64 maxTotalBytes = qint64(2) * 1024 * 1024 * 1024;
    int maxEntries = 100000;
};

class VEUnarchiver {
public:
    using Limits = UnarchiveLimits;
    // An unpacker for a package path ending in ".tar.gz" or ".tgz", else
    // nothing. The host path and the password are not used.
    static std::unique_ptr<VEUnarchiver> unarchiverForPath(const QString &path, const QString &hostPath = {},
                                                           const QString &password = {});

    struct Result {
        bool ok = false;
        QString error;
        QString topFolder; // full path of the unpacked top folder
    };
    // Unpacks into the folder that holds the package.
    Result extract(const Limits &limits = {}) const;
    // Unpacks any .tar.gz into `destination` (which must exist).
    static Result extractTo(const QString &archive, const QString &destination, const Limits &limits = {});

    const QString &path() const { return m_path; }
    // Removes an unpacked tree without following its links, read-only
    // folders included.
    static void removeUnpacked(const QString &topFolder);

private:
    explicit VEUnarchiver(QString path) : m_path(std::move(path)) {}
    QString m_path;
};
