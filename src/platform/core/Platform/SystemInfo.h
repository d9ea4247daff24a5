#pragma once
// Facts about this computer, and the process runner.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace Platform::SystemInfo {

// "Apple", "Intel" or "unknow", from the processor's model name.
QString processorBrand();
// The processor's model name line as the system reports it ("" when unknown).
QString processorModelName();
// The account's login name (the password database's entry of this user,
// else $USER; "" when neither is known).
QString loginName();
// The machine model ("Just an Apple Computer"-style fallback when unknown).
QString machineModel();
// The interface that carries the default IPv4 route ("" when none).
QString defaultRouteInterface();
// The IPv4 address of the default-route interface; else the first
// non-loopback IPv4 address; "127.0.0.1" when that is all there is.
std::optional<QString> ownIPv4Address();
// The MAC address of the default-route interface (else the first interface
// with a non-zero address) as six lower-case hex pairs separated by ':',
// "" when none is found.
QString macAddress();
// The operating-system version the feature roads test ("14.0" form). The
// setting "osVersion" overrides it so each road can be run on any machine.
QString osVersion();
// True when osVersion() is at least major.minor.
bool osAtLeast(int major, int minor = 0);

struct ProcessResult {
    bool started = false;
    int exitCode = -1;
    QByteArray output; // standard output and standard error together
};
// Runs a program with an argument list (never a shell string built from
// outside input) and waits for it, at most timeoutMs.
ProcessResult runProcess(const QString &program, const QStringList &arguments, int timeoutMs = 10000,
                         const QString &workingDirectory = {});

} // namespace Platform::SystemInfo
