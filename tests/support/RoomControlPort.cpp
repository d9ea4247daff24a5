/*
 * Accepts loopback connections and cuts each one's byte stream into commands ending with a blank
 * line. Every complete command is recorded first; the public option fields then decide whether and
 * how it is answered. A socket is bound to its connection number when accepted and carries its
 * unfinished bytes in a dynamic property, so onData serves them all without a lookup table. The
 * options are read when a command arrives, so a test can change them between commands.
 */
#include "RoomControlPort.h"

namespace testsupport {

RoomControlPort::RoomControlPort()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            const int number = ++m_connections;
            m_sockets.push_back(s);
            s->setProperty("buffer", QByteArray());
            connect(s, &QTcpSocket::readyRead, this, [this, s, number] { onData(s, number); });
        }
    });
}

bool RoomControlPort::received(const QByteArray &prefix) const
{
    for (const QByteArray &c : commands)
        if (c.startsWith(prefix))
            return true;
    return false;
}

void RoomControlPort::closeAll()
{
    // A QPointer turns null once its socket is deleted, hence the test on each entry.
    for (const auto &s : m_sockets)
        if (s)
            s->disconnectFromHost();
}

void RoomControlPort::onData(QTcpSocket *s, int number)
{
    QByteArray buffer = s->property("buffer").toByteArray() + s->readAll();
    qsizetype end;
    // One read may bring several commands or only part of one; an incomplete tail stays in the
    // buffer for the next readyRead.
    while ((end = buffer.indexOf("\r\n\r\n")) >= 0) {
        const QByteArray command = buffer.left(end + 4);
        buffer.remove(0, end + 4);
        commands.push_back(command);
        if (command.startsWith("auth\r\n") && closeAfterAuth.contains(number)) {
            s->disconnectFromHost();
            return;
        }
        if (command.startsWith("EBZGYMKHXXMGXCOVH") && password) {
            s->write("configed password\n");
        } else if (command.startsWith("fhfVdfrrjSboz")) {
            if (productType)
                s->write(QStringLiteral("{\"productType\":\"%1\"}\n").arg(*productType).toUtf8());
            if (name) {
                QString line = QStringLiteral("{\"name\":\"%1\",\"feature\":\"%2\"").arg(*name, feature);
                if (versionFeature)
                    line += QStringLiteral(",\"versionFeature\":%1").arg(*versionFeature);
                s->write((line + "}\n").toUtf8());
            }
        } else if (command.startsWith("CHECKPASSWORD\r\n") && !silentOnPasswordCheck) {
            // Cuts off the 15-byte first line and the 4-byte terminator: a command of 23 bytes
            // leaves 23 - 15 - 4 = 4 bytes of password.
            const QByteArray given = command.mid(15, command.size() - 15 - 4);
            s->write(password && given == password->toUtf8() ? "success\n" : "failed\n");
        }
    }
    s->setProperty("buffer", buffer);
}

} // namespace testsupport
