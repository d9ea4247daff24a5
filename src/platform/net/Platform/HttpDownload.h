#pragma once
// One HTTP transfer (GET or POST), to memory or to a file, with the rules
// every caller of ours wants in one place: allowed URL schemes, an optional
// 2xx check, a size cap, an idle time-out and an overall deadline, progress,
// cancellation and resuming with a Range header (where only a 200 from offset
// 0 or a 206 that starts at the asked offset counts).
//
// The client is our own HTTP/1.1 over a Qt socket (QTcpSocket, QSslSocket for
// https) on the caller's thread, so every byte is bounded before anything
// holds it: the reply's head (HttpWire::kMaxHeadBytes, 100 lines, and it must
// arrive whole within one idle period), the body (its announced length and the
// cap) and what is read ahead of the writer (kReadAheadBytes: the socket
// stops reading from the kernel until the file has taken what it holds, so a
// peer faster than the disk waits in TCP flow control, not in our memory).
// Stopping closes the connection at once; no thread of ours goes on reading.
//
// Thread rule: made, started, cancelled and destroyed on one thread that runs
// a Qt event loop (the main thread in the application); every callback runs on
// that thread. After cancel() or destruction no callback runs any more, and a
// callback may destroy the HttpDownload that called it.

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace Platform {

struct HttpRequest {
    QUrl url;
    QByteArray method = "GET"; // "GET" or "POST"
    QByteArray body;           // sent as is with a POST (see formEncode)
    // Extra request headers ("Content-Type", "User-Agent"...). Unless one of
    // them is "Accept-Encoding", the body is asked for as is ("identity"), so
    // the bytes written are the bytes the server holds.
    QList<std::pair<QByteArray, QByteArray>> headers;
    // TLS settings of an https request (for example extra trust anchors);
    // nothing = Qt's defaults. Certificate errors are never ignored.
    std::optional<QSslConfiguration> tls;
    // Lower-case schemes that may be fetched; anything else fails at once.
    QStringList allowedSchemes{QStringLiteral("http"), QStringLiteral("https")};
    // Sends "Range: bytes=<from>-". The reply must then be a 200 with from
    // equal to 0 or a 206 whose Content-Range starts at from; anything else
    // fails with Error::Range (or Error::Status for a non-2xx reply).
    std::optional<std::int64_t> rangeFrom;
    // Empty: the body is kept in HttpResult::body. Else the body is written to
    // this file as it arrives; the file is opened only once the reply's status
    // has been accepted (truncated, or appended to when appendToFile).
    QString filePath;
    bool appendToFile = false;
    // Body bytes allowed (0: no cap); a larger announced length or a body that
    // grows past it ends the transfer with Error::TooLarge, as does a body
    // that grows past its own announced length.
    std::int64_t maxBytes = 0;
    // No byte for this long ends the transfer with Error::Timeout (0: none).
    // The reply's head must be complete within one such period after the
    // request went out (bytes of an unfinished head do not count).
    int idleTimeoutMs = 30000;
    // The whole transfer must end within this (0: no deadline).
    int totalTimeoutMs = 0;
    // Only a 2xx reply counts; any other ends with Error::Status.
    bool require2xx = false;
};

// What the reply's head said, as soon as it is known.
struct HttpResponseHead {
    int status = 0;
    std::int64_t contentLength = -1; // of this reply's body; -1 unknown
    std::int64_t rangeStart = -1;    // a 206's first byte; -1 none
    std::int64_t totalLength = -1;   // the whole resource (a 206's "/total", else contentLength)
    QList<std::pair<QByteArray, QByteArray>> headers;
};

struct HttpResult {
    enum class Error { None, BadUrl, Network, Timeout, TooLarge, Status, Range, ShortBody, File, Rejected };
    Error error = Error::None;
    int status = 0;       // HTTP status, 0 when no reply head came
    int networkError = 0; // QNetworkReply::NetworkError of a transport failure
    bool connectionRefused = false;
    QString errorText;              // for logs
    QByteArray body;                // memory mode only
    std::int64_t bytesReceived = 0; // body bytes of this transfer
    HttpResponseHead head;
    bool ok() const { return error == Error::None; }
};

struct HttpCallbacks {
    // The head arrived and passed the status and range checks. Returning false
    // ends the transfer with Error::Rejected. Optional.
    std::function<bool(const HttpResponseHead &)> response;
    // Body bytes arrived: this chunk, all so far, and the expected body length
    // of this reply (-1 unknown). Optional.
    std::function<void(std::int64_t chunk, std::int64_t received, std::int64_t expected)> progress;
    // Exactly once per start(), unless cancelled first.
    std::function<void(const HttpResult &)> finished;
};

class HttpDownload {
public:
    // Bytes read from the connection ahead of what was written or kept.
    static constexpr std::int64_t kReadAheadBytes = 256 * 1024;
    // Redirects followed (never from https to http).
    static constexpr int kMaxRedirects = 5;

    HttpDownload(HttpRequest request, HttpCallbacks callbacks);
    ~HttpDownload(); // cancels a running transfer (no callback)
    HttpDownload(const HttpDownload &) = delete;
    HttpDownload &operator=(const HttpDownload &) = delete;

    // Starts the transfer; a finished or cancelled download may be started again.
    void start();
    // Stops the transfer; no callback runs afterwards. A file being written is
    // closed as it is.
    void cancel();
    bool isRunning() const;
    const HttpRequest &request() const;
    // Bytes received and not yet handed on (tests: the read-ahead bound).
    std::int64_t bufferedBytes() const;

    // "a=1&b=x%20y": an application/x-www-form-urlencoded body (RFC 3986
    // unreserved characters kept, everything else percent-encoded as UTF-8).
    static QByteArray formEncode(const QList<std::pair<QString, QString>> &fields);

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace Platform
