/*
 * Gathers facts about the machine from /proc, /sys and libc, and runs child processes with a time
 * limit. The facts are read afresh at each call. An unreadable file comes back as empty bytes, so
 * a lookup simply moves on to its next source or its fallback. The default-route interface steers
 * the choice of both the IPv4 and the MAC address, and the version test rests on a text that a
 * user setting can replace.
 */
#include "Platform/SystemInfo.h"

#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace Platform::SystemInfo {

namespace {
QByteArray readSmallFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Reads at most 1 MiB (1 << 20 bytes); anything beyond that is cut off without notice.
    return f.read(1 << 20);
}
} // namespace

QString processorModelName()
{
    const QByteArray info = readSmallFile("/proc/cpuinfo");
    // The first matching line that has a colon wins, so the repeated entries of further cores are
    // not looked at.
    for (const QByteArray &line : info.split('\n')) {
        // x86 reports "model name", some ARM kernels "Model" or "Hardware".
        if (line.startsWith("model name") || line.startsWith("Model") || line.startsWith("Hardware")) {
            const int colon = line.indexOf(':');
            if (colon >= 0)
                return QString::fromUtf8(line.mid(colon + 1)).trimmed();
        }
    }
    return {};
}

QString processorBrand()
{
    const QString name = processorModelName();
    if (name.contains("Apple"))
        return "Apple";
    if (name.contains("Intel"))
        return "Intel";
    return "unknow";
}

QString loginName()
{
    // getpwuid_r: this may run beside another thread's password lookup.
    passwd entry{};
    passwd *found = nullptr;
    char buffer[4096];
    // A user without an entry gives 0 with found left null, so both are tested. The name points
    // into buffer and has to be copied before returning.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return qEnvironmentVariable("USER");
}

QString machineModel()
{
    const QString product = QString::fromUtf8(readSmallFile("/sys/class/dmi/id/product_name")).trimmed();
    if (!product.isEmpty())
        return product;
    // Without a DMI product name the answer is the architecture, such as "x86_64" or "aarch64".
    struct utsname u {};
    if (uname(&u) == 0)
        return QString::fromUtf8(u.machine);
    return "Just an Apple Computer";
}

QString defaultRouteInterface()
{
    // /proc/net/route: Iface Destination Gateway Flags ... with hex fields.
    const QByteArray table = readSmallFile("/proc/net/route");
    const QList<QByteArray> lines = table.split('\n');
    // Row 0 holds the column titles. simplified() folds tabs and padding into single blanks, which
    // makes the field numbers dependable.
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        if (f.size() >= 8 && f[1] == "00000000" && f[7] == "00000000")
            return QString::fromUtf8(f[0]);
    }
    return {};
}

std::optional<QString> ownIPv4Address()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    const QString preferred = defaultRouteInterface();
    // One pass sorts the addresses into three ranks and keeps the first of each, so the result
    // does not depend on whether loopback is listed before the others.
    std::optional<QString> onDefault, firstOther, loopback;
    for (ifaddrs *a = list; a; a = a->ifa_next) {
        // ifa_addr can be null for an interface without an address, so it is tested before the
        // family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto *sin = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
        if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text))
            continue;
        const QString addr = QString::fromLatin1(text);
        if (addr == "127.0.0.1" || (a->ifa_flags & IFF_LOOPBACK)) {
            if (!loopback)
                loopback = addr;
        } else if (!preferred.isEmpty() && preferred == QString::fromUtf8(a->ifa_name)) {
            if (!onDefault)
                onDefault = addr;
        } else if (!firstOther) {
            firstOther = addr;
        }
    }
    freeifaddrs(list);
    if (onDefault)
        return onDefault;
    if (firstOther)
        return firstOther;
    return loopback;
}

QString macAddress()
{
    // Gives "" unless the file holds six hex pairs that are not all zero, so interfaces without a
    // usable hardware address are skipped.
    auto readMac = [](const QString &iface) -> QString {
        const QString mac =
            QString::fromLatin1(readSmallFile("/sys/class/net/" + iface + "/address")).trimmed().toLower();
        static const QRegularExpression re("^([0-9a-f]{2}:){5}[0-9a-f]{2}$");
        if (!re.match(mac).hasMatch() || mac == "00:00:00:00:00:00")
            return {};
        return mac;
    };
    const QString preferred = defaultRouteInterface();
    if (!preferred.isEmpty()) {
        const QString mac = readMac(preferred);
        if (!mac.isEmpty())
            return mac;
    }
    // Sorted by name, so the fallback picks the same interface each time while the set of
    // interfaces stays the same.
    QStringList names = QDir("/sys/class/net").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (name == "lo")
            continue;
        const QString mac = readMac(name);
        if (!mac.isEmpty())
            return mac;
    }
    return {};
}

QString osVersion()
{
    const QString forced = UserDefaults::standard().stringForKey("osVersion").trimmed();
    if (!forced.isEmpty())
        return forced;
    // Every feature road is available on a current Linux desktop.
    return "14.0";
}

bool osAtLeast(int major, int minor)
{
    // Compared as numbers, not as text: "14.0" gives 14 and 0, so osAtLeast(9) is true although
    // "14" sorts before "9". A missing or non-numeric part counts as 0.
    const QStringList parts = osVersion().split('.');
    const int maj = parts.value(0).toInt();
    const int min = parts.value(1).toInt();
    return maj > major || (maj == major && min >= minor);
}

ProcessResult runProcess(const QString &program, const QStringList &arguments, int timeoutMs,
                         const QString &workingDirectory)
{
    ProcessResult r;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.start(program, arguments, QIODevice::ReadOnly);
    // The limit applies to the start and to the run separately, so a call can take longer than
    // timeoutMs in total.
    if (!p.waitForStarted(timeoutMs))
        return r;
    r.started = true;
    if (!p.waitForFinished(timeoutMs)) {
        // On a time-out the caller gets started true, exitCode still -1 and the output so far. The
        // short second wait lets the killed child be reaped.
        p.kill();
        p.waitForFinished(1000);
        r.output = p.readAll();
        return r;
    }
    r.output = p.readAll();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

} // namespace Platform::SystemInfo
