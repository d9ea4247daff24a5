#pragma once
// The detached Ed25519 signature of an update package (RFC 8032, the whole
// file signed as one message; 64 raw signature bytes).

#include <QByteArray>
#include <QString>

namespace UpdateSignature {

// True when `signature` is a valid signature of the file's content under the
// 32-byte public key; `error` says why not.
bool verifyFile(const QString &path, const QByteArray &signature, const QByteArray &publicKey, QString *error);

} // namespace UpdateSignature
