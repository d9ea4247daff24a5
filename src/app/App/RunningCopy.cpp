/*
 * Lets a later launch signal the first one by sending a fixed line over a local socket.
 * pokeRunningCopy is the blocking sender, while listen sets up a receiver driven by Qt signals, so
 * it needs a running event loop. Both take the address from socketPath. The caller must keep the
 * object from listen, since destroying it closes the socket.
 */
#include "App/RunningCopy.h"

#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Version.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace {
// The one request a later copy sends; anything else is ignored.
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
} // namespace

QString RunningCopy::socketPath()
{
    return Platform::Paths::runtimeFile(QString::fromLatin1(vemora::kBundleIdentifier) + ".sock");
}

bool RunningCopy::pokeRunningCopy(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs)) {
        Platform::SysLog("the running copy cannot be reached: {}", socket.errorString());
        return false;
    }
    socket.write(kShowRequest);
    // Connecting and writing each get the full time-out, so 2000 ms can become about 4000. True
    // means the bytes were written, not that the window was shown.
    const bool written = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return written;
}

std::unique_ptr<RunningCopy> RunningCopy::listen(std::function<void()> onPoke)
{
    std::unique_ptr<RunningCopy> copy(new RunningCopy);
    copy->m_onPoke = std::move(onPoke);
    copy->m_server = new QLocalServer(copy.get());
    // Only this user may poke us.
    copy->m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A leftover socket file would make listen fail. Removal does not check for a live listener,
    // so the caller must hold the lock.
    QLocalServer::removeServer(socketPath());
    if (!copy->m_server->listen(socketPath())) {
        Platform::LogWarn("later launches cannot reach this copy: {}", copy->m_server->errorString());
        return nullptr;
    }
    RunningCopy *self = copy.get();
    connect(copy->m_server, &QLocalServer::newConnection, self, [self] {
        while (QLocalSocket *peer = self->m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, self, [self, peer] {
                // A few bytes at most are expected; a peer that sends more is cut off.
                if (peer->bytesAvailable() > kShowRequest.size() * 4) {
                    // The request is 5 bytes, so up to 20 waiting bytes are tolerated.
                    peer->abort();
                    return;
                }
                // An incomplete line stays buffered until readyRead fires again.
                if (!peer->canReadLine())
                    return;
                const QByteArray line = peer->readLine(kShowRequest.size() + 1);
                peer->disconnectFromServer();
                if (line != kShowRequest)
                    return;
                Platform::LogInfo("another launch: the main window comes to the front");
                if (self->m_onPoke)
                    self->m_onPoke();
            });
        }
    });
    return copy;
}

RunningCopy::~RunningCopy()
{
    if (m_server)
        m_server->close();
}
