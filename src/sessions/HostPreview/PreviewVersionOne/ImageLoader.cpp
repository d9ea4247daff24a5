/*
 * Polls a receiver for pictures over UDP. Each timer tick sends a request, the socket's readyRead
 * feeds the replies to the gatherer, and the gatherer's callback passes a finished picture to the
 * delegate. m_running is tested at all three steps, so a late tick or reply after stop() has no
 * effect.
 */
#include "HostPreview/PreviewVersionOne/ImageLoader.h"

#include "Discovery/UdpCommandBlock.h"

#include <QTimer>
#include <QUdpSocket>

ImageLoader::ImageLoader(const QString &ip, uint16_t port, QObject *parent)
    : QObject(parent), m_address(ip), m_port(port), m_socket(new QUdpSocket(this)), m_timer(new QTimer(this))
{
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(kRequestIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &ImageLoader::getImage);
    connect(m_socket, &QUdpSocket::readyRead, this, &ImageLoader::onScreenCapReply);
    // The bytes are copied because the span points into the gatherer's buffer, which is cleared as
    // soon as this callback returns.
    m_gatherer.onPicture = [this](std::span<const std::uint8_t> jpeg) {
        if (m_running && m_delegate)
            m_delegate->onImageCaptured(
                QByteArray(reinterpret_cast<const char *>(jpeg.data()), qsizetype(jpeg.size())));
    };
}

ImageLoader::~ImageLoader() = default;

QByteArray ImageLoader::screenCapRequest()
{
    UdpCommandBlock block;
    block.command = 26;
    block.text = "getScreenCap";
    return block.toBytes();
}

void ImageLoader::start()
{
    if (m_running)
        return;
    m_running = true;
    m_gatherer.reset();
    // Port 0 lets the system pick a free port for the replies. stop() leaves the socket bound, so
    // a restart skips this.
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        m_socket->bind(QHostAddress::AnyIPv4, 0);
    // The timer's first tick comes only after a full interval, hence this request at once.
    getImage();
    m_timer->start();
}

void ImageLoader::stop()
{
    m_running = false;
    m_timer->stop();
}

void ImageLoader::getImage()
{
    if (!m_running)
        return;
    m_socket->writeDatagram(screenCapRequest(), m_address, m_port);
}

void ImageLoader::onScreenCapReply()
{
    // Qt does not signal readyRead again while a datagram is left unread, so the loop empties the
    // socket; even unwanted datagrams are read before they are skipped.
    while (m_socket->hasPendingDatagrams()) {
        QHostAddress from;
        QByteArray datagram(int(qMax<qint64>(m_socket->pendingDatagramSize(), 0)), Qt::Uninitialized);
        const qint64 n = m_socket->readDatagram(datagram.data(), datagram.size(), &from);
        // Replies after stop() and datagrams of anyone but the receiver are not gathered.
        if (n < 0 || !m_running || !from.isEqual(m_address, QHostAddress::TolerantConversion))
            continue;
        m_gatherer.unpack({reinterpret_cast<const std::uint8_t *>(datagram.constData()), std::size_t(n)});
    }
}
