/*
 * Runs an HTTP request on Qt's event loop, collects the body in memory or a file, and reports the
 * outcome through the finished callback. start() sends the request and arms the timers; the
 * reply's signals lead to onReadyRead() and onFinished(), which both go through checkHead() before
 * body bytes are accepted. Success and failure alike end in finish(), which tears the run down
 * before it calls out. stop() drops the token that the slots test, so cancelling or destroying the
 * object is silent: no finished callback follows.
 */
#include "Platform/HttpDownload.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace Platform {

namespace {

// "bytes 100-199/1000" -> (100, 199, 1000); total -1 for "*".
bool parseContentRange(const QByteArray &value, std::int64_t *first, std::int64_t *last, std::int64_t *total)
{
    static const QRegularExpression re(QStringLiteral(R"(^\s*bytes\s+(\d{1,18})-(\d{1,18})/(\d{1,18}|\*)\s*$)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(value));
    if (!m.hasMatch())
        return false;
    *first = m.captured(1).toLongLong();
    *last = m.captured(2).toLongLong();
    *total = m.captured(3) == QLatin1String("*") ? -1 : m.captured(3).toLongLong();
    return *last >= *first;
}

// QNetworkReply reports an HTTP error status (404, 500...) as an error of its
// own; with a status in hand those are replies, not transport failures.
bool isHttpLevelError(QNetworkReply::NetworkError e)
{
    // Leans on the order of Qt's enum: connection and proxy errors have lower values than
    // ContentAccessDenied, and server errors such as 500 have higher ones. ProtocolFailure lies
    // between and still counts as a transport failure.
    return e >= QNetworkReply::ContentAccessDenied && e != QNetworkReply::ProtocolFailure;
}

} // namespace

// The request and callbacks stay for the object's whole life, while the token, Qt objects and
// result belong to one run and are renewed by start().
class HttpDownload::Impl {
public:
    Impl(HttpRequest request, HttpCallbacks callbacks)
        : m_request(std::move(request)), m_callbacks(std::move(callbacks))
    {
    }
    ~Impl() { stop(); }

    void start();
    void stop();
    // Follows the reply alone, so after a refused URL this is false even while the queued finish()
    // is still to come.
    bool running() const { return m_reply != nullptr; }
    const HttpRequest &request() const { return m_request; }

private:
    void onReadyRead();
    void onFinished();
    // The reply's head is checked once, at the first body bytes or at the end.
    bool checkHead();
    void fail(HttpResult::Error error, QString text);
    void finish();
    void armIdle();

    HttpRequest m_request;
    HttpCallbacks m_callbacks;
    // Wraps every slot of one start(): a slot whose token is gone does nothing
    // (Qt objects are released with deleteLater, since we may be inside one
    // of their signals, so a queued signal can still arrive).
    template <typename F>
    auto guarded(F f)
    {
        // Held weakly, so that a waiting slot cannot keep the run alive. f captures this, which is
        // why the token must be tested before the call.
        std::weak_ptr<int> token = m_token;
        return [token, f](auto &&...) {
            if (token.lock())
                f();
        };
    }

    std::shared_ptr<int> m_token;
    QNetworkAccessManager *m_nam = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer *m_idle = nullptr, *m_deadline = nullptr;
    // Open only when the request names a file; otherwise the body gathers in m_result.
    QFile m_file;
    bool m_headChecked = false;
    HttpResult m_result;
};

namespace {
// Why the URL is refused, naming what was given; empty when it may be fetched.
QString refusedUrlReason(const QUrl &url, const QStringList &allowedSchemes)
{
    // Kept short for the log.
    auto shortened = [](QString text) { return text.size() > 200 ? text.left(200) + QStringLiteral("...") : text; };
    if (url.isEmpty())
        return QStringLiteral("no address was given");
    // An invalid URL prints as nothing; its error names the text given.
    if (!url.isValid())
        return QStringLiteral("not a valid address: ") + shortened(url.errorString());
    // The password is left out because this text ends up in the error message.
    const QString quoted = QLatin1Char('"') + shortened(url.toString(QUrl::RemovePassword)) + QLatin1Char('"');
    const QString schemes = allowedSchemes.join(QStringLiteral(", "));
    if (url.scheme().isEmpty())
        return quoted + QStringLiteral(" has no scheme (one of ") + schemes + QLatin1Char(')');
    if (!allowedSchemes.contains(url.scheme().toLower()))
        return quoted + QStringLiteral(": the scheme \"") + url.scheme() + QStringLiteral("\" is not one of ") +
               schemes;
    if (url.host().isEmpty())
        return quoted + QStringLiteral(" names no host");
    return {};
}
} // namespace

void HttpDownload::Impl::start()
{
    // A second start() drops a run in progress without calling its finished callback.
    stop();
    m_result = HttpResult{};
    m_headChecked = false;
    const QUrl &url = m_request.url;
    if (const QString refused = refusedUrlReason(url, m_request.allowedSchemes); !refused.isEmpty()) {
        m_result.error = HttpResult::Error::BadUrl;
        m_result.errorText = QStringLiteral("URL not allowed: ") + refused;
        // Reported on the next turn, like every other outcome.
        m_token = std::make_shared<int>(0);
        // A cancel() or new start() before that turn lets go of this token, and the report is
        // dropped.
        QTimer::singleShot(0, guarded([this] { finish(); }));
        return;
    }

    m_token = std::make_shared<int>(0);
    m_nam = new QNetworkAccessManager;
    // Redirects are followed, but not from https to http.
    m_nam->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkRequest req(url);
    req.setMaximumRedirectsAllowed(5);
    if (m_request.tls)
        req.setSslConfiguration(*m_request.tls);
    bool hasEncoding = false;
    for (const auto &[name, value] : m_request.headers) {
        req.setRawHeader(name, value);
        hasEncoding |= name.compare("Accept-Encoding", Qt::CaseInsensitive) == 0;
    }
    // Without this header Qt asks for compression and unpacks the body itself, and the bytes
    // received would no longer match Content-Length. A caller who sets the header gets the body as
    // sent.
    if (!hasEncoding)
        req.setRawHeader("Accept-Encoding", "identity");
    // Set after the caller's headers, so it replaces a Range given there. A rangeFrom of 500 sends
    // "bytes=500-", meaning from there to the end.
    if (m_request.rangeFrom)
        req.setRawHeader("Range", "bytes=" + QByteArray::number(qlonglong(*m_request.rangeFrom)) + "-");

    if (m_request.method == "GET")
        m_reply = m_nam->get(req);
    else if (m_request.method == "POST")
        m_reply = m_nam->post(req, m_request.body);
    else
        m_reply = m_nam->sendCustomRequest(req, m_request.method, m_request.body);

    QNetworkReply *reply = m_reply;
    QObject::connect(reply, &QNetworkReply::readyRead, guarded([this] { onReadyRead(); }));
    QObject::connect(reply, &QNetworkReply::finished, guarded([this] { onFinished(); }));
    // Upload progress and arriving headers count as activity too, so a long upload does not trip
    // the idle timeout while no body has come back.
    QObject::connect(reply, &QNetworkReply::uploadProgress, guarded([this] { armIdle(); }));
    QObject::connect(reply, &QNetworkReply::metaDataChanged, guarded([this] { armIdle(); }));

    if (m_request.idleTimeoutMs > 0) {
        m_idle = new QTimer;
        m_idle->setSingleShot(true);
        QObject::connect(m_idle, &QTimer::timeout, guarded([this] {
                             fail(HttpResult::Error::Timeout,
                                  QStringLiteral("no data for %1 ms").arg(m_request.idleTimeoutMs));
                         }));
        armIdle();
    }
    // Armed once and not restarted, so a reply that trickles in and keeps resetting the idle timer
    // still ends.
    if (m_request.totalTimeoutMs > 0) {
        m_deadline = new QTimer;
        m_deadline->setSingleShot(true);
        QObject::connect(m_deadline, &QTimer::timeout, guarded([this] {
                             fail(HttpResult::Error::Timeout,
                                  QStringLiteral("not done within %1 ms").arg(m_request.totalTimeoutMs));
                         }));
        m_deadline->start(m_request.totalTimeoutMs);
    }
}

void HttpDownload::Impl::armIdle()
{
    // Calling start() on a running QTimer begins its interval again. Without an idle timeout
    // m_idle is null and nothing happens.
    if (m_idle)
        m_idle->start(m_request.idleTimeoutMs);
}

// May be called twice or with nothing started. A file is closed but not removed, so the bytes
// written so far stay on disk.
void HttpDownload::Impl::stop()
{
    m_token.reset(); // no slot of ours runs after this
    for (QTimer **timer : {&m_idle, &m_deadline}) {
        if (*timer) {
            (*timer)->stop();
            (*timer)->deleteLater();
            *timer = nullptr;
        }
    }
    if (QNetworkReply *reply = m_reply) {
        // Cleared before abort(), which can emit finished at once; the slots must already see the
        // run as over.
        m_reply = nullptr;
        reply->abort();
        reply->deleteLater();
    }
    if (m_nam) {
        m_nam->deleteLater(); // after its reply (a child of it)
        m_nam = nullptr;
    }
    if (m_file.isOpen())
        m_file.close();
}

// False means fail() has already run the finished callback, which may have destroyed this object,
// so callers must return without touching a member.
bool HttpDownload::Impl::checkHead()
{
    if (m_headChecked)
        return true;
    m_headChecked = true;
    QNetworkReply *reply = m_reply;
    HttpResponseHead &head = m_result.head;
    head.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_result.status = head.status;
    for (const auto &pair : reply->rawHeaderPairs())
        head.headers.append({pair.first, pair.second});
    if (reply->hasRawHeader("Content-Length")) {
        bool ok = false;
        const qlonglong len = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
        // A malformed or negative length becomes -1, meaning unknown, and the length checks are
        // then passed over.
        head.contentLength = ok && len >= 0 ? len : -1;
    }
    head.totalLength = head.contentLength;
    if (head.status == 0)
        return true; // no reply head (transport failure): reported by onFinished

    const bool is2xx = head.status >= 200 && head.status < 300;
    if (m_request.rangeFrom) {
        const std::int64_t from = *m_request.rangeFrom;
        if (head.status == 206) {
            std::int64_t first = 0, last = 0, total = -1;
            // The range must start exactly where asked, or the bytes would not fit after those the
            // caller already has.
            if (!parseContentRange(reply->rawHeader("Content-Range"), &first, &last, &total) || first != from) {
                fail(HttpResult::Error::Range, QStringLiteral("206 with range \"%1\", asked from %2")
                                                   .arg(QString::fromLatin1(reply->rawHeader("Content-Range")))
                                                   .arg(from));
                return false;
            }
            head.rangeStart = first;
            head.totalLength = total;
            // For "bytes 100-199/1000" this gives 199 - 100 + 1 = 100, so a short body is still
            // noticed.
            if (head.contentLength < 0)
                head.contentLength = last - first + 1;
        } else if (head.status == 200) {
            // A server that ignores Range sends the whole resource with 200. Asked from 0 that is
            // the same data; from any later point it would repeat bytes.
            if (from != 0) {
                fail(HttpResult::Error::Range, QStringLiteral("200 (whole resource) to a request from %1").arg(from));
                return false;
            }
        } else {
            // A 204 ends here as a range error, a 404 or 416 as a status error.
            fail(is2xx ? HttpResult::Error::Range : HttpResult::Error::Status,
                 QStringLiteral("HTTP status %1").arg(head.status));
            return false;
        }
    } else if (m_request.require2xx && !is2xx) {
        fail(HttpResult::Error::Status, QStringLiteral("HTTP status %1").arg(head.status));
        return false;
    }
    // Stops early on the announced length; replies that announce none are caught by the running
    // total in onReadyRead().
    if (m_request.maxBytes > 0 && head.contentLength > m_request.maxBytes) {
        fail(HttpResult::Error::TooLarge,
             QStringLiteral("announced %1 bytes, cap %2").arg(head.contentLength).arg(m_request.maxBytes));
        return false;
    }
    // Opened only after the checks above, so a reply they refuse leaves an existing file as it
    // was. A reply without a body still creates its file, because onFinished() comes through here
    // too.
    if (!m_request.filePath.isEmpty()) {
        m_file.setFileName(m_request.filePath);
        const QIODevice::OpenMode mode =
            QIODevice::WriteOnly | (m_request.appendToFile ? QIODevice::Append : QIODevice::Truncate);
        if (!m_file.open(mode)) {
            fail(HttpResult::Error::File,
                 QStringLiteral("cannot open %1: %2").arg(m_request.filePath, m_file.errorString()));
            return false;
        }
    }
    if (m_callbacks.response && !m_callbacks.response(head)) {
        fail(HttpResult::Error::Rejected, QStringLiteral("reply refused by its reader"));
        return false;
    }
    return true;
}

void HttpDownload::Impl::onReadyRead()
{
    if (!m_reply)
        return;
    armIdle();
    if (!checkHead())
        return;
    const QByteArray chunk = m_reply->readAll();
    if (chunk.isEmpty())
        return;
    // Tested before the chunk is stored, so neither file nor memory grows past maxBytes. The total
    // covers this reply only, not what an appended file held before.
    const std::int64_t total = m_result.bytesReceived + chunk.size();
    if (m_request.maxBytes > 0 && total > m_request.maxBytes) {
        fail(HttpResult::Error::TooLarge, QStringLiteral("more than %1 bytes").arg(m_request.maxBytes));
        return;
    }
    if (m_file.isOpen()) {
        if (m_file.write(chunk) != chunk.size()) {
            fail(HttpResult::Error::File,
                 QStringLiteral("cannot write %1: %2").arg(m_request.filePath, m_file.errorString()));
            return;
        }
    } else {
        m_result.body.append(chunk);
    }
    m_result.bytesReceived = total;
    if (m_callbacks.progress) {
        // The callback may cancel or destroy us: nothing of ours is touched after it.
        m_callbacks.progress(chunk.size(), total, m_result.head.contentLength);
    }
}

void HttpDownload::Impl::onFinished()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    const QNetworkReply::NetworkError error = reply->error();
    if (reply->bytesAvailable() > 0) {
        // Body bytes may still be unread when finished arrives. Reading them can end the run or
        // destroy this object, so a local weak copy of the token tells whether members may still
        // be used.
        std::weak_ptr<int> token = m_token;
        onReadyRead();
        if (!token.lock())
            return; // failed, cancelled or destroyed on the way
    }
    if (!checkHead())
        return;
    // A 404 that checkHead() let through keeps its body and is no error here, while a connection
    // lost after a 200 is.
    if (error != QNetworkReply::NoError && !(m_result.status > 0 && isHttpLevelError(error))) {
        m_result.networkError = int(error);
        m_result.connectionRefused = error == QNetworkReply::ConnectionRefusedError;
        m_result.error = error == QNetworkReply::TimeoutError ? HttpResult::Error::Timeout : HttpResult::Error::Network;
        m_result.errorText = reply->errorString();
    } else if (m_result.head.contentLength >= 0 && m_result.bytesReceived != m_result.head.contentLength) {
        // The transfer ended without an error but at the wrong length, such as 600 of 1000 bytes.
        m_result.error = HttpResult::Error::ShortBody;
        m_result.errorText =
            QStringLiteral("%1 of %2 bytes").arg(m_result.bytesReceived).arg(m_result.head.contentLength);
    }
    // Data may still sit in QFile's buffer, so a full disk can show up only at this flush. An
    // error found earlier is kept.
    if (m_file.isOpen() && !m_file.flush() && m_result.ok()) {
        m_result.error = HttpResult::Error::File;
        m_result.errorText = m_file.errorString();
    }
    finish();
}

// The first outcome wins: finish() drops the token through stop(), so a later call in the same run
// returns at once.
void HttpDownload::Impl::fail(HttpResult::Error error, QString text)
{
    if (!m_token)
        return;
    m_result.error = error;
    m_result.errorText = std::move(text);
    finish();
}

void HttpDownload::Impl::finish()
{
    // Taken into a local first, since the callback may call start(), which resets m_result, or
    // destroy the object.
    HttpResult result = std::move(m_result);
    m_result = HttpResult{};
    stop();
    // Last: the callback may destroy this object.
    if (m_callbacks.finished) {
        // A copy, so the function being run outlives this object if the callback destroys it.
        auto finished = m_callbacks.finished;
        finished(result);
    }
}

HttpDownload::HttpDownload(HttpRequest request, HttpCallbacks callbacks)
    : m_impl(std::make_unique<Impl>(std::move(request), std::move(callbacks)))
{
}

// Defined here because unique_ptr needs the complete Impl to delete it; Impl's destructor then
// stops a run in progress.
HttpDownload::~HttpDownload() = default;

void HttpDownload::start() { m_impl->start(); }
void HttpDownload::cancel() { m_impl->stop(); }
bool HttpDownload::isRunning() const { return m_impl->running(); }
const HttpRequest &HttpDownload::request() const { return m_impl->request(); }

// Encodes names and values as UTF-8 with percent escapes: the field "a b" with value "1&2" becomes
// a%20b=1%262. A space turns into %20, not a plus sign.
QByteArray HttpDownload::formEncode(const QList<std::pair<QString, QString>> &fields)
{
    QByteArray out;
    for (const auto &[name, value] : fields) {
        // Each pair adds at least an equals sign, so out is empty only before the first one, even
        // when names are empty.
        if (!out.isEmpty())
            out += '&';
        out += name.toUtf8().toPercentEncoding() + '=' + value.toUtf8().toPercentEncoding();
    }
    return out;
}

} // namespace Platform
