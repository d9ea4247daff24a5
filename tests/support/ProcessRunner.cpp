/*
 * Spawns a tool with its three standard streams on pipes, then feeds and drains them in one poll
 * loop until both outputs end or the deadline passes. The child is reaped after the loop, and a
 * kill comes first on a time-out. Failure to start shows as a result with started still false.
 */
#include "ProcessRunner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace testsupport {

bool haveProgram(const std::string &program)
{
    // A name with a slash is taken as a path and PATH is not searched, as the exec functions do.
    if (program.find('/') != std::string::npos)
        return access(program.c_str(), X_OK) == 0;
    const char *path = std::getenv("PATH");
    const std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // Walks the entries between colons and skips empty ones: "/a::/b" gives "/a", then an empty
    // entry at index 3, then "/b", where no further colon ends the loop.
    while (start <= p.size()) {
        const size_t end = p.find(':', start);
        const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

ProcessResult runProcess(const std::vector<std::string> &args, const ProcessOptions &options)
{
    ProcessResult r;
    if (args.empty())
        return r;
    // Index 0 is the read end and 1 the write end. Close-on-exec keeps the pipe ends out of the
    // child except for the dup2 copies on 0, 1 and 2; a child holding the write end of its own
    // input would never see it end.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return r;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return r;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> env;
    // The inherited DISPLAY is dropped when another is given, so the tool never finds two entries.
    for (char **e = environ; *e; ++e)
        if (options.display.empty() || std::strncmp(*e, "DISPLAY=", 8) != 0)
            env.emplace_back(*e);
    if (!options.display.empty())
        env.push_back("DISPLAY=" + options.display);
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The spawn call wants writable, null-terminated pointers, so this copy has to live until it
    // returns.
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (auto &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies now. If the parent kept the write ends of the outputs, read()
    // would never report the end and the loop would run into the time-out.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return r;
    }
    r.started = true;

    // Feed the input and collect both outputs together, so neither pipe can
    // fill up and stall the tool.
    int inFd = in[1];
    // A blocking write larger than the room in the pipe would stop this loop from reading, while
    // the tool may itself be waiting for its output to be read.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    if (options.input.empty()) {
        close(inFd);
        inFd = -1;
    }
    int outFd = out[0], errFd = err[0];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    bool timedOut = false;
    while (outFd >= 0 || errFd >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // poll() ignores negative descriptors, so a closed stream keeps its slot and the indexes
        // below stay fixed.
        pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (poll(fds, 3, int(left.count())) < 0 && errno != EINTR)
            break;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            int &fd = i == 0 ? outFd : errFd;
            // A hang-up also leads to a read: output may still be in the pipe, and the stream is
            // closed here once read() returns 0 or fails with something other than EINTR.
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, std::size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fd);
                fd = -1;
            }
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(inFd, options.input.data() + written, options.input.size() - written);
            if (n > 0)
                written += std::size_t(n);
            // A full pipe or a signal just means another turn. Of 100000 bytes, a first write that
            // takes 65536 leaves 34464 to send from that offset.
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || written >= options.input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    for (int fd : {inFd, outFd, errFd})
        if (fd >= 0)
            close(fd);
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // An exit code counts only for a tool that ended by itself; a time-out or death by signal
    // gives -1.
    r.exitCode = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string runWithDisplay(const std::string &display, const std::vector<std::string> &args)
{
    ProcessOptions options;
    options.display = display;
    const ProcessResult r = runProcess(args, options);
    // Output of a failed tool is dropped, even if it wrote some before failing.
    return r.exitCode == 0 ? r.out : std::string();
}

} // namespace testsupport
