#pragma once
// The pure half of our HTTP client: reading a reply's head with bounds,
// deciding what its length and range headers allow, and undoing chunked
// framing. No sockets and no Qt event loop here, so each piece can be fed any
// bytes (the fuzz targets do).
//
// Thread rule: none (plain values and functions).

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace Platform::HttpWire {

// A head is the status line and the header lines up to the empty line.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr int kMaxHeaderLines = 100;

struct ReplyHead {
    int status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers; // names as sent, values trimmed
    // The first value of a header (names compared without case); empty when absent.
    QByteArray value(const QByteArray &name) const;
    bool has(const QByteArray &name) const;
};

enum class HeadState { NeedMore, Done, Bad, TooLong };

// Reads a head from the start of bytes. Done: *head is filled and *used is its
// length with the empty line; the rest of bytes is body. Bad: not HTTP/1.x or
// a malformed line. TooLong: more than kMaxHeaderLines lines, or no end within
// kMaxHeadBytes (bytes that long without an end are TooLong, never NeedMore).
HeadState parseHead(const QByteArray &bytes, ReplyHead *head, qsizetype *used, QString *error);

// "bytes 100-199/1000" -> first 100, last 199, total 1000 (-1 for "*").
struct ContentRange {
    std::int64_t first = 0, last = 0, total = -1;
};
std::optional<ContentRange> parseContentRange(const QByteArray &value);

// What the head's status, length and range headers allow for the body.
struct BodyPlan {
    enum class Verdict { Ok, Status, Range, TooLarge, Framing };
    Verdict verdict = Verdict::Ok;
    bool chunked = false;            // the body comes in chunks
    std::int64_t contentLength = -1; // body bytes expected; -1 unknown (chunked or up to the close)
    std::int64_t rangeStart = -1;    // a 206's first byte
    std::int64_t totalLength = -1;   // the whole resource (a 206's total, else contentLength)
    QString error;                   // why, when not Ok
    bool ok() const { return verdict == Verdict::Ok; }
};
// rangeFrom: the offset asked for with "Range: bytes=<from>-", if any; only a
// 200 from offset 0 or a 206 whose Content-Range starts at from is accepted.
// require2xx: any other status fails. maxBytes: the body cap (0: none).
BodyPlan planBody(const ReplyHead &head, std::optional<std::int64_t> rangeFrom, bool require2xx, std::int64_t maxBytes);

// Undoes "Transfer-Encoding: chunked" as bytes arrive. Chunk-size lines and
// trailer lines are bounded; extensions are skipped.
class ChunkedDecoder {
public:
    enum class State { More, Done, Bad };
    // Appends the payload found in [data, data + size) to *out and returns
    // how many input bytes it consumed (all of them unless Done or Bad).
    qsizetype feed(const char *data, qsizetype size, QByteArray *out);
    State state() const { return m_state; }

private:
    enum class Phase { Size, Data, DataEnd, Trailer };
    Phase m_phase = Phase::Size;
    State m_state = State::More;
    QByteArray m_line;
    std::int64_t m_left = 0;
    int m_trailerLines = 0;
};

} // namespace Platform::HttpWire
