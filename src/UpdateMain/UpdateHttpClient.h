#pragma once
// The update road's HTTPS requests over Qt Network: the check's POST, the
// package download into a file and the small signature fetch. Every request
// verifies the server's certificate (the system's authorities plus the
// configured extra anchor), is cut off when it stays idle too long, and has a
// size cap; only a 2xx status counts as success for the fetches.
//
// Thread rule: main thread only; callbacks arrive on the main thread.

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

class UpdateHttpClient : public QObject {
    Q_OBJECT
public:
    explicit UpdateHttpClient(QObject *parent = nullptr);
    ~UpdateHttpClient() override;

    void setTlsConfiguration(const QSslConfiguration &tls) { m_tls = tls; }
    // Idle time-out of every request (no bytes moved for this long).
    void setIdleTimeoutMs(int ms) { m_idleMs = ms; }

    struct Response {
        bool transportOk = false;   // a reply arrived (any status)
        int status = 0;
        QByteArray contentType;
        QByteArray body;
        QString error;              // why it failed, for the log
    };
    // A form POST; the body is read up to maxBytes.
    void post(const QUrl &url, const QByteArray &body, const std::map<QByteArray, QByteArray> &headers,
              qint64 maxBytes, std::function<void(const Response &)> done);

    // A GET into memory, 2xx only, at most maxBytes.
    void fetch(const QUrl &url, qint64 maxBytes, std::function<void(bool ok, const QByteArray &body, const QString &error)> done);

    // A GET into a file. When the headers have arrived, `destination` gets
    // the server's suggested file name (Content-Disposition, else the last
    // path segment; not yet reduced) and returns the path to write, or "" to
    // cancel. The content is saved as it arrives (no content decoding).
    // 2xx only, at most maxBytes.
    void download(const QUrl &url, qint64 maxBytes, std::function<QString(const QString &suggestedName)> destination,
                  std::function<void(bool ok, const QString &error)> done);

    // Cancels everything in flight (their callbacks are not called).
    void cancelAll();

private:
    QNetworkRequest makeRequest(const QUrl &url) const;

    QNetworkAccessManager *m_nam;
    QSslConfiguration m_tls;
    int m_idleMs = 30000;
};
