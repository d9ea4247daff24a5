#pragma once
// Runs the command-line tools (sqlite3, unzip) that judge what we wrote.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cerrno>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

struct ToolResult {
    int exitCode = -1;
    QByteArray out;
};

// Runs a tool from PATH with an argument list (no shell); standard output is captured.
inline ToolResult runTool(const std::string &program, const QStringList &args)
{
    std::vector<std::string> argv{program};
    for (const QString &a : args)
        argv.push_back(a.toStdString());
    std::vector<char *> cargv;
    for (std::string &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    close(fds[1]);
    ToolResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            r.out.append(buf, n);
    close(fds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    return r;
}
