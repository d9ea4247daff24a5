#pragma once
// Status codes of a cast, reported to the owner of the cast through the
// status callback (`monitorblock`), always on the main thread.

#include <cstdint>
#include <functional>

enum CastStatusCode : std::int32_t {
    MIRROR_SOCKET_CONNECT_SUCCESS = 0,             // the RTSP connection is made
    MIRROR_SOCKET_CONNECT_FAILED = -1,             // the RTSP or video connection ended unasked
    MIRROR_SOCKET_CLOSE_BY_TIMEOUT = -6,           // the RTSP connect time-out ran out
    MIRROR_SOCKET_CLOSE_BY_SERVEREXIT = -7,        // the receiver closed the RTSP connection
    MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT = -8, // six OPTIONS in a row went unanswered
};

using MonitorBlock = std::function<void(std::int32_t code)>;
