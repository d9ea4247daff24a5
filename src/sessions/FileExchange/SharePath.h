#pragma once
// Paths of the file server: the admission of a request path and the path
// under which a chosen file is announced to the receiver. No state; any
// thread (the server's worker threads call admits()).

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace SharePath {

// A request target's path (what precedes any "?" or "#"), percent-decoded to
// bytes and standardised: empty segments and "." dropped, ".." removes the
// segment before it (and stays at the root), no final "/". None for a path
// that does not start with "/", a malformed or NUL escape, or a decoded NUL.
std::optional<std::string> standardize(std::string_view target);

// The request is for the announced path: both standardise to the same bytes.
// Nothing is admitted while the announced path is empty.
bool admits(std::string_view requestTarget, std::string_view announcedPath);

// How a volume is named in an announced path.
struct Volume {
    QString rootPath; // mount point ("/" for the root volume)
    QString name;     // its label or display name
};

// The announced path of a file (an absolute path): "/" + the volume's name +
// the path within the volume, percent-encoded as a file URL's path. A file of
// the root volume keeps its whole absolute path.
QString announcedPath(const QString &absoluteFilePath, const Volume &volume);

// The volume that holds the file: a mounted volume under /media or /run/media
// by its label (the mount folder's name when it has none), else the root
// volume by its label, or the host name when it has none.
Volume volumeFor(const QString &absoluteFilePath);

} // namespace SharePath
