#pragma once
// The privileged-command runner: runs one program with a fixed argument list
// through pkexec (the system shows its authorisation prompt). No shell is
// involved, so no argument is ever interpreted.
//
// Thread rule: blocks until the command has ended; never on the main thread.

#include <QString>
#include <QStringList>

#include <functional>

namespace Platform {

inline constexpr int kPrivilegedCancelled = -60006;   // the user refused the prompt
inline constexpr int kPrivilegedUnavailable = -70001; // no pkexec, or it could not run the command

// Runs a program with its arguments and gives its exit status; -1 when it
// could not be started (not found).
using CommandRunner = std::function<int(const QString &program, const QStringList &arguments)>;
CommandRunner defaultCommandRunner();

// pkexec <arguments...>: 0 and other exit statuses of the command as they
// are, kPrivilegedCancelled for pkexec's 126, kPrivilegedUnavailable for
// its 127 or when pkexec is missing.
int runPrivileged(const QStringList &arguments, const CommandRunner &runner);

} // namespace Platform
