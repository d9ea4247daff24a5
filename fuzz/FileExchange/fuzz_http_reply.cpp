// A download's reply: its head within bounds, what its length and range
// headers allow, and a chunked body. The first byte picks the asked range
// (none, from 0, from 100), whether a 2xx is required and the cap; the rest
// is the reply as it comes off the wire.
#include "Platform/HttpReplyHead.h"

#include <cstddef>
#include <cstdint>
#include <optional>

using namespace Platform::HttpWire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::optional<std::int64_t> rangeFrom =
        (data[0] & 3) == 0 ? std::nullopt : std::optional<std::int64_t>((data[0] & 3) == 1 ? 0 : 100);
    const bool require2xx = data[0] & 4;
    const std::int64_t maxBytes = (data[0] & 8) ? 1000 : 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    ReplyHead head;
    qsizetype used = 0;
    QString error;
    const HeadState state = parseHead(bytes, &head, &used, &error);
    if (state == HeadState::NeedMore && bytes.size() >= kMaxHeadBytes)
        __builtin_trap(); // the bound is never waited past
    if (state != HeadState::Done)
        return 0;
    if (used <= 0 || used > bytes.size() || used > kMaxHeadBytes || head.headers.size() > kMaxHeaderLines ||
        head.status < 100 || head.status > 999)
        __builtin_trap();

    const BodyPlan plan = planBody(head, rangeFrom, require2xx, maxBytes);
    if (plan.ok()) {
        if (plan.contentLength < -1 || (maxBytes > 0 && plan.contentLength > maxBytes))
            __builtin_trap();
        if (require2xx && (head.status < 200 || head.status > 299))
            __builtin_trap();
        // A ranged request only ever takes a 200 from 0 or a 206 at its start.
        if (rangeFrom && !(head.status == 200 && *rangeFrom == 0) &&
            !(head.status == 206 && plan.rangeStart == *rangeFrom && plan.contentLength > 0))
            __builtin_trap();
        if (plan.totalLength >= 0 && plan.rangeStart >= 0 && plan.rangeStart + plan.contentLength > plan.totalLength)
            __builtin_trap();
    }

    // The rest as a chunked body, fed in two pieces.
    const QByteArray rest = bytes.mid(used);
    ChunkedDecoder decoder;
    QByteArray out;
    const qsizetype half = rest.size() / 2;
    qsizetype consumed = decoder.feed(rest.constData(), half, &out);
    if (decoder.state() == ChunkedDecoder::State::More)
        consumed += decoder.feed(rest.constData() + half, rest.size() - half, &out);
    if (consumed > rest.size() || out.size() > rest.size())
        __builtin_trap();
    return 0;
}
