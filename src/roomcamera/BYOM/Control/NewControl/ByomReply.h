#pragma once
// The TCP 8700 protocol's texts: requests as the receiver expects them, and
// the reading of its replies (framing and the JSON body).
//
// Replies are bounded: a reply whose header block and announced body do not
// fit in kReplyLimit bytes is refused as oversize.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace byom {

inline constexpr int kProtocolVersion = 20240315;
inline constexpr std::size_t kReplyLimit = 2048;
inline constexpr std::size_t kRequestLimit = 2047;

// Command codes of the "Command" header.
enum ByomCommand : std::int32_t {
    kCameraStart = 1,
    kCameraStop = 2,
    kMicStart = 4,
    kMicStop = 8,
    kRequest = 16,
    kGetServerInfo = 32,
    kQuit = 64,
};

// The "byom_tx_command" text of a code; null for codes outside the table.
const char *commandName(std::int32_t code);

struct CommandParameters {
    std::int32_t width = 0, height = 0, fps = 0;
    std::int32_t sampleRate = 0, channels = 0;
};
// The formatted JSON body of a command ("" for codes outside the table).
std::string commandBody(std::int32_t code, const CommandParameters &p);
std::string setupRequest(const std::string &ip, std::int32_t cseq, std::int32_t code, const std::string &body);
std::string optionsRequest(const std::string &ip, std::int32_t cseq);

enum class ReplyFrame { Incomplete, Complete, Oversize };
// Looks for one whole reply at the start of `bytes`: the header block up to
// "\r\n\r\n" and as many body bytes as "Content-Length: " announces (none
// when the header is missing). On Complete, *length is the reply's size.
ReplyFrame frameReply(std::string_view bytes, std::size_t *length);

// What a reply says about permission and camera presence. `allowed` and
// `available` are updated in place from the body; true when either changed.
struct ReplyReading {
    std::int32_t bodyLength = 0;
    bool parsedBody = false;
};
ReplyReading parseReply(std::string_view reply, std::size_t queueSize, std::int32_t &allowed, std::int32_t &available);

} // namespace byom
