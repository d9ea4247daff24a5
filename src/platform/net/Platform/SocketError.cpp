/*
 * Turns an errno into a SocketError; the message is always looked up from the errno passed in,
 * even where the code is renumbered.
 */
#include "Platform/SocketError.h"

#include <cerrno>
#include <cstring>

namespace Platform {

SocketError SocketError::fromErrno(int err)
{
    SocketError e;
    switch (err) {
    case ECONNRESET: e.code = ConnectionReset; break;
    case ENOTCONN: e.code = NotConnected; break;
    case ECONNREFUSED: e.code = ConnectionRefused; break;
    default: e.code = err; break;
    }
    e.message = std::strerror(err);
    return e;
}

} // namespace Platform
