/*
 * Builds one reply as a single growing string: the status line goes in at creation, headers are
 * appended in call order, and finishing adds the empty line and the body. Finishing also seals the
 * record: from then on headers are ignored and the bytes can be read out. The disconnect flag
 * travels beside the bytes and may be set before or after that.
 */
#include "HttpResponse.h"

#include "Records.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace mirrorrx {

struct http_response {
    std::string data;
    bool complete = false;
    bool disconnect = false;
};

http_response *http_response_init(const char *protocol, int code, const char *message)
{
    if (!protocol || !message || code < 100 || code > 999)
        return nullptr;
    http_response *response = new_record<http_response>();
    if (!response)
        return nullptr;
    try {
        response->data.reserve(4096);
        char code_text[8];
        // The range check above leaves exactly three digits, so the text and its terminator fit
        // the buffer.
        std::snprintf(code_text, sizeof code_text, "%03d", code);
        response->data.append(protocol).append(" ").append(code_text).append(" ").append(message).append("\r\n");
    } catch (const std::bad_alloc &) {
        delete_record(response);
        return nullptr;
    }
    return response;
}

void http_response_destroy(http_response *response) { delete_record(response); }

void http_response_add_header(http_response *response, const char *name, const char *value)
{
    // Once the response is finished, a further header would land behind the empty line and be read
    // as body.
    if (!response || response->complete || !name || !value || !*name || !*value)
        return;
    // A line break in a name or value would start a header of the peer's choosing.
    if (std::strpbrk(name, "\r\n:") || std::strpbrk(value, "\r\n"))
        return;
    try {
        response->data.append(name).append(": ").append(value).append("\r\n");
    } catch (const std::bad_alloc &) {
    }
}

void http_response_finish(http_response *response, const char *data, int datalen)
{
    if (!response || response->complete)
        return;
    try {
        if (data && datalen > 0) {
            response->data.append("Content-Length: ").append(std::to_string(datalen)).append("\r\n\r\n");
            response->data.append(data, static_cast<size_t>(datalen));
        } else {
            response->data.append("\r\n");
        }
    } catch (const std::bad_alloc &) {
    }
    response->complete = true;
}

void http_response_set_disconnect(http_response *response, bool disconnect)
{
    if (response)
        response->disconnect = disconnect;
}

bool http_response_get_disconnect(const http_response *response) { return response && response->disconnect; }

const char *http_response_get_data(const http_response *response, int *datalen)
{
    if (datalen)
        *datalen = 0;
    if (!response || !response->complete)
        return nullptr;
    if (datalen)
        *datalen = static_cast<int>(response->data.size());
    // Points into the record's own string, which no longer changes once finished, so the bytes
    // stay valid until the response is destroyed.
    return response->data.data();
}

} // namespace mirrorrx
