// One request of the RTSP server: an HTTP/1.x-style request parser that also knows the RTSP
// methods and the "RTSP/" protocol word, and the record that collects what it parsed.
#pragma once

#include <cstdint>

namespace mirrorrx {

// Bounds on what a peer may make us hold for one request.
inline constexpr int HTTP_MAX_HEADER_SIZE = 80 * 1024; // request line and headers
inline constexpr int HTTP_MAX_BODY_SIZE = 4 * 1024 * 1024;

// Parser errors, numbered as their names below.
enum http_errno : int {
    HPE_OK,
    HPE_CB_message_begin,
    HPE_CB_url,
    HPE_CB_header_field,
    HPE_CB_header_value,
    HPE_CB_headers_complete,
    HPE_CB_body,
    HPE_CB_message_complete,
    HPE_INVALID_EOF_STATE,
    HPE_HEADER_OVERFLOW,
    HPE_CLOSED_CONNECTION,
    HPE_INVALID_VERSION,
    HPE_INVALID_STATUS,
    HPE_INVALID_METHOD,
    HPE_INVALID_URL,
    HPE_INVALID_HOST,
    HPE_INVALID_PORT,
    HPE_INVALID_PATH,
    HPE_INVALID_QUERY_STRING,
    HPE_INVALID_FRAGMENT,
    HPE_LF_EXPECTED,
    HPE_INVALID_HEADER_TOKEN,
    HPE_INVALID_CONTENT_LENGTH,
    HPE_INVALID_CHUNK_SIZE,
    HPE_INVALID_CONSTANT,
    HPE_INVALID_INTERNAL_STATE,
    HPE_STRICT,
    HPE_PAUSED,
    HPE_UNKNOWN,
};

const char *http_errno_name(int err);
const char *http_errno_description(int err);

// Method names by number (26 to 36 are the RTSP methods); "<unknown>" above 36.
const char *http_method_str(int method);

struct http_request;

http_request *http_request_init();
void http_request_destroy(http_request *request);

// Feeds bytes to the parser. Returns the count of bytes that follow the message completed by this
// call, or 0 when all bytes were taken without completing one (or on an error: see has_error).
int http_request_add_data(http_request *request, const char *data, int datalen);

bool http_request_is_complete(const http_request *request);
// True while a request has begun and its request line and headers are not yet complete.
bool http_request_in_head(const http_request *request);
bool http_request_has_error(const http_request *request);
const char *http_request_get_error_name(const http_request *request);
int http_request_get_error(const http_request *request);

// Null until the message is complete.
const char *http_request_get_method(const http_request *request);
const char *http_request_get_url(const http_request *request);
// The value of the first header whose name equals `name` ignoring case, or null.
const char *http_request_get_header(const http_request *request, const char *name);
// The body bytes or null when there is none.
const char *http_request_get_data(const http_request *request, int *datalen);

} // namespace mirrorrx
