#pragma once
// A preview window's own connection to the receiver's command port (TCP
// 8121): connected without a time-out, TCP_NODELAY once connected, every
// write followed by a read of the same tag whose data is never looked at.
// The socket delivers on a serial queue made for each connection.
//
// At the window's close the connection ends after its queued writes, within a
// bound (replies are never required, so waiting for the queued reads would
// never end).
//
// Thread rule: the public calls on the main thread; the socket's callbacks on
// the connection's queue touch only atomics and the log.

#include "Platform/AsyncSocket.h"
#include "Platform/Dispatch.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class HostPreviewConnection : public Platform::AsyncSocketDelegate {
public:
    static constexpr uint16_t kPort = 8121;
    static constexpr double kCloseBoundSeconds = 1.0;

    // `annotation` becomes true when the annotation start (tag 111) was written.
    HostPreviewConnection(QString host, uint16_t port, std::shared_ptr<std::atomic<bool>> annotation, bool logCheck);
    ~HostPreviewConnection() override;

    // Connects unless already connected to the host.
    void initSocket();
    bool isSocketConnected(const QString &ip) const;
    // Null until initSocket() made one (and after a connect that failed at once).
    std::shared_ptr<Platform::AsyncSocket> socket() const { return m_socket; }
    // Writes with no time-out, then queues a read of the same tag.
    void write(const QByteArray &bytes, long tag);
    // Ends after the queued writes, at the latest after the bound (the socket
    // outlives this object until then).
    void closeAfterWrites(double boundSeconds = kCloseBoundSeconds);

    void socketDidConnectToHost(Platform::AsyncSocket *sock, const std::string &host, uint16_t port) override;
    void socketDidWriteData(Platform::AsyncSocket *sock, long tag) override;
    void socketDidDisconnect(Platform::AsyncSocket *sock, const Platform::SocketError &error) override;

private:
    void dropSocket();

    QString m_host;
    uint16_t m_port;
    std::shared_ptr<std::atomic<bool>> m_annotation;
    bool m_logCheck;
    Platform::DispatchQueuePtr m_queue;
    std::shared_ptr<Platform::AsyncSocket> m_socket;
};
