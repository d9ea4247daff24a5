/*
 * Fetches one HTTP reply at a time over a Qt socket, writing the request and reading the reply
 * itself. start() leads to connectTo() and sendRequest(); from there the socket's signals drive
 * onReadable(), which passes the head to takeHead() and body bytes to takeBody(), and a redirect
 * goes back to connectTo(). An end that is reported goes through finish(), which tears everything
 * down with stop() before it calls the finished callback. Callbacks may cancel, restart or destroy
 * the object, so a token made by start() tells code still on the stack whether its own transfer is
 * alive.
 */
#include "Platform/HttpDownload.h"

#include "Platform/HttpReplyHead.h"

#include <QFile>
#include <QNetworkReply>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <type_traits>

namespace Platform {

// Holds the whole transfer; HttpDownload only forwards to it. succeed(), fail() and finish() may
// run a callback that destroys this object, so a caller must return right after them without
// touching a member.
class HttpDownload::Impl {
public:
    Impl(HttpRequest request, HttpCallbacks callbacks)
        : m_request(std::move(request)), m_callbacks(std::move(callbacks))
    {
    }
    ~Impl() { stop(); }

    void start();
    void stop();
    // False after a refused URL even though the finished callback is still to come.
    bool running() const { return m_token != nullptr && !m_reportPending; }
    const HttpRequest &request() const { return m_request; }
    // Bytes received but not yet handed on: those in the socket plus those kept while the head is
    // incomplete.
    std::int64_t buffered() const { return (m_socket ? m_socket->bytesAvailable() : 0) + m_pending.size(); }

private:
    enum class Phase { Head, Body };
    void connectTo(const QUrl &url);
    void dropSocket();
    void sendRequest();
    void onReadable();
    void onClosed();
    void onSocketError(QAbstractSocket::SocketError error);
    // Takes a complete head; false when the transfer ended (failed, redirected).
    bool takeHead(const HttpWire::ReplyHead &head);
    // Hands body bytes on; false when the transfer ended.
    bool takeBody(const char *data, qsizetype size);
    bool bodyComplete() const;
    void succeed();
    void fail(HttpResult::Error error, QString text);
    void finish();
    void armIdle();

    // Never changed by a transfer, so start() can be called again; what a redirect alters is kept
    // in m_url, m_method and m_body.
    HttpRequest m_request;
    HttpCallbacks m_callbacks;
    // Wraps every slot of one start(): a slot whose token is gone does nothing
    // (sockets and timers are released with deleteLater, since we may be
    // inside one of their signals, so a queued signal can still arrive).
    template <typename F>
    auto guarded(F f)
    {
        std::weak_ptr<int> token = m_token;
        // The body compiles for any argument list: Qt tries the functor with
        // fewer of a signal's arguments when it works out how many it takes.
        return [token, f](auto &&...args) -> void {
            // The locked pointer is released before f runs. If it were held, the token would
            // outlive a stop() made inside f, and the checks in onReadable() and the callbacks'
            // callers would take a dead transfer for a live one.
            if (!token.lock())
                return;
            // bytesWritten brings a count that the armIdle() slot does not take, so that call
            // lands in the second branch; errorOccurred's slot takes its argument and uses the
            // first.
            if constexpr (std::is_invocable_v<const F &, decltype(args)...>)
                f(std::forward<decltype(args)>(args)...);
            else if constexpr (std::is_invocable_v<const F &>)
                f();
        };
    }

    // The only owner of the token. Its lifetime is the signal; the int's value is never read.
    std::shared_ptr<int> m_token;
    bool m_reportPending = false; // a refused URL, reported on the next turn
    // Owned without a parent, and released only by dropSocket().
    QAbstractSocket *m_socket = nullptr;
    QTimer *m_idle = nullptr, *m_deadline = nullptr;
    QUrl m_url;                  // of the current hop
    QByteArray m_method, m_body; // of the current hop (a 303 turns a POST into a GET)
    int m_redirects = 0;
    Phase m_phase = Phase::Head;
    QByteArray m_pending; // head bytes so far, then body bytes not yet handed on
    // A contentLength below 0 means that the length is not known.
    HttpWire::BodyPlan m_plan;
    HttpWire::ChunkedDecoder m_chunks;
    // Open only when the request has a filePath; otherwise the body collects in m_result.body.
    QFile m_file;
    HttpResult m_result;
};

namespace {
// Why the URL is refused, naming what was given; empty when it may be fetched.
QString refusedUrlReason(const QUrl &url, const QStringList &allowedSchemes)
{
    // Kept short for the log.
    auto shortened = [](QString text) { return text.size() > 200 ? text.left(200) + QStringLiteral("...") : text; };
    // The checks build on each other: the text is printed only once the URL is known to be valid,
    // and the scheme is looked up only once there is one.
    if (url.isEmpty())
        return QStringLiteral("no address was given");
    // An invalid URL prints as nothing; its error names the text given.
    if (!url.isValid())
        return QStringLiteral("not a valid address: ") + shortened(url.errorString());
    const QString quoted = QLatin1Char('"') + shortened(url.toString(QUrl::RemovePassword)) + QLatin1Char('"');
    const QString schemes = allowedSchemes.join(QStringLiteral(", "));
    if (url.scheme().isEmpty())
        return quoted + QStringLiteral(" has no scheme (one of ") + schemes + QLatin1Char(')');
    // The URL's scheme is lowered but the list is not, so allowedSchemes has to hold lower-case
    // names.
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
    // A transfer still running is dropped without a finished callback.
    stop();
    m_result = HttpResult{};
    // Must exist before the first guarded(): a slot built on an empty token would never run.
    m_token = std::make_shared<int>(0);
    const QUrl &url = m_request.url;
    if (const QString refused = refusedUrlReason(url, m_request.allowedSchemes); !refused.isEmpty()) {
        m_result.error = HttpResult::Error::BadUrl;
        m_result.errorText = QStringLiteral("URL not allowed: ") + refused;
        // Reported on the next turn, like every other outcome.
        m_reportPending = true;
        // The caller thus gets start() back before finished runs. A cancel() in between resets the
        // token, and nothing is reported.
        QTimer::singleShot(0, guarded([this] { finish(); }));
        return;
    }
    m_method = m_request.method;
    m_body = m_request.body;
    m_redirects = 0;

    // A time-out of 0 or less means none. The timer is only created here; armIdle() starts it for
    // each hop. Connecting and the TLS handshake count as waiting for the head, as m_phase is
    // still Head then.
    if (m_request.idleTimeoutMs > 0) {
        m_idle = new QTimer;
        m_idle->setSingleShot(true);
        QObject::connect(m_idle, &QTimer::timeout, guarded([this] {
                             fail(HttpResult::Error::Timeout,
                                  m_phase == Phase::Head
                                      ? QStringLiteral("no reply head within %1 ms").arg(m_request.idleTimeoutMs)
                                      : QStringLiteral("no data for %1 ms").arg(m_request.idleTimeoutMs));
                         }));
    }
    if (m_request.totalTimeoutMs > 0) {
        m_deadline = new QTimer;
        m_deadline->setSingleShot(true);
        QObject::connect(m_deadline, &QTimer::timeout, guarded([this] {
                             fail(HttpResult::Error::Timeout,
                                  QStringLiteral("not done within %1 ms").arg(m_request.totalTimeoutMs));
                         }));
        // Started once and left alone by connectTo(), so the limit spans all redirects together.
        m_deadline->start(m_request.totalTimeoutMs);
    }
    connectTo(url);
}

void HttpDownload::Impl::connectTo(const QUrl &url)
{
    // State of the previous hop is cleared here, while the redirect count, method, body and timers
    // carry over. The old socket may be the one whose readyRead we are in, which is why it is not
    // deleted directly.
    dropSocket();
    m_url = url;
    m_phase = Phase::Head;
    m_pending.clear();
    m_chunks = HttpWire::ChunkedDecoder{};
    m_plan = HttpWire::BodyPlan{};
    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QSslSocket *ssl = nullptr;
    if (tls) {
        ssl = new QSslSocket;
        QSslConfiguration config = m_request.tls ? *m_request.tls : QSslConfiguration::defaultConfiguration();
        // sendRequest() writes HTTP/1.1 text, so no other protocol may be negotiated; this
        // replaces the list in a configuration given by the request.
        config.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
        ssl->setSslConfiguration(config);
        m_socket = ssl;
    } else {
        m_socket = new QTcpSocket;
    }
    // The read-ahead bound: past it the socket leaves bytes in the kernel.
    m_socket->setReadBufferSize(kReadAheadBytes);
    QObject::connect(m_socket, &QAbstractSocket::readyRead, guarded([this] { onReadable(); }));
    QObject::connect(m_socket, &QAbstractSocket::disconnected, guarded([this] { onClosed(); }));
    QObject::connect(m_socket, &QAbstractSocket::errorOccurred,
                     guarded([this](QAbstractSocket::SocketError e) { onSocketError(e); }));
    // A long upload counts as activity, so a slow but moving request body does not run into the
    // idle time-out.
    QObject::connect(m_socket, &QIODevice::bytesWritten, guarded([this] { armIdle(); }));
    armIdle();
    const quint16 port = quint16(url.port(tls ? 443 : 80));
    // For TLS the request waits for encrypted, since connected already fires before the handshake.
    if (ssl) {
        // Certificate and host name errors are never ignored: the handshake fails.
        QObject::connect(ssl, &QSslSocket::encrypted, guarded([this] { sendRequest(); }));
        ssl->connectToHostEncrypted(url.host(), port);
    } else {
        QObject::connect(m_socket, &QAbstractSocket::connected, guarded([this] { sendRequest(); }));
        m_socket->connectToHost(url.host(), port);
    }
}

void HttpDownload::Impl::dropSocket()
{
    // m_socket is cleared and the signals are cut before abort(), which would otherwise report the
    // disconnect back to onClosed().
    if (QAbstractSocket *socket = std::exchange(m_socket, nullptr)) {
        socket->disconnect();
        socket->abort(); // closes the connection now
        socket->deleteLater();
    }
}

void HttpDownload::Impl::armIdle()
{
    // Bytes of the head do not re-arm it: the head comes whole within one period.
    if (m_idle)
        m_idle->start(m_request.idleTimeoutMs);
}

void HttpDownload::Impl::sendRequest()
{
    armIdle();
    QByteArray host = m_url.host(QUrl::FullyEncoded).toUtf8();
    // QUrl gives an IPv6 address without brackets, and the Host field needs them to tell its
    // colons from the one before the port.
    if (host.contains(':'))
        host = '[' + host + ']';
    // port() is -1 when the URL names none, and the default port is then left out.
    if (m_url.port() >= 0)
        host += ':' + QByteArray::number(m_url.port());
    QByteArray target = m_url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toUtf8();
    // Field values of ours never carry line breaks into the request.
    auto field = [](QByteArray v) {
        v.replace('\r', ' ').replace('\n', ' ');
        return v;
    };
    QByteArray out = m_method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    bool hasEncoding = false;
    for (const auto &[name, value] : m_request.headers) {
        out += field(name) + ": " + field(value) + "\r\n";
        hasEncoding |= name.compare("Accept-Encoding", Qt::CaseInsensitive) == 0;
    }
    // Nothing here decompresses a body, so the peer is asked for plain bytes unless the caller
    // chose an encoding.
    if (!hasEncoding)
        out += "Accept-Encoding: identity\r\n";
    if (m_request.rangeFrom)
        out += "Range: bytes=" + QByteArray::number(qlonglong(*m_request.rangeFrom)) + "-\r\n";
    // An empty POST still announces a length of 0; a GET without a body announces none, also after
    // a redirect turned a POST into one.
    if (m_method != "GET" || !m_body.isEmpty())
        out += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
    // One connection serves one request, which also lets a reply without a length end with the
    // close.
    out += "Connection: close\r\n\r\n";
    out += m_body;
    m_socket->write(out);
}

void HttpDownload::Impl::onReadable()
{
    // A local copy, not m_token: after a restart from inside a callback m_token is set again, but
    // this one stays expired and the old loop ends.
    std::weak_ptr<int> token = m_token;
    bool reparse = false; // an interim head left the next one in hand
    while (token.lock() && m_socket) {
        if (m_phase == Phase::Head) {
            if (!std::exchange(reparse, false)) {
                // Never more than the head bound in hand.
                const qint64 room = HttpWire::kMaxHeadBytes - m_pending.size();
                const QByteArray more = m_socket->read(std::max<qint64>(room, 1));
                if (more.isEmpty())
                    return;
                m_pending += more;
                // A head ends with a line break, so a piece without one cannot complete it. At the
                // bound it is parsed all the same, so that parseHead() can report the excess.
                if (!more.contains('\n') && m_pending.size() < HttpWire::kMaxHeadBytes)
                    continue; // no line ended: nothing new to parse
            }
            HttpWire::ReplyHead head;
            qsizetype used = 0;
            QString error;
            const HttpWire::HeadState state = HttpWire::parseHead(m_pending, &head, &used, &error);
            if (state == HttpWire::HeadState::NeedMore)
                continue;
            if (state == HttpWire::HeadState::TooLong)
                return fail(HttpResult::Error::TooLarge, error);
            if (state == HttpWire::HeadState::Bad)
                return fail(HttpResult::Error::Network, error);
            // Only the parsed head is removed; after an interim reply the rest may already be the
            // next head, which is parsed before the socket is read again.
            m_pending.remove(0, used);
            if (head.status < 200) {
                reparse = true; // an interim reply (100 Continue): the real head follows
                continue;
            }
            if (!takeHead(head))
                return;
            m_phase = Phase::Body;
            // These body bytes came in the same read as the head. m_pending is emptied first, so
            // buffered() does not count them while the callbacks run.
            const QByteArray rest = std::exchange(m_pending, {});
            if (!rest.isEmpty() && !takeBody(rest.constData(), rest.size()))
                return;
            // Asked even without body bytes: a reply with length 0 is complete here and need not
            // wait for the close.
            if (bodyComplete())
                return succeed();
            continue;
        }
        // Body: at most the read-ahead bound at a time, handed on before the next.
        const QByteArray chunk = m_socket->read(kReadAheadBytes);
        if (chunk.isEmpty())
            return;
        armIdle();
        if (!takeBody(chunk.constData(), chunk.size()))
            return;
        if (bodyComplete())
            return succeed();
    }
}

bool HttpDownload::Impl::takeHead(const HttpWire::ReplyHead &head)
{
    const int status = head.status;
    // Redirects, as long as they stay on allowed and no less safe schemes.
    if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) && head.has("Location")) {
        // Location may be relative; it is resolved against the current hop, not the first URL.
        const QUrl next = m_url.resolved(QUrl::fromEncoded(head.value("Location")));
        const bool downgrade = m_url.scheme() == QLatin1String("https") && next.scheme() != QLatin1String("https");
        // The count is raised before the comparison, so exactly kMaxRedirects hops are followed
        // and the next one fails.
        if (++m_redirects > kMaxRedirects || !next.isValid() || next.host().isEmpty() || downgrade ||
            !m_request.allowedSchemes.contains(next.scheme().toLower())) {
            fail(HttpResult::Error::Network, QStringLiteral("redirect to %1 not followed").arg(next.toDisplayString()));
            return false;
        }
        // 307 and 308 keep method and body, and so do 301 and 302 for anything but POST.
        if (status == 303 || ((status == 301 || status == 302) && m_method == "POST")) {
            m_method = "GET";
            m_body.clear();
        }
        // False although nothing failed: the caller must leave its loop, as m_socket is now the
        // next hop's.
        connectTo(next);
        return false;
    }

    HttpResponseHead &out = m_result.head;
    out = HttpResponseHead{};
    out.status = status;
    m_result.status = status;
    for (const auto &pair : head.headers)
        out.headers.append(pair);
    // The verdict comes before the file is opened, so a refused reply, such as an error status,
    // does not truncate an existing file.
    m_plan = HttpWire::planBody(head, m_request.rangeFrom, m_request.require2xx, m_request.maxBytes);
    out.contentLength = m_plan.contentLength;
    out.rangeStart = m_plan.rangeStart;
    out.totalLength = m_plan.totalLength;
    switch (m_plan.verdict) {
    case HttpWire::BodyPlan::Verdict::Ok: break;
    case HttpWire::BodyPlan::Verdict::Status: fail(HttpResult::Error::Status, m_plan.error); return false;
    case HttpWire::BodyPlan::Verdict::Range: fail(HttpResult::Error::Range, m_plan.error); return false;
    case HttpWire::BodyPlan::Verdict::TooLarge: fail(HttpResult::Error::TooLarge, m_plan.error); return false;
    case HttpWire::BodyPlan::Verdict::Framing: fail(HttpResult::Error::Network, m_plan.error); return false;
    }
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
    if (m_callbacks.response) {
        std::weak_ptr<int> token = m_token;
        const auto response = m_callbacks.response; // it may destroy us, and itself with us
        // out lives in m_result, so after this call nothing of ours may be read until the token
        // has been checked.
        const bool accepted = response(out);
        if (!token.lock())
            return false; // cancelled or destroyed by its reader
        if (!accepted) {
            fail(HttpResult::Error::Rejected, QStringLiteral("reply refused by its reader"));
            return false;
        }
    }
    return true;
}

bool HttpDownload::Impl::takeBody(const char *data, qsizetype size)
{
    QByteArray decoded;
    if (m_plan.chunked) {
        // One read can hold several chunks, or just part of a chunk's framing; in the latter case
        // decoded stays empty and no progress is reported.
        m_chunks.feed(data, size, &decoded);
        if (m_chunks.state() == HttpWire::ChunkedDecoder::State::Bad) {
            fail(HttpResult::Error::Network, QStringLiteral("malformed chunked body"));
            return false;
        }
    } else {
        // A body with a length ends there; what a peer sends beyond it is not read.
        if (m_plan.contentLength >= 0)
            size = qsizetype(std::min<std::int64_t>(size, m_plan.contentLength - m_result.bytesReceived));
        decoded = QByteArray(data, size);
    }
    if (decoded.isEmpty())
        return true;
    // Counts decoded bytes of this reply only: neither chunk framing nor what an appended file
    // held before.
    const std::int64_t total = m_result.bytesReceived + decoded.size();
    if (m_plan.contentLength >= 0 && total > m_plan.contentLength) {
        fail(HttpResult::Error::TooLarge, QStringLiteral("more than the announced %1 bytes").arg(m_plan.contentLength));
        return false;
    }
    // A piece that crosses the limit is dropped whole before it is stored: at a limit of 100 with
    // 90 received, 20 more fail and 90 stay. A limit of 0 or less means none.
    if (m_request.maxBytes > 0 && total > m_request.maxBytes) {
        fail(HttpResult::Error::TooLarge, QStringLiteral("more than %1 bytes").arg(m_request.maxBytes));
        return false;
    }
    if (m_file.isOpen()) {
        if (m_file.write(decoded) != decoded.size()) {
            fail(HttpResult::Error::File,
                 QStringLiteral("cannot write %1: %2").arg(m_request.filePath, m_file.errorString()));
            return false;
        }
    } else {
        m_result.body.append(decoded);
    }
    // Raised only after the bytes are stored, so a failed write is not counted.
    m_result.bytesReceived = total;
    if (m_callbacks.progress) {
        std::weak_ptr<int> token = m_token;
        const auto progress = m_callbacks.progress; // it may destroy us, and itself with us
        progress(decoded.size(), total, m_plan.contentLength);
        if (!token.lock())
            return false; // the callback cancelled or destroyed us
    }
    return true;
}

bool HttpDownload::Impl::bodyComplete() const
{
    // The last chunk decides for a chunked body, whatever length is known. A body with neither
    // chunks nor a length is never complete here; onClosed() ends it.
    if (m_plan.chunked)
        return m_chunks.state() == HttpWire::ChunkedDecoder::State::Done;
    return m_plan.contentLength >= 0 && m_result.bytesReceived >= m_plan.contentLength;
}

void HttpDownload::Impl::onClosed()
{
    // What the socket still holds came before the close.
    if (m_socket && m_socket->bytesAvailable() > 0) {
        std::weak_ptr<int> token = m_token;
        onReadable();
        if (!token.lock() || !m_socket)
            return;
    }
    if (m_phase == Phase::Head) {
        HttpResult::Error error = HttpResult::Error::Network;
        // Set before fail(), which moves m_result out to the callback.
        m_result.networkError = QNetworkReply::RemoteHostClosedError;
        return fail(error, QStringLiteral("connection closed before the reply's head"));
    }
    if (bodyComplete())
        return succeed();
    if (m_plan.chunked || m_plan.contentLength >= 0) {
        m_result.networkError = QNetworkReply::RemoteHostClosedError;
        // A known length gives ShortBody, for example 40 of 100 bytes; a chunked body without one
        // can only be reported as a network error.
        return fail(m_plan.contentLength >= 0 ? HttpResult::Error::ShortBody : HttpResult::Error::Network,
                    m_plan.contentLength >= 0
                        ? QStringLiteral("%1 of %2 bytes").arg(m_result.bytesReceived).arg(m_plan.contentLength)
                        : QStringLiteral("connection closed inside a chunked body"));
    }
    succeed(); // a body that ends with the connection
}

void HttpDownload::Impl::onSocketError(QAbstractSocket::SocketError error)
{
    // The peer's close is an ordinary end for some replies, so onClosed() decides whether it is a
    // failure.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return onClosed();
    // Read now, because fail() drops the socket and its error text with it.
    const QString text = m_socket ? m_socket->errorString() : QString();
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        m_result.networkError = QNetworkReply::ConnectionRefusedError;
        m_result.connectionRefused = true;
        break;
    case QAbstractSocket::HostNotFoundError: m_result.networkError = QNetworkReply::HostNotFoundError; break;
    case QAbstractSocket::SocketTimeoutError: m_result.networkError = QNetworkReply::TimeoutError; break;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        m_result.networkError = QNetworkReply::SslHandshakeFailedError;
        break;
    default: m_result.networkError = QNetworkReply::UnknownNetworkError; break;
    }
    fail(HttpResult::Error::Network, text);
}

void HttpDownload::Impl::succeed()
{
    // Writes are buffered, so a full disk may show only here; stop() closes the file without
    // looking at errors.
    if (m_file.isOpen() && !m_file.flush())
        return fail(HttpResult::Error::File, m_file.errorString());
    finish();
}

void HttpDownload::Impl::stop()
{
    // Comes first, so that nothing triggered by the teardown acts on it. Calling stop() again is
    // harmless; it never calls finished, and a partly written file stays on disk.
    m_token.reset(); // no slot of ours runs after this
    m_reportPending = false;
    for (QTimer **timer : {&m_idle, &m_deadline}) {
        if (*timer) {
            (*timer)->stop();
            (*timer)->deleteLater();
            *timer = nullptr;
        }
    }
    dropSocket();
    m_pending.clear();
    if (m_file.isOpen())
        m_file.close();
}

void HttpDownload::Impl::fail(HttpResult::Error error, QString text)
{
    // Without a token the transfer has already ended, and a second report is suppressed.
    if (!m_token)
        return;
    m_result.error = error;
    m_result.errorText = std::move(text);
    finish();
}

void HttpDownload::Impl::finish()
{
    // The result is taken out and everything is stopped before the callback, so the callback finds
    // an idle object and may call start() on it.
    HttpResult result = std::move(m_result);
    m_result = HttpResult{};
    stop();
    // Last: the callback may destroy this object.
    if (m_callbacks.finished) {
        // A copy, since destroying this object would otherwise destroy the function while it runs.
        auto finished = m_callbacks.finished;
        finished(result);
    }
}

HttpDownload::HttpDownload(HttpRequest request, HttpCallbacks callbacks)
    : m_impl(std::make_unique<Impl>(std::move(request), std::move(callbacks)))
{
}

HttpDownload::~HttpDownload() = default;

void HttpDownload::start() { m_impl->start(); }
// Ends the transfer without calling finished.
void HttpDownload::cancel() { m_impl->stop(); }
bool HttpDownload::isRunning() const { return m_impl->running(); }
std::int64_t HttpDownload::bufferedBytes() const { return m_impl->buffered(); }
const HttpRequest &HttpDownload::request() const { return m_impl->request(); }

QByteArray HttpDownload::formEncode(const QList<std::pair<QString, QString>> &fields)
{
    QByteArray out;
    for (const auto &[name, value] : fields) {
        // Even an empty field adds "=", so this test holds from the second field on.
        if (!out.isEmpty())
            out += '&';
        // Separators inside a value are encoded too: ("a b", "1&2") gives a%20b=1%262, with a
        // space as %20 and not "+".
        out += name.toUtf8().toPercentEncoding() + '=' + value.toUtf8().toPercentEncoding();
    }
    return out;
}

} // namespace Platform
