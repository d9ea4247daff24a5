#pragma once
// A loopback port that never answers: its accept queue is full, so a connect
// to it neither succeeds nor fails until the connecting side's time-out (the
// kernel drops the SYN), and nothing sent is ever read. For connect
// time-outs and for "a connection still being made" when a test stops.

#include <cstdint>

namespace testsupport {

class SilentPort {
public:
    SilentPort();
    ~SilentPort();
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;

    std::uint16_t port() const { return m_port; }
    // Accepts (and closes) whatever is queued, making room for connections
    // still being tried; the number taken.
    int acceptAll();

private:
    int m_listen = -1;
    int m_fill[3] = {-1, -1, -1};
    std::uint16_t m_port = 0;
};

} // namespace testsupport
