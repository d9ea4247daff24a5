// Replies of the receiver on the cast's RTSP connection: cut into whole
// replies as they arrive (the first byte says where the first read ends),
// then read as the cast reads them, property-list bodies included.
#include "Rtsp/RtspMessages.h"
#include "Rtsp/RtspReplyReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    const qsizetype cut = bytes.isEmpty() ? 0 : data[0] % (bytes.size() + 1);
    RtspReplyReader reader;
    for (const QByteArray &read : {bytes.left(cut), bytes.mid(cut)}) {
        reader.append(read);
        while (const std::optional<QByteArray> reply = reader.takeReply()) {
            if (reply->size() > RtspReplyReader::kMaxHeader + RtspReplyReader::kMaxBody)
                __builtin_trap();
            RtspMessages::responseBody(*reply);
            RtspMessages::responseText(*reply);
            RtspMessages::audioDataPort(*reply);
            RtspMessages::encoderChange(*reply);
        }
        if (reader.failed())
            break;
        if (reader.buffered() > RtspReplyReader::kMaxHeader + RtspReplyReader::kMaxBody)
            __builtin_trap();
    }
    return 0;
}
