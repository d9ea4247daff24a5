#pragma once
// The update road's HTTPS requests, over the shared download helper: the
// check's POST, the package download into a file and the small signature
// fetch. Every request verifies the server's certificate (the system's
// authorities plus the configured extra anchor), is cut off when it stays
// idle too long, and has a size cap; only a 2xx status counts as success for
// the fetches and the download.
//
// Thread rule: main thread only; callbacks arrive on the main thread.

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Platform {
class HttpDownload;
}

class UpdateHttpClient : public QObject {
    Q_OBJECT
public:
    explicit UpdateHttpClient(QObject *parent = nullptr);
    ~UpdateHttpClient() override;

    void setTlsConfiguration(const QSslConfiguration &tls) { m_tls = tls; }
    // Idle time-out of every request (no bytes moved for this long).
    void setIdleTimeoutMs(int ms) { m_idleMs = ms; }

    struct Response {
        bool transportOk = false; // a reply arrived (any status)
        int status = 0;
        QByteArray contentType;
        QByteArray body;
        QString error;            // why it failed, for the log
        bool certificate = false; // the server's certificate was not trusted
    };
    // Why a fetch or a download failed: the text for the log, and whether
    // the server's certificate was refused (the user is told so).
    struct Failure {
        QString text;
        bool certificate = false;
    };
    // A form POST; the body is read up to maxBytes.
    void post(const QUrl &url, const QByteArray &body, const std::map<QByteArray, QByteArray> &headers, qint64 maxBytes,
              std::function<void(const Response &)> done);

    // A GET into memory, 2xx only, at most maxBytes.
    void fetch(const QUrl &url, qint64 maxBytes,
               std::function<void(bool ok, const QByteArray &body, const Failure &error)> done);

    // A GET into a file. `destination` is asked for the folder first; once
    // the reply's head has arrived, `name` gets the server's suggested file
    // name (Content-Disposition, else the URL's last path segment; not yet
    // reduced) and returns the file name to keep inside that folder. The
    // content is saved exactly as it arrives (no content decoding). `done`
    // gets the path written. 2xx only, at most maxBytes. `progress` (may be
    // empty) gets the bytes so far and the length announced (-1 unknown).
    void download(const QUrl &url, qint64 maxBytes, const QString &folder,
                  std::function<QString(const QString &suggestedName)> name,
                  std::function<void(bool ok, const QString &path, const Failure &error)> done,
                  std::function<void(qint64 received, qint64 total)> progress = {});

    // Cancels everything in flight (their callbacks are not called).
    void cancelAll();

private:
    Platform::HttpDownload *add(std::unique_ptr<Platform::HttpDownload> d);
    void release(Platform::HttpDownload *d);

    std::vector<std::unique_ptr<Platform::HttpDownload>> m_active;
    QSslConfiguration m_tls;
    int m_idleMs = 30000;
};
