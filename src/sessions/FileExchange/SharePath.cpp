/*
 * Decides whether a request may have the announced file, and builds the path that file is
 * announced under. For an outgoing file, volumeFor() picks the volume and announcedPath() joins
 * its name with the encoded path inside it. For an incoming request, admits() puts both the
 * request target and the announced path through standardize() and compares the results, so
 * differences in escaping or dot segments do not matter.
 */
#include "FileExchange/SharePath.h"
#include "Platform/Posix/HexDigit.h"

#include <QDir>
#include <QStorageInfo>
#include <QSysInfo>
#include <QUrl>

#include <vector>

namespace SharePath {

std::optional<std::string> standardize(std::string_view target)
{
    // Without "?" or "#" this is npos, and substr() then takes the whole target.
    const size_t end = target.find_first_of("?#");
    const std::string_view raw = target.substr(0, end);
    if (raw.empty() || raw.front() != '/')
        return std::nullopt;

    std::string decoded;
    decoded.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            // Both digits must lie inside the target: "/%4" is refused, while "/%41" gives 4 * 16
            // + 1 = 65, "A".
            if (i + 2 >= raw.size())
                return std::nullopt;
            const int hi = Posix::hexDigitValue(raw[i + 1]), lo = Posix::hexDigitValue(raw[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            c = char(hi * 16 + lo);
            i += 2;
        }
        if (c == '\0')
            return std::nullopt;
        decoded.push_back(c);
    }

    // Segments are split after decoding, so an escaped "/" ("%2f") separates
    // segments and an escaped ".." is a parent step like any other.
    std::vector<std::string_view> segments;
    // The segments are views into decoded, which must stay unchanged until out is built.
    std::string_view rest(decoded);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view seg = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (seg.empty() || seg == ".")
            continue;
        if (seg == "..") {
            if (!segments.empty())
                segments.pop_back();
            continue;
        }
        segments.push_back(seg);
    }
    std::string out;
    for (std::string_view seg : segments) {
        out.push_back('/');
        out.append(seg);
    }
    // The root: one character appended (assigning "/" here trips GCC 12's
    // false -Wrestrict warning on std::string's copy in Release builds).
    if (out.empty())
        out.push_back('/');
    return out;
}

bool admits(std::string_view requestTarget, std::string_view announcedPath)
{
    if (announcedPath.empty())
        return false;
    const std::optional<std::string> request = standardize(requestTarget);
    const std::optional<std::string> announced = standardize(announcedPath);
    // An announced path that collapses to the root, such as "/a/..", admits nothing.
    return request && announced && *announced != "/" && *request == *announced;
}

QString announcedPath(const QString &absoluteFilePath, const Volume &volume)
{
    const QString path = QDir::cleanPath(absoluteFilePath);
    QString within = path;
    const QString root = QDir::cleanPath(volume.rootPath);
    // The added "/" keeps "/media/usb2/x" from matching the root "/media/usb"; within keeps its
    // leading slash.
    if (root != QLatin1String("/") && (path.startsWith(root + '/')))
        within = path.mid(root.size());
    // The path part of the file URL, percent-encoded as UTF-8.
    const QString encodedWithin = QUrl::fromLocalFile(within).path(QUrl::FullyEncoded);
    // Volume "My Disk" and "/a b.txt" give "/My%20Disk/a%20b.txt". A "/" in the name becomes
    // "%2F", which standardize() later splits on both sides alike.
    return '/' + QString::fromLatin1(QUrl::toPercentEncoding(volume.name)) + encodedWithin;
}

Volume volumeFor(const QString &absoluteFilePath)
{
    const QStorageInfo storage(absoluteFilePath);
    const QString mount = storage.isValid() ? QDir::cleanPath(storage.rootPath()) : QString();
    if (mount.startsWith(QLatin1String("/media/")) || mount.startsWith(QLatin1String("/run/media/"))) {
        QString label = storage.name();
        if (label.isEmpty())
            label = QDir(mount).dirName();
        return {mount, label};
    }
    QString rootName = QStorageInfo::root().name();
    if (rootName.isEmpty())
        rootName = QSysInfo::machineHostName();
    return {QStringLiteral("/"), rootName};
}

} // namespace SharePath
