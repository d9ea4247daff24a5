// The reply the RTSP handler builds: status line, headers, then the body with its Content-Length.
#pragma once

namespace mirrorrx {

struct http_response;

// Null when the protocol or reason is missing or the code is outside 100 to 999.
http_response *http_response_init(const char *protocol, int code, const char *message);
void http_response_destroy(http_response *response);

// Appends "name: value" CR LF; an empty or missing name or value, or one holding a line break,
// adds nothing.
void http_response_add_header(http_response *response, const char *name, const char *value);

// With a body: "Content-Length", the empty line and the body; without: the empty line only.
void http_response_finish(http_response *response, const char *data, int datalen);

void http_response_set_disconnect(http_response *response, bool disconnect);
bool http_response_get_disconnect(const http_response *response);

// The bytes to send, only once the response is finished; null before.
const char *http_response_get_data(const http_response *response, int *datalen);

} // namespace mirrorrx
