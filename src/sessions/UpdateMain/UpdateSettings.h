#pragma once
// The update service's settings (user defaults of our own):
//   updateServiceHost   host of the service, may carry ":port"
//   updateServiceAppKey the service's access key (a secret: never logged)
//   updatePublicKey     base64 of the 32-byte Ed25519 key that signs packages
//   updateCaFile        an extra trust anchor (PEM), added to the system's
//                       certificate authorities; never a way to skip checks

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>

struct UpdateSettings {
    QString serviceHost;
    QString appKey;
    QByteArray publicKey; // 32 raw bytes, or empty when missing or malformed
    QString caFile;

    static UpdateSettings load();
    // The system's authorities plus the extra anchor, with peer verification.
    QSslConfiguration tlsConfiguration() const;
};
