/*
 * Builds the RTSP-style requests of the TCP 8700 control protocol and reads the replies. For a
 * command, commandBody makes the JSON text that setupRequest puts behind the header lines. On the
 * way back, frameReply tells from the bytes gathered so far whether a whole reply is there and how
 * long it is, and parseReply takes the permission and camera state out of one reply. Both find the
 * body through contentLength, so they agree on where it ends.
 */
#include "BYOM/Control/NewControl/ByomReply.h"

#include "BYOM/Control/VELog.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace byom {

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
// The match is case-sensitive and includes the space; a header written in another way counts as
// absent and gives a length of 0.
constexpr std::string_view kContentLength = "Content-Length: ";

struct JsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// The announced body length: the decimal number after the header's name in
// the header block; 0 when absent; -1 when larger than any reply we take.
long contentLength(std::string_view header)
{
    const std::size_t at = header.find(kContentLength);
    if (at == std::string_view::npos)
        return 0;
    long value = 0;
    // "Content-Length: 120" is read as 1, 12, 120 and ends at the first character that is no
    // digit. The limit is checked after each digit, so a long run of digits returns -1 before the
    // value can overflow.
    for (std::size_t i = at + kContentLength.size(); i < header.size(); ++i) {
        const char c = header[i];
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value > static_cast<long>(kReplyLimit))
            return -1;
    }
    return value;
}

// The leading integer of a text, as atoi reads it, clamped to 32 bits.
std::int32_t leadingInteger(const char *text)
{
    errno = 0;
    // "12abc" gives 12 and text without a leading number gives 0. strtoll stops at the 64-bit
    // limits, and the clamps below then bring 3000000000 down to 2147483647.
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    return static_cast<std::int32_t>(v);
}

} // namespace

const char *commandName(std::int32_t code)
{
    switch (code) {
    case kCameraStart: return "byom_tx_camera_start";
    case kCameraStop: return "byom_tx_camera_stop";
    case kMicStart: return "byom_tx_mic_start";
    case kMicStop: return "byom_tx_mic_stop";
    case kRequest: return "byom_tx_request";
    case kGetServerInfo: return "byom_tx_get_serverinfo";
    case kQuit: return "byom_tx_quit";
    default: return nullptr;
    }
}

// An unknown code gives an empty body. Only the camera and microphone starts carry parameters; the
// other commands consist of their name alone.
std::string commandBody(std::int32_t code, const CommandParameters &p)
{
    const char *name = commandName(code);
    if (!name)
        return {};
    JsonPtr object(cJSON_CreateObject());
    cJSON_AddStringToObject(object.get(), "byom_tx_command", name);
    if (code == kCameraStart) {
        cJSON_AddStringToObject(object.get(), "byom_tx_fmt", "byom_tx_fmt_h264");
        cJSON_AddNumberToObject(object.get(), "byom_tx_width", p.width);
        cJSON_AddNumberToObject(object.get(), "byom_tx_height", p.height);
        cJSON_AddNumberToObject(object.get(), "byom_tx_fps", p.fps);
    } else if (code == kMicStart) {
        cJSON_AddNumberToObject(object.get(), "byom_tx_sample", p.sampleRate);
        cJSON_AddNumberToObject(object.get(), "byom_tx_channel", p.channels);
        cJSON_AddStringToObject(object.get(), "byom_tx_fmt", "byom_tx_fmt_pcm");
    }
    // cJSON_Print returns indented text in memory of its own, which has to be released with
    // cJSON_free after the copy. The line breaks and tabs are part of the body and count in its
    // length.
    char *text = cJSON_Print(object.get());
    std::string body = text ? text : "";
    cJSON_free(text);
    return body;
}

std::string setupRequest(const std::string &ip, std::int32_t cseq, std::int32_t code, const std::string &body)
{
    // The extra byte holds the terminating null, so a request can use the full kRequestLimit
    // characters.
    char buffer[kRequestLimit + 1];
    const int n = std::snprintf(
        buffer, sizeof buffer,
        "SETUP rtsp://%s RTSP/1.0\r\nCSeq: %d\r\nVersion: %d\r\nCommand: %d\r\nContent-Length: %d\r\n\r\n%s",
        ip.c_str(), cseq, kProtocolVersion, code, static_cast<int>(body.size()), body.c_str());
    // snprintf returns the length the whole text would need, which may exceed the buffer, or a
    // negative number on an error. The clamp keeps the copy within the buffer and turns an error
    // into an empty string.
    return std::string(buffer, static_cast<std::size_t>(std::min<int>(std::max(n, 0), kRequestLimit)));
}

std::string optionsRequest(const std::string &ip, std::int32_t cseq)
{
    char buffer[kRequestLimit + 1];
    const int n = std::snprintf(buffer, sizeof buffer,
                                "OPTIONS rtsp://%s RTSP/1.0\r\nCSeq: %d\r\nVersion: %d\r\nContent-Length: 0\r\n\r\n",
                                ip.c_str(), cseq, kProtocolVersion);
    return std::string(buffer, static_cast<std::size_t>(std::min<int>(std::max(n, 0), kRequestLimit)));
}

// With 40 header bytes, the 4 bytes of the blank line and an announced body of 20, total is 64: 50
// bytes are Incomplete, while 70 are Complete with *length 64, and the last 6 are not part of this
// reply. *length is written only for Complete.
ReplyFrame frameReply(std::string_view bytes, std::size_t *length)
{
    const std::size_t end = bytes.find(kHeaderEnd);
    // Without a header end there is no length to go by, so the limit itself stops a reader from
    // gathering bytes endlessly.
    if (end == std::string_view::npos)
        return bytes.size() >= kReplyLimit ? ReplyFrame::Oversize : ReplyFrame::Incomplete;
    const long body = contentLength(bytes.substr(0, end));
    if (body < 0)
        return ReplyFrame::Oversize;
    const std::size_t total = end + kHeaderEnd.size() + static_cast<std::size_t>(body);
    if (total > kReplyLimit)
        return ReplyFrame::Oversize;
    if (bytes.size() < total)
        return ReplyFrame::Incomplete;
    *length = total;
    return ReplyFrame::Complete;
}

// allowed and available are both input and output: a reply that does not mention one of them
// leaves its earlier value in place, so the caller can carry the state from reply to reply.
ReplyReading parseReply(std::string_view reply, std::size_t queueSize, std::int32_t &allowed, std::int32_t &available)
{
    ReplyReading reading;
    std::string_view body;
    const std::size_t end = reply.find(kHeaderEnd);
    if (end != std::string_view::npos) {
        body = reply.substr(end + kHeaderEnd.size());
        const long announced = contentLength(reply.substr(0, end));
        // A body shorter than announced is read as far as it goes.
        if (announced >= 0 && static_cast<std::size_t>(announced) < body.size())
            body = body.substr(0, static_cast<std::size_t>(announced));
        // With no length announced, or one above the limit, whatever follows the header is
        // ignored.
        if (announced <= 0)
            body = {};
    }
    reading.bodyLength = static_cast<std::int32_t>(body.size());
    // This is logged before the body is read, so it shows the values from before this reply.
    BYOM_ERROR(kByomTag70, "ByomParseResult\xEF\xBC\x9A [quene=%d] [allowed=%d][cameravalible=%d][bodylen=%d][%.*s]",
               static_cast<int>(queueSize), allowed, available, reading.bodyLength, static_cast<int>(reply.size()),
               reply.data());
    if (body.empty())
        return reading;

    // The body is a view into the reply without a terminating null, so the parser needs its
    // length.
    JsonPtr json(cJSON_ParseWithLength(body.data(), body.size()));
    if (!json || !cJSON_IsObject(json.get())) {
        BYOM_ERROR(kByomTag70, "Json parse error!!");
        return reading;
    }
    reading.parsedBody = true;
    const cJSON *command = cJSON_GetObjectItemCaseSensitive(json.get(), "byom_rx_command");
    // Any other command text is logged but leaves allowed as it was.
    if (cJSON_IsString(command) && command->valuestring) {
        const std::string_view text = command->valuestring;
        if (text == "byom_rx_allow") {
            allowed = 1;
        } else if (text == "byom_rx_deny") {
            allowed = 0;
            BYOM_ERROR(kByomTag70, "==============here enter  byom_deny======");
        }
        BYOM_ERROR(kByomTag70, "value [%s] =  [%s]", "byom_rx_command", command->valuestring);
    }
    const cJSON *present = cJSON_GetObjectItemCaseSensitive(json.get(), "byom_tx_avalible");
    if (present) {
        if (cJSON_IsNumber(present)) {
            // A JSON number is reduced to 0 or 1, but a string keeps its value: the number 2 gives
            // 1, while the text "2" gives 2.
            available = present->valueint != 0 ? 1 : 0;
        } else if (cJSON_IsString(present) && present->valuestring) {
            available = leadingInteger(present->valuestring);
            BYOM_ERROR(kByomTag70, "value [%s] =  [%s] valiable=[%d]", "byom_tx_avalible", present->valuestring,
                       available);
        } else {
            // Other types, such as true or null, are only logged and available keeps its value.
            BYOM_ERROR(kByomTag70, "Json unknown type!![%.*s]", static_cast<int>(body.size()), body.data());
        }
    }
    return reading;
}

} // namespace byom
