/*
 * Carries out the HTTPS requests by wrapping `HttpDownload` and translating its results for the
 * caller. `post`, `fetch` and `download` take the same path: copy the current TLS and idle
 * settings into a request, park the transfer in `m_active`, start it, and on completion release it
 * before calling `done`. Settings must therefore be made before a request, as later changes do not
 * reach one already built. `m_active` owns the running transfers, and `cancelAll` ends them
 * together.
 */
#include "UpdateMain/UpdateHttpClient.h"

#include "Platform/Dispatch.h"
#include "Platform/DownloadFileName.h"
#include "Platform/HttpDownload.h"

#include <QFile>
#include <QNetworkReply>

using Platform::HttpDownload;
using Platform::HttpRequest;
using Platform::HttpResult;

namespace {

// Header names are compared without regard to case. With duplicates the first one wins; a missing
// header gives an empty value.
QByteArray headerValue(const Platform::HttpResponseHead &head, const QByteArray &name)
{
    for (const auto &[k, v] : head.headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

// A status of 0 means no HTTP reply was received, so the number is added only when there is one.
QString describe(const HttpResult &r)
{
    return r.status ? QStringLiteral("%1 (status %2)").arg(r.errorText).arg(r.status) : r.errorText;
}

bool certificateRefused(const HttpResult &r)
{
    return r.error == HttpResult::Error::Network && r.networkError == QNetworkReply::SslHandshakeFailedError;
}

UpdateHttpClient::Failure failureOf(const HttpResult &r) { return {describe(r), certificateRefused(r)}; }

} // namespace

UpdateHttpClient::UpdateHttpClient(QObject *parent) : QObject(parent), m_tls(QSslConfiguration::defaultConfiguration())
{
}

UpdateHttpClient::~UpdateHttpClient() = default;

// The returned pointer stays good while the vector grows, since only the owning pointers move, not
// the transfers. It ends with `release` or `cancelAll`.
HttpDownload *UpdateHttpClient::add(std::unique_ptr<HttpDownload> d)
{
    m_active.push_back(std::move(d));
    return m_active.back().get();
}

void UpdateHttpClient::release(HttpDownload *d)
{
    // A finished transfer may be the caller of this: let go of it later.
    for (auto it = m_active.begin(); it != m_active.end(); ++it) {
        if (it->get() == d) {
            // Ownership is taken out of the vector's element first, so that `erase` does not
            // delete the transfer.
            std::shared_ptr<HttpDownload> gone(it->release());
            m_active.erase(it);
            // The queued empty block holds the last reference, so the transfer, and with it the
            // callback now running, is destroyed only after that callback has returned. A shared
            // pointer is used because the block may have to be copied.
            Platform::dispatch_main([gone] {});
            return;
        }
    }
}

// Destroys the transfers at once, unlike `release`. Calling this from a `done` callback does not
// hit the transfer that is reporting, as it has already left `m_active`. Do not call it from
// `name` or `progress`, whose transfer is still in the list.
void UpdateHttpClient::cancelAll()
{
    for (auto &d : m_active)
        d->cancel();
    m_active.clear();
}

void UpdateHttpClient::post(const QUrl &url, const QByteArray &body, const std::map<QByteArray, QByteArray> &headers,
                            qint64 maxBytes, std::function<void(const Response &)> done)
{
    HttpRequest req;
    req.url = url;
    req.method = "POST";
    req.body = body;
    for (const auto &[name, value] : headers)
        req.headers.append({name, value});
    req.tls = m_tls;
    req.allowedSchemes = {QStringLiteral("https")};
    req.maxBytes = maxBytes;
    req.idleTimeoutMs = m_idleMs;
    auto *self = this;
    // The callback has to exist before the transfer it belongs to, so it gets a shared slot that
    // is filled in afterwards. The slot must be set before `start`, or `release` would look for a
    // null pointer.
    auto holder = std::make_shared<HttpDownload *>(nullptr);
    Platform::HttpCallbacks cb;
    cb.finished = [self, holder, done](const HttpResult &r) {
        Response out;
        out.status = r.status;
        out.contentType = headerValue(r.head, "Content-Type");
        // `require2xx` is not set for the POST, so a reply such as 404 arrives here with its body
        // and leaves the verdict on the status to the caller.
        if (r.ok() && r.status > 0) {
            out.transportOk = true;
            out.body = r.body;
        } else {
            out.error = describe(r);
            out.certificate = certificateRefused(r);
        }
        self->release(*holder);
        done(out);
    };
    *holder = add(std::make_unique<HttpDownload>(std::move(req), std::move(cb)));
    (*holder)->start();
}

void UpdateHttpClient::fetch(const QUrl &url, qint64 maxBytes,
                             std::function<void(bool, const QByteArray &, const Failure &)> done)
{
    HttpRequest req;
    req.url = url;
    req.tls = m_tls;
    req.allowedSchemes = {QStringLiteral("https")};
    req.maxBytes = maxBytes;
    req.idleTimeoutMs = m_idleMs;
    req.require2xx = true;
    auto *self = this;
    auto holder = std::make_shared<HttpDownload *>(nullptr);
    Platform::HttpCallbacks cb;
    cb.finished = [self, holder, done](const HttpResult &r) {
        self->release(*holder);
        if (!r.ok())
            return done(false, {}, failureOf(r));
        done(true, r.body, {});
    };
    *holder = add(std::make_unique<HttpDownload>(std::move(req), std::move(cb)));
    (*holder)->start();
}

void UpdateHttpClient::download(const QUrl &url, qint64 maxBytes, const QString &folder,
                                std::function<QString(const QString &)> name,
                                std::function<void(bool, const QString &, const Failure &)> done,
                                std::function<void(qint64, qint64)> progress)
{
    // Written under a name of our own, renamed to the chosen name at the end.
    const QString partial = folder + QStringLiteral("/.download.part");
    HttpRequest req;
    req.url = url;
    req.tls = m_tls;
    req.allowedSchemes = {QStringLiteral("https")};
    req.maxBytes = maxBytes;
    req.idleTimeoutMs = m_idleMs;
    req.require2xx = true;
    req.filePath = partial;
    auto *self = this;
    auto holder = std::make_shared<HttpDownload *>(nullptr);
    auto chosen = std::make_shared<QString>();
    Platform::HttpCallbacks cb;
    // Runs when the reply's head arrives and settles the final name, which the completion callback
    // reads through `chosen`. An empty string from `name` is a refusal and makes this return
    // false.
    cb.response = [url, name, chosen](const Platform::HttpResponseHead &head) {
        QString suggested = Platform::dispositionFileName(headerValue(head, "Content-Disposition"));
        if (suggested.isEmpty())
            suggested = url.fileName();
        *chosen = name(suggested);
        return !chosen->isEmpty();
    };
    // Set only for a non-empty function, because calling an empty `std::function` throws.
    if (progress)
        cb.progress = [progress](std::int64_t, std::int64_t received, std::int64_t expected) {
            progress(received, expected);
        };
    cb.finished = [self, holder, done, partial, folder, chosen](const HttpResult &r) {
        self->release(*holder);
        // Done before the rename, so the file already has owner-only access when it appears under
        // its final name.
        QFile::setPermissions(partial, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (!r.ok()) {
            QFile::remove(partial);
            return done(false, {}, failureOf(r));
        }
        const QString path = folder + '/' + *chosen;
        // `QFile::rename` does not replace an existing file, so the old one has to go first.
        QFile::remove(path); // the download overwrites an existing file
        if (!QFile::rename(partial, path))
            return done(false, {}, {QStringLiteral("cannot move the package to %1").arg(path)});
        done(true, path, {});
    };
    *holder = add(std::make_unique<HttpDownload>(std::move(req), std::move(cb)));
    (*holder)->start();
}
