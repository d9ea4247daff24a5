#pragma once
// A private PulseAudio daemon for one test: its own runtime and home folders,
// no default configuration, anonymous access on its own socket. While it
// lives, PULSE_SERVER points this process (and the tools it runs) at it.

#include <QByteArray>
#include <QTemporaryDir>

#include <string>
#include <sys/types.h>

namespace castsupport {

class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    bool ok() const { return m_ok; }
    const std::string &reason() const { return m_reason; }
    std::string serverAddress() const { return m_server; }

    // pactl with the arguments; its standard output, or nothing on failure.
    bool pactl(const QStringList &args, QByteArray *out = nullptr) const;

private:
    QTemporaryDir m_dir;
    pid_t m_pid = -1;
    bool m_ok = false;
    std::string m_reason;
    std::string m_server;
    QByteArray m_savedServer;
    bool m_hadServer = false;
};

} // namespace castsupport
