/*
 * Turns the bytes of an HTTP/1.x reply into a bounded head, a decision about its body and, for
 * chunked replies, the bare payload. parseHead starts again from the first byte on every call, so
 * its input has to be the whole head so far. Its result goes to planBody, which settles framing,
 * then range or status, then size, and stops at the first failure. ChunkedDecoder is for plans
 * marked chunked and is the one part with state: phase, partial line and bytes left carry over
 * between feeds.
 */
#include "Platform/HttpReplyHead.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace Platform::HttpWire {

namespace {

constexpr qsizetype kMaxChunkLineBytes = 1024;
constexpr qsizetype kMaxTrailerLineBytes = 8 * 1024;
constexpr int kMaxTrailerLines = 100;

bool isTokenChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // Spaces, control characters and non-ASCII bytes are out, so parseHead refuses both a folded
    // line and a name with a space before its colon.
    if (u <= 0x20 || u >= 0x7f)
        return false;
    return QByteArrayView("()<>@,;:\\\"/[]?={}").indexOf(c) < 0;
}

// A decimal of at most 18 digits and nothing else; -1 when it is not one.
std::int64_t parseDecimal(QByteArrayView text)
{
    // Eighteen nines stay below the 64-bit limit of about 9.2e18, so the loop cannot overflow.
    // Signs and spaces are refused, so callers trim first.
    if (text.isEmpty() || text.size() > 18)
        return -1;
    std::int64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

BodyPlan refuse(BodyPlan::Verdict verdict, QString error)
{
    // A fresh plan, so lengths worked out before the refusal do not reach the caller.
    BodyPlan plan;
    plan.verdict = verdict;
    plan.error = std::move(error);
    return plan;
}

} // namespace

QByteArray ReplyHead::value(const QByteArray &name) const
{
    for (const auto &[k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

// Tells an absent header from one sent with an empty value; value() returns the same for both.
bool ReplyHead::has(const QByteArray &name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

HeadState parseHead(const QByteArray &bytes, ReplyHead *head, qsizetype *used, QString *error)
{
    // Filled locally, so *head and *used stay untouched unless the result is Done.
    ReplyHead out;
    qsizetype pos = 0;
    int lines = 0;
    const qsizetype limit = std::min(bytes.size(), kMaxHeadBytes);
    for (;;) {
        const qsizetype nl = bytes.indexOf('\n', pos);
        // A line end past the limit counts as none, even when bytes already holds it: a newline at
        // index 65535 is accepted, one at 65536 gives TooLong.
        if (nl < 0 || nl >= limit) {
            if (bytes.size() >= kMaxHeadBytes) {
                *error = QStringLiteral("reply head longer than %1 bytes").arg(kMaxHeadBytes);
                return HeadState::TooLong;
            }
            return HeadState::NeedMore;
        }
        QByteArrayView line(bytes.constData() + pos, nl - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        pos = nl + 1;
        if (lines == 0) {
            // "HTTP/1.1 200 OK"; the reason may be empty or missing.
            if (line.size() < 12 || !line.startsWith("HTTP/1.") || line[7] < '0' || line[7] > '9' || line[8] != ' ' ||
                (line.size() > 12 && line[12] != ' ')) {
                *error = QStringLiteral("not an HTTP/1.x status line");
                return HeadState::Bad;
            }
            // The size check above makes this slice valid: "HTTP/1.1 200" is exactly 12
            // characters, with the code at 9 to 11. Non-digits come back as -1 and fail the lower
            // bound.
            const std::int64_t status = parseDecimal(line.sliced(9, 3));
            if (status < 100 || status > 999) {
                *error = QStringLiteral("bad status code");
                return HeadState::Bad;
            }
            out.status = int(status);
            ++lines;
            continue;
        }
        if (line.isEmpty()) {
            *head = std::move(out);
            *used = pos;
            return HeadState::Done;
        }
        // lines also counts the status line, hence the + 1: the 100th header brings it to 101 and
        // passes, the next makes 102 and is refused.
        if (++lines > kMaxHeaderLines + 1) {
            *error = QStringLiteral("more than %1 header lines").arg(kMaxHeaderLines);
            return HeadState::TooLong;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !std::all_of(line.begin(), line.begin() + colon, isTokenChar)) {
            // Folded lines (a leading space) are obsolete and refused too.
            *error = QStringLiteral("malformed header line");
            return HeadState::Bad;
        }
        out.headers.append({line.first(colon).toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    }
}

std::optional<ContentRange> parseContentRange(const QByteArray &value)
{
    QByteArrayView v = QByteArrayView(value).trimmed();
    if (v.size() < 6 || QByteArrayView(v.first(5)).compare("bytes", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    v = v.sliced(5);
    if (v.isEmpty() || (v[0] != ' ' && v[0] != '\t'))
        return std::nullopt;
    v = v.trimmed();
    const qsizetype dash = v.indexOf('-'), slash = v.indexOf('/');
    if (dash < 0 || slash < dash)
        return std::nullopt;
    ContentRange r;
    r.first = parseDecimal(v.first(dash));
    // For "100-199/1000" dash is 3 and slash is 7, so this takes 3 characters from index 4: "199".
    r.last = parseDecimal(v.sliced(dash + 1, slash - dash - 1));
    const QByteArrayView total = v.sliced(slash + 1);
    r.total = total == "*" ? -1 : parseDecimal(total);
    // Numbers that failed to parse are -1 and drop out here too. last is inclusive, so 0-999/1000
    // is valid and 0-1000/1000 is not.
    if (r.first < 0 || r.last < r.first || (total != "*" && (r.total < 0 || r.last >= r.total)))
        return std::nullopt;
    return r;
}

BodyPlan planBody(const ReplyHead &head, std::optional<std::int64_t> rangeFrom, bool require2xx, std::int64_t maxBytes)
{
    using V = BodyPlan::Verdict;
    BodyPlan plan;
    // Framing first: a body whose length cannot be told is never read.
    bool chunked = false;
    std::int64_t length = -1;
    for (const auto &[name, value] : head.headers) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            // The value is compared whole, so a list such as "gzip, chunked" is refused rather
            // than half decoded.
            const QByteArray coding = value.trimmed().toLower();
            if (coding == "chunked")
                chunked = true;
            else if (coding != "identity")
                return refuse(
                    V::Framing,
                    QStringLiteral("transfer coding \"%1\" not supported").arg(QString::fromLatin1(coding.left(40))));
        } else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            // Repeated lengths (as headers or a list) must all agree.
            for (const QByteArray &part : value.split(',')) {
                // "5, 5" agrees and gives 5; "5, 6" is refused, and so is "5," because its empty
                // second part parses as -1.
                const std::int64_t v = parseDecimal(QByteArrayView(part).trimmed());
                if (v < 0 || (length >= 0 && v != length))
                    return refuse(V::Framing, QStringLiteral("bad Content-Length"));
                length = v;
            }
        }
    }
    // Each would set its own end for the body, and a wrong choice would take body bytes for the
    // next reply or the reverse.
    if (chunked && length >= 0)
        return refuse(V::Framing, QStringLiteral("both Content-Length and chunks"));
    plan.chunked = chunked;
    // HTTP gives these two statuses no body. A 304 may still announce the resource's length, which
    // would leave a reader waiting for bytes that do not come.
    if (head.status == 204 || head.status == 304) {
        plan.chunked = false;
        length = 0;
    }
    plan.contentLength = length;
    plan.totalLength = length;

    const bool is2xx = head.status >= 200 && head.status < 300;
    // With a range asked for, require2xx plays no part: any status other than 200 and 206 is
    // refused below.
    if (rangeFrom) {
        const std::int64_t from = *rangeFrom;
        if (head.status == 206) {
            const std::optional<ContentRange> r = parseContentRange(head.value("Content-Range"));
            if (!r || r->first != from)
                return refuse(V::Range, QStringLiteral("206 with range \"%1\", asked from %2")
                                            .arg(QString::fromLatin1(head.value("Content-Range").left(80)))
                                            .arg(from));
            // Both ends are inclusive, so 100-199 spans 100 bytes. A chunked 206 has no
            // Content-Length, and the span then supplies the expected length.
            const std::int64_t span = r->last - r->first + 1;
            if (length >= 0 && length != span)
                return refuse(V::Range, QStringLiteral("206 of %1 bytes says it carries %2").arg(span).arg(length));
            plan.contentLength = span;
            plan.rangeStart = r->first;
            plan.totalLength = r->total;
        } else if (head.status == 200) {
            if (from != 0)
                return refuse(V::Range, QStringLiteral("200 (whole resource) to a request from %1").arg(from));
        } else {
            // A 204 ends as Range, a 404 or 416 as Status.
            return refuse(is2xx ? V::Range : V::Status, QStringLiteral("HTTP status %1").arg(head.status));
        }
    } else if (require2xx && !is2xx) {
        return refuse(V::Status, QStringLiteral("HTTP status %1").arg(head.status));
    }
    // An unknown length is -1 and passes, so the cap has to be applied again while such a body
    // arrives. For a 206 the cap is held against the part, not the whole resource.
    if (maxBytes > 0 && plan.contentLength > maxBytes)
        return refuse(V::TooLarge, QStringLiteral("announced %1 bytes, cap %2").arg(plan.contentLength).arg(maxBytes));
    return plan;
}

// Input may be split at any byte. "3\r\nabc\r\n0\r\n\r\n" goes through Size, Data, DataEnd, Size
// and Trailer, appends "abc" and ends Done with all 13 bytes consumed; bytes after that are left
// to the caller. Payload appended before a Bad stays in *out.
qsizetype ChunkedDecoder::feed(const char *data, qsizetype size, QByteArray *out)
{
    qsizetype i = 0;
    auto bad = [this, &i] {
        m_state = State::Bad;
        return i;
    };
    while (i < size && m_state == State::More) {
        if (m_phase == Phase::Data) {
            // With 10 bytes left in the chunk and 4 at hand, 4 are appended and the next feed goes
            // on with 6.
            const qsizetype n = qsizetype(std::min<std::int64_t>(m_left, size - i));
            out->append(data + i, n);
            i += n;
            m_left -= n;
            if (m_left == 0)
                m_phase = Phase::DataEnd;
            continue;
        }
        // The other phases read lines.
        const char c = data[i++];
        if (m_phase == Phase::DataEnd && c != '\r' && c != '\n')
            return bad(); // a chunk longer than its size said
        if (c != '\n') {
            const qsizetype cap = m_phase == Phase::Trailer ? kMaxTrailerLineBytes : kMaxChunkLineBytes;
            // Tested before the append, so m_line cannot outgrow the cap however the input is
            // split.
            if (m_line.size() >= cap)
                return bad();
            m_line.append(c);
            continue;
        }
        if (m_line.endsWith('\r'))
            m_line.chop(1);
        const QByteArray line = std::exchange(m_line, {});
        switch (m_phase) {
        case Phase::Size: {
            qsizetype end = 0;
            while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end])))
                ++end;
            const QByteArrayView rest = QByteArrayView(line).sliced(end);
            // Fifteen hex digits are 60 bits and fit a signed 64-bit count. "1a;x=y" gives 26 and
            // drops the extension; "0x10" is refused because an x follows the first digit.
            if (end == 0 || end > 15 || !(rest.isEmpty() || rest[0] == ';' || rest[0] == ' ' || rest[0] == '\t'))
                return bad();
            bool ok = false;
            m_left = line.left(end).toLongLong(&ok, 16);
            if (!ok)
                return bad();
            // A zero size marks the last chunk; trailer lines follow it, not data.
            m_phase = m_left == 0 ? Phase::Trailer : Phase::Data;
            break;
        }
        case Phase::DataEnd:
            if (!line.isEmpty())
                return bad();
            m_phase = Phase::Size;
            break;
        case Phase::Trailer:
            // Trailer fields are counted and dropped. Without any, the first line here is already
            // the empty one that ends the body.
            if (line.isEmpty())
                m_state = State::Done;
            else if (++m_trailerLines > kMaxTrailerLines)
                return bad();
            break;
        case Phase::Data: break;
        }
    }
    return i;
}

} // namespace Platform::HttpWire
