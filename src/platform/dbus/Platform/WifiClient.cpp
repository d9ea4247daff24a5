/*
 * Reads the Wi-Fi name by following NetworkManager's objects from the primary connection to its
 * devices and their access point, one blocking property read per step. Monitoring uses the same
 * read: a signal only prompts a new ssid(), and the handler runs if the result differs from the
 * last one kept.
 */
#include "Platform/WifiClient.h"

#include "Platform/Log.h"
#include "Platform/SystemInfo.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

namespace Platform {

namespace {
constexpr const char *kService = "org.freedesktop.NetworkManager";
constexpr const char *kPath = "/org/freedesktop/NetworkManager";
constexpr const char *kProps = "org.freedesktop.DBus.Properties";

QVariant nmProperty(const QString &path, const QString &interface, const QString &name)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return {};
    QDBusInterface props(kService, path, kProps, bus);
    // The limit is per read, in milliseconds. ssid() with one wireless device makes five reads
    // (PrimaryConnection, Type, Devices, ActiveAccessPoint, Ssid), so a slow service can hold up
    // the caller for several seconds.
    props.setTimeout(1000);
    QDBusReply<QDBusVariant> reply = props.call("Get", interface, name);
    if (!reply.isValid())
        return {};
    return reply.value().variant();
}

// Path properties arrive as QDBusObjectPath, which toString() would not turn into text. An invalid
// variant ends up as "", the same as no object.
QString objectPath(const QVariant &v)
{
    if (v.canConvert<QDBusObjectPath>())
        return v.value<QDBusObjectPath>().path();
    return v.toString();
}
} // namespace

WifiClient &WifiClient::shared()
{
    static WifiClient *client = new WifiClient;
    return *client;
}

QString WifiClient::ssid() const
{
    const QString primary = objectPath(nmProperty(kPath, "org.freedesktop.NetworkManager", "PrimaryConnection"));
    // NetworkManager writes "no object" as the path "/", so both forms mean there is no primary
    // connection.
    if (primary.isEmpty() || primary == "/")
        return {};
    const QString type = nmProperty(primary, "org.freedesktop.NetworkManager.Connection.Active", "Type").toString();
    if (type != "802-11-wireless")
        return {};
    // The access point's SSID is the truth; the connection's name is the fallback.
    const QVariant devices = nmProperty(primary, "org.freedesktop.NetworkManager.Connection.Active", "Devices");
    // Stays empty when the property could not be read; the loop is then skipped and the
    // connection's Id is used.
    QList<QDBusObjectPath> paths;
    if (devices.canConvert<QDBusArgument>())
        devices.value<QDBusArgument>() >> paths;
    for (const QDBusObjectPath &dev : paths) {
        const QString ap =
            objectPath(nmProperty(dev.path(), "org.freedesktop.NetworkManager.Device.Wireless", "ActiveAccessPoint"));
        // A device without an access point, such as a wired one, is passed over.
        if (ap.isEmpty() || ap == "/")
            continue;
        // An SSID is a plain byte string in NetworkManager, hence the decoding as UTF-8 below.
        const QByteArray raw = nmProperty(ap, "org.freedesktop.NetworkManager.AccessPoint", "Ssid").toByteArray();
        if (!raw.isEmpty())
            return QString::fromUtf8(raw);
    }
    return nmProperty(primary, "org.freedesktop.NetworkManager.Connection.Active", "Id").toString();
}

QString WifiClient::interfaceName() const
{
    const QString primary = objectPath(nmProperty(kPath, "org.freedesktop.NetworkManager", "PrimaryConnection"));
    if (!primary.isEmpty() && primary != "/") {
        const QVariant devices = nmProperty(primary, "org.freedesktop.NetworkManager.Connection.Active", "Devices");
        QList<QDBusObjectPath> paths;
        if (devices.canConvert<QDBusArgument>())
            devices.value<QDBusArgument>() >> paths;
        // Only the first device is asked, and the connection's type is not checked, so a wired
        // primary connection gives its own interface here.
        if (!paths.isEmpty()) {
            const QString name =
                nmProperty(paths.first().path(), "org.freedesktop.NetworkManager.Device", "Interface").toString();
            if (!name.isEmpty())
                return name;
        }
    }
    return SystemInfo::defaultRouteInterface();
}

bool WifiClient::startMonitoringSSID(std::function<void(const QString &)> handler)
{
    // Replaced before the check below, so a second call swaps the handler without connecting the
    // signals again.
    m_handler = std::move(handler);
    if (m_monitoring)
        return true;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    const bool a = bus.connect(kService, kPath, "org.freedesktop.NetworkManager", "StateChanged", this,
                               SLOT(onNetworkManagerChanged()));
    // The slot takes no arguments, which lets both signals share it although they carry different
    // ones.
    const bool b = bus.connect(kService, kPath, kProps, "PropertiesChanged", this, SLOT(onNetworkManagerChanged()));
    m_monitoring = a || b;
    // The starting name is only remembered, not reported; the handler first runs on a change from
    // it.
    m_lastSsid = ssid();
    return m_monitoring;
}

void WifiClient::onNetworkManagerChanged()
{
    const QString now = ssid();
    // One change can raise both signals, and many property changes leave the name alone; those end
    // here.
    if (now == m_lastSsid)
        return;
    LogInfo("Wi-Fi name changed");
    m_lastSsid = now;
    if (m_handler)
        m_handler(now);
}

std::shared_ptr<WifiState> WifiClient::backend()
{
    class NetworkManagerWifi final : public WifiState {
    public:
        QString ssid() const override { return WifiClient::shared().ssid(); }
    };
    static const auto wifi = std::make_shared<NetworkManagerWifi>();
    return wifi;
}

} // namespace Platform
