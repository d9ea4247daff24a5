/*
 * Turns a name a peer offers for a download into one that can be used in a folder, in two separate
 * steps. dispositionFileName() walks the parameters of a header value and returns the name as
 * given, with extendedValue() decoding the percent-encoded form. plainFileName() takes any string,
 * keeps its last path part, filters it character by character and fits it into a byte limit. The
 * first result can still hold slashes or control characters, so it has to pass through the second
 * before it names a file.
 */
#include "Platform/DownloadFileName.h"
#include "Platform/Posix/HexDigit.h"

#include <QList>
#include <QStringDecoder>

#include <algorithm>

namespace Platform {

namespace {

constexpr qsizetype kMaxNameBytes = 255;     // a file name on Linux file systems
// Counted in UTF-16 units with the dot included: ".pdf" is 4.
constexpr qsizetype kMaxExtensionChars = 16; // kept whole when the stem is cut
constexpr qsizetype kMaxHeaderBytes = 8 * 1024;

// "UTF-8''a%20b.txt" -> "a b.txt"; empty for anything else.
QString extendedValue(QByteArrayView value)
{
    // The language tag between the two quotes is skipped: in UTF-8'en'a%20b the quotes are at 5
    // and 8, and the bytes start at 9.
    const qsizetype q1 = value.indexOf('\'');
    const qsizetype q2 = q1 < 0 ? -1 : value.indexOf('\'', q1 + 1);
    if (q2 < 0)
        return {};
    const QByteArray charset = value.first(q1).toByteArray().toLower();
    QByteArray bytes;
    for (qsizetype i = q2 + 1; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '%') {
            // Both digits must lie inside the value, so a trailing "%2" is refused instead of read
            // past the end. %20 gives 2 * 16 + 0 = 32, a space.
            const int hi = i + 2 < value.size() ? Posix::hexDigitValue(value[i + 1]) : -1;
            const int lo = hi < 0 ? -1 : Posix::hexDigitValue(value[i + 2]);
            if (lo < 0)
                return {};
            bytes.append(char(hi * 16 + lo));
            i += 2;
        } else {
            bytes.append(c);
        }
    }
    if (charset == "utf-8") {
        // Stateless makes a sequence cut off at the end count as an error. The conversion to
        // QString is what runs the decoder, so hasError() has to be asked after it.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder(bytes);
        return decoder.hasError() ? QString() : text;
    }
    if (charset == "iso-8859-1")
        return QString::fromLatin1(bytes);
    return {};
}

} // namespace

QString dispositionFileName(const QByteArray &header)
{
    const QByteArrayView text = QByteArrayView(header).first(std::min(header.size(), kMaxHeaderBytes));
    QString plain, extended;
    qsizetype i = text.indexOf(';'); // the disposition type comes first
    while (i >= 0 && i < text.size()) {
        ++i; // past ';'
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        const qsizetype eq = text.indexOf('=', i);
        if (eq < 0)
            break;
        const QByteArray name = text.sliced(i, eq - i).trimmed().toByteArray().toLower();
        i = eq + 1;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        QByteArray value;
        if (i < text.size() && text[i] == '"') {
            // A quoted string: backslash escapes the next character.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
                value.append(text[i]);
            }
            // The loop has already passed any ';' inside the quotes, so filename="a;b.txt" stays
            // whole. Without a closing quote nothing is found and parsing ends.
            i = text.indexOf(';', i);
        } else {
            const qsizetype end = text.indexOf(';', i);
            value = text.sliced(i, (end < 0 ? text.size() : end) - i).trimmed().toByteArray();
            i = end;
        }
        // A repeated parameter replaces the earlier one. Malformed UTF-8 in the plain form turns
        // into U+FFFD, which plainFileName() drops.
        if (name == "filename*")
            extended = extendedValue(value);
        else if (name == "filename")
            plain = QString::fromUtf8(value);
    }
    // The order in the header does not matter; an extended value that failed to decode is empty
    // and yields to the plain one.
    return (extended.isEmpty() ? plain : extended).trimmed();
}

QString plainFileName(const QString &offered)
{
    QString name = offered;
    const qsizetype cut = std::max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
    if (cut >= 0)
        name = name.mid(cut + 1);
    QString clean;
    clean.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        // Surrogate pairs are joined first because a half has no useful category of its own; a
        // lone half is Other_Surrogate and gets dropped.
        const char32_t c = name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()
                               ? QChar::surrogateToUcs4(name.at(i), name.at(i + 1))
                               : name.at(i).unicode();
        const qsizetype units = c > 0xffff ? 2 : 1;
        const QChar::Category category = QChar::category(c);
        const bool drop = category == QChar::Other_Control || category == QChar::Other_Format ||
                          category == QChar::Other_Surrogate || category == QChar::Other_NotAssigned || c == 0xfffd;
        if (!drop)
            clean += name.mid(i, units);
        i += units - 1;
    }
    // Not hidden: no leading dots (nor spaces between them).
    while (!clean.isEmpty() && (clean.front() == '.' || clean.front().isSpace()))
        clean.remove(0, 1);
    clean = clean.trimmed();
    if (clean.isEmpty())
        return QStringLiteral("download");
    if (clean.toUtf8().size() <= kMaxNameBytes)
        return clean;
    // Too long: cut the stem (never inside a character), keep a short extension.
    const qsizetype dot = clean.lastIndexOf('.');
    QString extension = dot > 0 && clean.size() - dot <= kMaxExtensionChars ? clean.mid(dot) : QString();
    QString stem = extension.isEmpty() ? clean : clean.left(dot);
    // An extension of 16 units takes at most 48 bytes, so at least 207 are left for the stem. With
    // 300 ASCII letters and ".pdf" the room is 255 - 4 = 251, and 251 letters stay.
    const qsizetype room = kMaxNameBytes - extension.toUtf8().size();
    qsizetype bytes = 0, keep = 0;
    while (keep < stem.size()) {
        const qsizetype units = stem.at(keep).isHighSurrogate() && keep + 1 < stem.size() ? 2 : 1;
        const qsizetype size = stem.mid(keep, units).toUtf8().size();
        if (bytes + size > room)
            break;
        bytes += size;
        keep += units;
    }
    stem.truncate(keep);
    stem = stem.trimmed();
    return (stem.isEmpty() ? QStringLiteral("download") : stem) + extension;
}

} // namespace Platform
