/*
 * Runs a pulseaudio child on a socket inside a temporary folder and points PULSE_SERVER of this
 * process at it. The constructor does the whole start-up in order: check the programs, make the
 * folders, spawn, set the variable, then poll with pactl until the daemon answers. A step that
 * fails leaves a reason and ok() false instead of throwing. The destructor stops and reaps the
 * child before the member m_dir, and with it the daemon's folders, goes away.
 */
#include "PulseServer.h"

#include "MediaTools.h"
#include "ProcessRunner.h"

#include <QDir>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace castsupport {

PulseServer::PulseServer()
{
    if (!testsupport::haveProgram("pulseaudio") || !testsupport::haveProgram("pactl")) {
        m_reason = "pulseaudio or pactl is not installed";
        return;
    }
    if (!m_dir.isValid()) {
        m_reason = "no temporary folder";
        return;
    }
    const QString runtime = m_dir.filePath("runtime");
    const QString home = m_dir.filePath("home");
    QDir().mkpath(runtime);
    QDir().mkpath(home);
    // An XDG runtime folder has to be accessible to its owner alone, and mkpath leaves the mode to
    // the umask.
    chmod(runtime.toLocal8Bit().constData(), 0700);
    chmod(home.toLocal8Bit().constData(), 0700);
    m_server = "unix:" + runtime.toStdString() + "/pulse/native";

    // The child's environment: ours with its own folders.
    std::vector<std::string> env;
    // The caller's folders and PULSE_ settings are dropped, so the two entries added after the
    // loop have no duplicates and the daemon is not steered from outside.
    for (char **e = environ; *e; ++e) {
        const std::string kv = *e;
        if (kv.rfind("XDG_RUNTIME_DIR=", 0) == 0 || kv.rfind("HOME=", 0) == 0 || kv.rfind("PULSE_", 0) == 0)
            continue;
        env.push_back(kv);
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtime.toStdString());
    env.push_back("HOME=" + home.toStdString());
    // These pointers lead into the strings of env, so env must not grow or change from here until
    // the spawn is done.
    std::vector<char *> envp;
    for (auto &kv : env)
        envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {"pulseaudio",
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "--disallow-exit=yes",
                                     "-n",
                                     "--load=module-native-protocol-unix auth-anonymous=1",
                                     "--log-target=stderr",
                                     "--log-level=error"};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&m_pid, "pulseaudio", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself. The pid has no defined value after a failure,
    // hence the reset that keeps the destructor from signalling it.
    if (rc != 0) {
        m_pid = -1;
        m_reason = "cannot start pulseaudio";
        return;
    }
    // The flag is needed because qgetenv gives an empty value both for an unset variable and for
    // an empty one.
    m_hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    m_savedServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", QByteArray::fromStdString(m_server));
    // Ready when pactl gets an answer (about 0.1 to 0.2 s).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pactl({"info"})) {
            m_ok = true;
            return;
        }
        int status = 0;
        // A daemon that exited early is reaped here, which ends the wait at once. Its pid may then
        // be reused, so m_pid is cleared.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // polling the daemon's start-up
    }
    // After a time-out m_pid is still set, so the destructor stops the daemon.
    m_reason = "pulseaudio did not come up";
}

PulseServer::~PulseServer()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    if (m_hadServer)
        qputenv("PULSE_SERVER", m_savedServer);
    else
        qunsetenv("PULSE_SERVER");
}

bool PulseServer::pactl(const QStringList &args, QByteArray *out) const
{
    const testsupport::ToolResult r = testsupport::runTool("pactl", args, 10000);
    // The output is copied whatever the exit code, so success is told by the return value alone.
    if (out)
        *out = r.out;
    return r.exitCode == 0;
}

} // namespace castsupport
