#pragma once
// The direct-cast channel on the receiver's TCP 51060: every second the client
// says who it is and whether it casts (an RTSP-style OPTIONS text), and the
// receiver may order a cast to start (command 768) or stop (769).
//
// Thread rule: open, the tick and close run on the main thread; the socket
// delivers on its own serial queue ("com.vemora.VemoraPub.directCast"); the
// commands are carried out on the main queue. Work handed over after close is
// dropped.

#include "Platform/SessionTimer.h"
#include "Platform/AsyncSocket.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class DirectCastChannelDelegate {
public:
    virtual ~DirectCastChannelDelegate() = default;
    // Main thread: whether a cast runs (the heartbeat's Status, the commands' guard).
    virtual bool directCast_isMirroring() = 0;
    // Main queue: the receiver's 768 with no cast running, 769 with one running.
    virtual void directCast_startCast() = 0;
    virtual void directCast_stopCast() = 0;
    // Reader's queue: the first read of a connection, for the JSON line reader.
    virtual void directCast_firstRead(const QByteArray &data) = 0;
};

class DirectCastChannel : public Platform::AsyncSocketDelegate {
public:
    static constexpr int kPort = 51060;
    static constexpr long kTagFirstRead = 111;
    static constexpr long kTagDirectCast = 51060;
    static constexpr double kHeartbeatSeconds = 1.0;
    static constexpr std::int64_t kSilentTicks = 7;
    // A command object still unfinished after this many bytes is dropped.
    static constexpr qsizetype kMaxPending = 64 * 1024;

    struct Options {
        QString host;
        int port = kPort;
        SessionTimerFactory timers; // null: main-thread QTimers
    };

    DirectCastChannel(Options options, DirectCastChannelDelegate *delegate);
    ~DirectCastChannel() override;
    DirectCastChannel(const DirectCastChannel &) = delete;
    DirectCastChannel &operator=(const DirectCastChannel &) = delete;

    // Makes the connection and starts the heartbeat.
    void open();
    void startDirectCastRelated();
    void directCastStartTimer();
    void directCastStopTimer();
    void sendDirectCastHeartBeat();
    // Stops the heartbeat and closes the connection after its pending writes.
    // Runs once.
    void close();
    bool isClosed() const { return m_closed->load(); }

    // The heartbeat text for a sequence number, name and status.
    static QByteArray heartbeatText(const QString &host, std::int64_t cseq, const QString &name, std::int64_t status);
    // The process-wide sequence counter (the value the next heartbeat carries).
    static std::int64_t sequence();

    std::int64_t directCastTimeout() const { return m_directCastTimeout.load(); }

    void socketDidConnectToHost(Platform::AsyncSocket *sock, const std::string &host, uint16_t port) override;
    void socketDidReadData(Platform::AsyncSocket *sock, const QByteArray &data, long tag) override;

private:
    void connectSocket();
    void handleCommandText(const QByteArray &data);
    void handleCommand(std::int64_t command);

    Options m_options;
    DirectCastChannelDelegate *m_delegate;
    SessionTimerPtr m_timer;
    std::shared_ptr<std::atomic<bool>> m_closed = std::make_shared<std::atomic<bool>>(false);
    std::mutex m_mutex;
    std::shared_ptr<Platform::AsyncSocket> m_socket;
    QByteArray m_pending; // an unfinished command object
    std::atomic<std::int64_t> m_directCastTimeout{0};
};
