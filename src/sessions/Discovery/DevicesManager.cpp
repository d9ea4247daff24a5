/*
 * Sends a search probe at a fixed interval through the shared discovery socket and turns the
 * replies into Device objects. Listening begins at construction and ends at destruction,
 * independent of the probing that StartSearch and StopSearch control. A datagram goes through
 * parseReply, and the result, unless null, is passed to the callback stored by the latest
 * StartSearch.
 */
#include "Discovery/DevicesManager.h"

#include "App/VemoraGlobal.h"
#include "Discovery/UdpCommandBlock.h"
#include "Platform/Log.h"

#include <QStringDecoder>
#include <QStringList>

#include <limits>
#include <mutex>

DevicesManager *DevicesManager::defaultManager()
{
    static std::once_flag once;
    static DevicesManager *instance = nullptr;
    std::call_once(once, [] { instance = new DevicesManager; }); // lives for the process
    return instance;
}

DevicesManager::DevicesManager(QObject *parent) : QObject(parent)
{
    // Registering opens the shared socket if needed, so its configuration must be set before the
    // first manager is made. The lambda captures this, which is why the destructor has to remove
    // it.
    m_listener =
        DiscoverySocket::shared().addListener([this](const QByteArray &data, const QString &host, std::uint16_t,
                                                     long tag) { onDiscoveryReply(data, host, tag); });
    m_timer.setSingleShot(true);
    m_timer.setInterval(static_cast<int>(kProbeInterval * 1000));
    connect(&m_timer, &QTimer::timeout, this, &DevicesManager::sendSearchCMD);
}

DevicesManager::~DevicesManager() { DiscoverySocket::shared().removeListener(m_listener); }

void DevicesManager::StartSearch(Callback callback)
{
    m_block = std::move(callback);
    sendSearchCMD();
}

// Only the probing stops: the callback stays set, so a reply that arrives later is still
// delivered.
void DevicesManager::StopSearch() { m_timer.stop(); }

void DevicesManager::sendSearchCMD()
{
    DiscoverySocket &socket = DiscoverySocket::shared();
    if (!socket.send(buildSearchDevicesMessage(), socket.broadcastHost(), socket.probePort(),
                     DiscoverySocket::kReceiveTag))
        Platform::SysLog("send search device cmd failed \n");
    // The timer is single-shot and is re-armed here even after a failed send, so one failure does
    // not end the search.
    m_timer.start();
}

QByteArray DevicesManager::buildSearchDevicesMessage() { return UdpCommandBlock::searchProbe().toBytes(); }

std::int64_t DevicesManager::hex_string_to_int(const QString &text)
{
    std::uint32_t value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u > 0x7f)
            return 0;
        int digit = -1;
        if (u >= '0' && u <= '9')
            digit = u - '0';
        else if (u >= 'a' && u <= 'f')
            digit = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F')
            digit = u - 'A' + 10;
        // Unsigned arithmetic makes the wrap at 32 bits well defined: "100000001" gives 1, "0x240"
        // gives 576 because the x is skipped, and "FFFFFFFF" becomes -1 through the cast below.
        if (digit >= 0)
            value = value * 16u + static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
}

std::int64_t DevicesManager::decimalValue(const QString &text)
{
    int i = 0;
    const int n = static_cast<int>(text.size());
    while (i < n && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::int64_t value = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int d = text[i].unicode() - '0';
        // Saturates instead of overflowing, and stays at the maximum for further digits. Negating
        // that maximum still fits in 64 bits.
        value = value > (kMax - d) / 10 ? kMax : value * 10 + d;
    }
    return negative ? -value : value;
}

DevicePtr DevicesManager::parseReply(const QByteArray &data, const QString &senderHost, long tag)
{
    if (tag != DiscoverySocket::kReceiveTag)
        return nullptr;
    if (!VemoraGlobal::isValidIPAddress(senderHost))
        return nullptr;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(data);
    if (decoder.hasError())
        return nullptr;
    const QStringList fields = text.split(QLatin1Char(':'));
    // Name and port are required, features and rate optional: "a:Room:8121:x:y:240:3C" gives the
    // name Room, port 8121, features 0x240 and rate 60. Fields 0, 3 and 4 are not read.
    if (fields.size() < 3)
        return nullptr;
    auto device = std::make_shared<Device>();
    device->setMDevicename(fields[1]);
    device->setMHostIp(senderHost);
    device->setMPort(decimalValue(fields[2]));
    if (fields.size() >= 6)
        device->setMServer_features(hex_string_to_int(fields[5]));
    if (fields.size() >= 7)
        device->setMFps(hex_string_to_int(fields[6]));
    return device;
}

void DevicesManager::onDiscoveryReply(const QByteArray &data, const QString &host, long tag)
{
    DevicePtr device = parseReply(data, host, tag);
    // Replies can arrive before any StartSearch, when no callback is set yet.
    if (device && m_block)
        m_block(device);
}
