/*
 * Supplies the mirror receiver's hardware address and RSA private key from the user defaults, with
 * a fallback for each. An empty setting is filled with the default and stored; one that fails to
 * parse or load is logged and left untouched. The address is read by parseHardwareAddress and
 * written by addressText. The key goes through usableKey for up to three tries: the configured
 * path, the default path, then the default path once its old file has been moved aside.
 */
#include "App/MirrorRxSettings.h"

#include "MirrorRx.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <QSysInfo>

#include <algorithm>

using namespace Platform;

namespace MirrorRxSettings {

namespace {

constexpr const char *kAddressKey = "mirrorHardwareAddress";
constexpr const char *kKeyFileKey = "mirrorPrivateKeyFile";

QString addressText(const std::array<std::uint8_t, 6> &mac)
{
    QStringList hex;
    for (std::uint8_t b : mac)
        hex << QStringLiteral("%1").arg(b, 2, 16, QChar('0'));
    // Each byte is padded to two digits, so 2 and 10 come out as "02:0a", a form that
    // parseHardwareAddress reads back unchanged.
    return hex.join(':');
}

// The usable key text of `path`, made there first when the file is missing;
// empty (with the reason in `why`) when there is none.
std::string usableKey(const QString &path, QString &why)
{
    const QByteArray p = QFile::encodeName(path);
    if (mirror_rx_ensure_key_file(p.constData()) < 0) {
        why = QStringLiteral("it cannot be made");
        return {};
    }
    std::string pem;
    if (mirror_rx_read_key_file(p.constData(), pem) != 0) {
        why = QStringLiteral("it cannot be read");
        return {};
    }
    if (!mirror_rx_key_usable(pem)) {
        std::fill(pem.begin(), pem.end(), '\0');
        why = QStringLiteral("it holds no RSA private key");
        return {};
    }
    return pem;
}

} // namespace

std::optional<std::array<std::uint8_t, 6>> parseHardwareAddress(const QString &text)
{
    const QStringList parts = text.split(':');
    // split keeps empty parts, so a trailing ':' after six bytes makes seven parts and is refused
    // here.
    if (parts.size() != 6)
        return std::nullopt;
    std::array<std::uint8_t, 6> mac{};
    for (int i = 0; i < 6; ++i) {
        const QString &part = parts[i];
        if (part.isEmpty() || part.size() > 2)
            return std::nullopt;
        // Checked by character because toUInt alone would also accept surrounding blanks.
        for (QChar c : part) {
            if (!c.isDigit() && !(c.toLower() >= 'a' && c.toLower() <= 'f'))
                return std::nullopt;
        }
        mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(part.toUInt(nullptr, 16));
    }
    return mac;
}

std::array<std::uint8_t, 6> defaultHardwareAddress()
{
    std::array<std::uint8_t, 6> mac{};
    const QByteArray id = QSysInfo::machineUniqueId();
    if (id.isEmpty()) {
        for (auto &b : mac)
            b = static_cast<std::uint8_t>(QRandomGenerator::system()->bounded(256));
    } else {
        // Hashing with a fixed suffix gives the same bytes for the same machine without showing
        // the id itself; the first six of the digest's 32 bytes are used.
        const QByteArray digest = QCryptographicHash::hash(id + "/mirror receiver", QCryptographicHash::Sha256);
        for (std::size_t i = 0; i < mac.size(); ++i)
            mac[i] = static_cast<std::uint8_t>(digest[static_cast<int>(i)]);
    }
    // Clears bit 0 and sets bit 1, so 0x35 becomes 0x36.
    mac[0] = static_cast<std::uint8_t>((mac[0] & 0xFE) | 0x02); // unicast, locally administered
    return mac;
}

std::array<std::uint8_t, 6> hardwareAddress()
{
    UserDefaults &d = UserDefaults::standard();
    const QString text = d.stringForKey(kAddressKey);
    if (text.isEmpty()) {
        const auto mac = defaultHardwareAddress();
        // Storing the address keeps it the same at later launches even when it was drawn at
        // random.
        d.setString(kAddressKey, addressText(mac));
        return mac;
    }
    if (const auto mac = parseHardwareAddress(text))
        return *mac;
    const auto mac = defaultHardwareAddress();
    LogError("the setting {} \"{}\" is not six hexadecimal bytes (00 to ff) parted by ':'; the mirror receiver uses {}",
             kAddressKey, Platform::peerText(text), addressText(mac));
    return mac;
}

QString defaultKeyFile() { return Platform::Paths::configDir() + "/mirror-key.pem"; }

std::string privateKeyPem()
{
    UserDefaults &d = UserDefaults::standard();
    QString path = d.stringForKey(kKeyFileKey);
    const QString fallback = defaultKeyFile();
    if (path.isEmpty()) {
        path = fallback;
        d.setString(kKeyFileKey, path);
    }
    QString why;
    std::string pem = usableKey(path, why);
    if (!pem.empty())
        return pem;
    // When the setting already names the default file, a second try would only repeat the first.
    if (path != fallback) {
        LogError("the mirror receiver's key file {} is not used: {}; the key at {} serves", path, why, fallback);
        pem = usableKey(fallback, why);
        if (!pem.empty())
            return pem;
    }
    // The default file itself is unusable: it is kept aside and a new key made.
    const QString aside = fallback + ".unusable";
    // QFile::rename does not overwrite, so an earlier copy must go first; only the latest unusable
    // file is kept.
    QFile::remove(aside);
    if (QFile::exists(fallback) && !QFile::rename(fallback, aside)) {
        LogError("the mirror receiver's key file {} cannot be used ({}) nor moved aside", fallback, why);
        return {};
    }
    // Logged before the last try, because usableKey overwrites the reason when it fails.
    LogError("the mirror receiver's key file {} cannot be used ({}); it is kept as {} and a new key is made", fallback,
             why, aside);
    // The default path is now vacant, so usableKey makes a new file there.
    pem = usableKey(fallback, why);
    if (pem.empty())
        LogError("no key for the mirror receiver at {}: {}", fallback, why);
    return pem;
}

} // namespace MirrorRxSettings
