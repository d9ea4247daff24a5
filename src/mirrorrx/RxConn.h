// The RTSP request handler: the three connection callbacks of the server, with the rx_s as context.
#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"

#include <cstdint>

namespace mirrorrx {

void *conn_init(void *opaque, const uint8_t *local, int locallen, const uint8_t *remote, int remotelen);
void conn_request(void *ptr, http_request *request, http_response **response);
void conn_destroy(void *ptr);
// When the connection's audio session last took a packet (steady clock, ns), 0 for never.
int64_t conn_activity(void *ptr);

} // namespace mirrorrx
