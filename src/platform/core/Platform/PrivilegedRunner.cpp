/*
 * Runs a command through pkexec by way of a replaceable runner, then turns 126, 127 and negative
 * results into two negative constants that no normal exit status can equal.
 */
#include "Platform/PrivilegedRunner.h"

#include <QProcess>
#include <QStandardPaths>

namespace Platform {

CommandRunner defaultCommandRunner()
{
    return [](const QString &program, const QStringList &arguments) {
        const QString path = program.startsWith('/') ? program : QStandardPaths::findExecutable(program);
        if (path.isEmpty())
            return -1;
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(path, arguments);
        if (!process.waitForStarted(-1))
            return -1;
        // No time limit, because the prompt stays open for as long as the user leaves it.
        process.waitForFinished(-1);
        // A crashed program gives -1, which runPrivileged() reports as kPrivilegedUnavailable.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    };
}

int runPrivileged(const QStringList &arguments, const CommandRunner &runner)
{
    const int status = (runner ? runner : defaultCommandRunner())(QStringLiteral("pkexec"), arguments);
    if (status == 126)
        return kPrivilegedCancelled;
    if (status == 127 || status < 0)
        return kPrivilegedUnavailable;
    return status;
}

} // namespace Platform
