// Replies of the room-camera receiver on TCP 8700: framing of the bytes as
// they arrive, then the reading of one reply's body.
#include "BYOM/Control/NewControl/ByomReply.h"
#include "BYOM/Control/VELog.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Frames the input, cuts it to the length that framing reports or to the reply limit, and parses
// that slice. A length, body size or allowed value outside its bounds traps, which the fuzzer sees
// as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        gByomLog->setLogToFile(false);
        gByomLog->setPrintToStdout(false);
        return true;
    }();
    (void)quiet;
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    std::size_t length = 0;
    if (byom::frameReply(bytes, &length) == byom::ReplyFrame::Complete) {
        if (length > bytes.size() || length > byom::kReplyLimit)
            __builtin_trap();
        bytes = bytes.substr(0, length);
    } else if (bytes.size() > byom::kReplyLimit) {
        // Input that did not frame as complete is parsed as well, cut only when over the limit.
        bytes = bytes.substr(0, byom::kReplyLimit);
    }
    std::int32_t allowed = -1, available = 0;
    const byom::ReplyReading r = byom::parseReply(bytes, 3, allowed, available);
    if (r.bodyLength < 0 || static_cast<std::size_t>(r.bodyLength) > bytes.size())
        __builtin_trap();
    // The starting -1 stays legal, for replies that leave allowed unset.
    if (allowed < -1 || allowed > 1)
        __builtin_trap();
    return 0;
}
