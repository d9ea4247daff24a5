/*
 * Reads the update settings from the user defaults, afresh on each `load`, and derives the TLS
 * configuration from them.
 */
#include "UpdateMain/UpdateSettings.h"

#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <QSslCertificate>

UpdateSettings UpdateSettings::load()
{
    auto &d = Platform::UserDefaults::standard();
    UpdateSettings s;
    s.serviceHost = d.stringForKey("updateServiceHost").trimmed();
    s.appKey = d.stringForKey("updateServiceAppKey").trimmed();
    const QByteArray key = QByteArray::fromBase64(d.stringForKey("updatePublicKey").trimmed().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    // Malformed Base64 decodes to an empty array, so it fails this test just as a key of the wrong
    // length does, and `publicKey` keeps its default.
    if (key.size() == 32)
        s.publicKey = key;
    s.caFile = d.stringForKey("updateCaFile").trimmed();
    return s;
}

QSslConfiguration UpdateSettings::tlsConfiguration() const
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!caFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
        // The extra certificates add to the default authorities; when none can be read, the
        // defaults apply alone.
        if (extra.isEmpty())
            Platform::LogError("update: no certificate could be read from updateCaFile {}", caFile);
        else
            tls.addCaCertificates(extra);
    }
    return tls;
}
