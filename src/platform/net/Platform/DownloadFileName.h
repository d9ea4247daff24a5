#pragma once
// File names that come with a download from a peer: the name in a reply's
// Content-Disposition header and the reduction of any offered name to a plain
// file name that is safe to suggest in a save dialog or to create in a folder.
//
// Thread rule: none (pure functions).

#include <QByteArray>
#include <QString>

namespace Platform {

// The file name a Content-Disposition value names: "filename*" (RFC 5987,
// UTF-8 or ISO-8859-1, percent-encoded) before "filename" (a token or a quoted
// string); empty when it names none. Not yet reduced: see plainFileName.
QString dispositionFileName(const QByteArray &header);

// The offered name reduced to a plain file name ("../../x" -> "x"): the part
// after the last slash or backslash, without control or format characters
// (bidirectional overrides, zero-width marks), trimmed, without leading dots,
// at most 255 bytes of UTF-8 (the stem is cut, a short extension kept), and
// "download" when nothing is left.
QString plainFileName(const QString &offered);

} // namespace Platform
