#pragma once
// A receiver's control port on loopback: answers the pre-session commands
// as configured and records what it got. Runs on the test's main thread.

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <optional>

class FakeReceiver : public QObject {
    Q_OBJECT
public:
    FakeReceiver();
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

// A loopback port whose listen queue is full: connects to it time out.
class BlackHole {
public:
    BlackHole();
    ~BlackHole();
    quint16 port() const { return m_port; }

private:
    int m_listen = -1;
    int m_fill[3] = {-1, -1, -1};
    quint16 m_port = 0;
};
