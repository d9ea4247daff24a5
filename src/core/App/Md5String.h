#pragma once
// The MD5 digest (RFC 1321) of a text: the digest of its UTF-8 bytes up to
// the first NUL byte, as 32 lower-case hexadecimal digits. Used to name files
// after a URL; not for anything that needs a secure hash. Any thread.

#include <QString>

QString md5String(const QString &text);
