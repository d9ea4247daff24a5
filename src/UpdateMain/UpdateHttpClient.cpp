/*
 * Sends the update requests over one QNetworkAccessManager: a POST, a GET into memory, and a
 * download streamed to a file. Each starts a reply and returns; the outcome comes later through
 * its done callback. The lambdas of a request share their state through shared_ptr, and a reply
 * that passes its size cap is aborted. cancelAll drops open requests without calling done, which
 * the destructor relies on.
 */
#include "UpdateMain/UpdateHttpClient.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>

#include <memory>

namespace {

// filename="..." or filename=... from a Content-Disposition header.
QString dispositionName(const QByteArray &header)
{
    // The capture stops at a quote or semicolon, so filename="app 1.deb"; size=5 gives app 1.deb.
    // The unquoted form can keep a space before the semicolon, hence the trim below.
    static const QRegularExpression re(QStringLiteral("filename\\s*=\\s*\"?([^\";]*)\"?"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(header));
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

QString describe(QNetworkReply *reply)
{
    // Without an HTTP answer the attribute is unset and toInt gives 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError)
        return QStringLiteral("status %1").arg(status);
    return QStringLiteral("%1 (status %2)").arg(reply->errorString()).arg(status);
}

bool is2xx(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status <= 299;
}

} // namespace

UpdateHttpClient::UpdateHttpClient(QObject *parent)
    : QObject(parent), m_nam(new QNetworkAccessManager(this)), m_tls(QSslConfiguration::defaultConfiguration())
{
    // Redirects are followed, but never from https to http.
    m_nam->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

UpdateHttpClient::~UpdateHttpClient() { cancelAll(); }

QNetworkRequest UpdateHttpClient::makeRequest(const QUrl &url) const
{
    QNetworkRequest request(url);
    request.setSslConfiguration(m_tls);
    // Ends a request that moves no data for this long; it does not limit the total time.
    request.setTransferTimeout(m_idleMs);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

void UpdateHttpClient::cancelAll()
{
    for (QNetworkReply *reply : m_nam->findChildren<QNetworkReply *>()) {
        // abort emits finished at once; disconnecting first keeps the callbacks from running,
        // during destruction too.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void UpdateHttpClient::post(const QUrl &url, const QByteArray &body, const std::map<QByteArray, QByteArray> &headers,
                            qint64 maxBytes, std::function<void(const Response &)> done)
{
    QNetworkRequest request = makeRequest(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = m_nam->post(request, body);
    auto buffer = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::readyRead, this, [reply, buffer, tooLarge, maxBytes] {
        *buffer += reply->readAll();
        if (buffer->size() > maxBytes) {
            *tooLarge = true;
            // abort runs the finished handler before it returns, so tooLarge has to be set first.
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [reply, buffer, tooLarge, maxBytes, done] {
        reply->deleteLater();
        // Picks up bytes that came after the last readyRead.
        if (!*tooLarge)
            *buffer += reply->readAll();
        Response r;
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        if (*tooLarge || buffer->size() > maxBytes) {
            r.error = QStringLiteral("the reply is larger than %1 bytes").arg(maxBytes);
        } else if (r.status == 0) {
            r.error = describe(reply);
        } else {
            // transportOk means that the server answered with a status, not that it was a good
            // one: a 404 gets transportOk, its body and an error text.
            r.transportOk = true;
            r.body = *buffer;
            if (reply->error() != QNetworkReply::NoError)
                r.error = describe(reply);
        }
        done(r);
    });
}

void UpdateHttpClient::fetch(const QUrl &url, qint64 maxBytes,
                             std::function<void(bool, const QByteArray &, const QString &)> done)
{
    QNetworkReply *reply = m_nam->get(makeRequest(url));
    auto buffer = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::readyRead, this, [reply, buffer, tooLarge, maxBytes] {
        *buffer += reply->readAll();
        if (buffer->size() > maxBytes) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [reply, buffer, tooLarge, maxBytes, done] {
        reply->deleteLater();
        if (*tooLarge)
            return done(false, {}, QStringLiteral("larger than %1 bytes").arg(maxBytes));
        *buffer += reply->readAll();
        // Unlike in post, a status outside 200 to 299 is a failure here and the body is dropped.
        if (reply->error() != QNetworkReply::NoError || !is2xx(reply))
            return done(false, {}, describe(reply));
        done(true, *buffer, {});
    });
}

// Three signals drive this: metaDataChanged and readyRead call decide, which checks the headers
// and opens the file; readyRead then has drain append what has arrived; finished does what is left
// and reports. A recorded failure stops further writing.
void UpdateHttpClient::download(const QUrl &url, qint64 maxBytes, std::function<QString(const QString &)> destination,
                                std::function<void(bool, const QString &)> done)
{
    QNetworkRequest request = makeRequest(url);
    // Asking for the identity encoding ourselves also keeps Qt from decoding
    // a gzip-encoded body: the package is saved exactly as it arrives.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply = m_nam->get(request);

    struct State {
        std::unique_ptr<QFile> file;
        qint64 written = 0;
        QString failure;
        bool decided = false;
    };
    // Held by the lambdas, so it lives as long as the reply's connections do.
    auto st = std::make_shared<State>();

    auto fail = [reply, st](const QString &why) {
        // The first reason wins, and it is stored before abort because the finished handler reads
        // it.
        if (st->failure.isEmpty())
            st->failure = why;
        reply->abort();
    };
    auto decide = [reply, st, destination, url, fail, maxBytes] {
        // Several signals lead here, but destination is asked once and the file is truncated once.
        if (st->decided)
            return;
        st->decided = true;
        if (!is2xx(reply))
            return fail(describe(reply));
        // A missing length reads as 0 and passes; drain then counts the real bytes against the
        // cap.
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced > maxBytes)
            return fail(QStringLiteral("the package announces %1 bytes, more than the cap of %2").arg(announced).arg(maxBytes));
        // Names are tried in order: the header, the URL after redirects, the URL asked for. The
        // name is only a suggestion; destination returns the path to write, or an empty string to
        // refuse.
        QString suggested = dispositionName(reply->rawHeader("Content-Disposition"));
        if (suggested.isEmpty())
            suggested = reply->url().fileName();
        if (suggested.isEmpty())
            suggested = url.fileName();
        const QString path = destination(suggested);
        if (path.isEmpty())
            return fail(QStringLiteral("no destination for the download"));
        st->file = std::make_unique<QFile>(path);
        if (!st->file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            const QString err = st->file->errorString();
            st->file.reset();
            return fail(QStringLiteral("cannot write %1: %2").arg(path, err));
        }
        st->file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    };
    auto drain = [reply, st, fail, maxBytes] {
        if (!st->file)
            return;
        const QByteArray chunk = reply->readAll();
        st->written += chunk.size();
        // Checked before writing, so the file never grows past maxBytes.
        if (st->written > maxBytes)
            return fail(QStringLiteral("the package is larger than the cap of %1 bytes").arg(maxBytes));
        if (st->file->write(chunk) != chunk.size())
            return fail(QStringLiteral("cannot write the package: %1").arg(st->file->errorString()));
    };

    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, decide] {
        // Redirect replies carry their own headers; decide on the final one.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 300 || status > 399)
            decide();
    });
    connect(reply, &QNetworkReply::readyRead, this, [st, decide, drain] {
        decide();
        if (st->failure.isEmpty())
            drain();
    });
    connect(reply, &QNetworkReply::finished, this, [reply, st, decide, drain, done] {
        reply->deleteLater();
        // Covers a reply that ends undecided or with bytes that had no readyRead of their own.
        if (st->failure.isEmpty() && reply->error() == QNetworkReply::NoError) {
            decide();
            if (st->failure.isEmpty())
                drain();
        }
        // Closed before done runs, so the callback does not find the file still open here.
        if (st->file) {
            st->file->flush();
            st->file->close();
        }
        // Our own reason goes first, since after abort the reply itself reports only a cancelled
        // operation.
        if (!st->failure.isEmpty())
            return done(false, st->failure);
        if (reply->error() != QNetworkReply::NoError)
            return done(false, describe(reply));
        if (!st->file)
            return done(false, QStringLiteral("nothing was written"));
        done(true, {});
    });
}
