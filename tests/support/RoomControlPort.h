#pragma once
// The control port of a fake room receiver (8121) on loopback: answers the
// pre-session commands as configured and records what it got. Runs on the
// test's main thread (Qt sockets).

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <optional>

namespace testsupport {

class RoomControlPort : public QObject {
    Q_OBJECT
public:
    RoomControlPort();
    quint16 port() const { return m_server.serverPort(); }

    // Reply to the server-information command; none = stay silent.
    std::optional<QString> name;
    QString feature = "140";
    std::optional<int> versionFeature;
    std::optional<QString> productType;
    // A configured password: "configed password" to the query, and
    // "success"/"failed" to the check.
    std::optional<QString> password;
    bool silentOnPasswordCheck = false;
    // Connections numbered from 1 that are closed cleanly after "auth".
    QList<int> closeAfterAuth;

    int connections() const { return m_connections; }
    // Every complete command received, over all connections, in order.
    QList<QByteArray> commands;
    bool received(const QByteArray &prefix) const;
    void closeAll();

private:
    void onData(QTcpSocket *s, int number);

    QTcpServer m_server;
    int m_connections = 0;
    QList<QPointer<QTcpSocket>> m_sockets;
};

} // namespace testsupport
