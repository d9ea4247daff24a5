#pragma once
// The error a socket of the asynchronous socket layer reports when it closes,
// or when a UDP send or receive fails.

#include <string>

namespace Platform {

struct SocketError {
    // Codes of the socket layer itself.
    static constexpr int None = 0; // we closed it, or the peer closed cleanly
    static constexpr int Cancelled = 1;
    static constexpr int ConnectTimeout = 2;
    static constexpr int ReadMaxedOut = 3; // a read exceeded its maximum length
    static constexpr int ReadTimeout = 4;
    static constexpr int WriteTimeout = 5;
    // System errors under the numbers callers compare; every other system
    // error keeps its own errno value.
    static constexpr int ConnectionReset = 54;
    static constexpr int NotConnected = 57;
    static constexpr int ConnectionRefused = 61;

    int code = None;
    bool closedByPeer = false; // only with code 0: the peer ended the connection
    std::string message;

    // The error for a system errno (ECONNRESET -> 54, ENOTCONN -> 57,
    // ECONNREFUSED -> 61, anything else its own number).
    static SocketError fromErrno(int err);
    static SocketError make(int code, std::string message) { return SocketError{code, false, std::move(message)}; }
};

} // namespace Platform
