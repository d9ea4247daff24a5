// vemora-autoupdate: finishes an update after the client has quit.
//
//   vemora-autoupdate <install root> <root to start> <client pid> <update folder> <relaunch 0|1> <1>
//
// 1. waits for the client (pidfd) to end;
// 2. finds the single unpacked install tree in <update folder>;
// 3. moves <install root> aside, moves the new tree in (copies it when it is
//    on another file system), starts <root to start>/bin/vemora detached when
//    asked, and removes the old tree;
// 4. on any failure puts the old tree back (and starts the old client when a
//    relaunch was asked), so the user is never left without a client.
//
// Plain C++ and POSIX, no Qt: it runs while the client's libraries are
// being replaced. Messages go to the system log.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr const char *kClientPath = "/bin/vemora";
constexpr int kWaitForClientMs = 120000;

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsyslog(LOG_NOTICE, format, ap);
    va_end(ap);
}

bool isDir(const std::string &p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isExecutableFile(const std::string &p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
}

std::string parentOf(const std::string &p)
{
    const auto slash = p.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : p.substr(0, slash);
}

// Closes every descriptor the client may have left open to us (its listening
// sockets, its single-instance lock), so the new client can take them.
void closeInheritedDescriptors()
{
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max > 0 && max < 65536 ? int(max) : 65536); ++fd)
        ::close(fd);
}

bool waitForExit(pid_t pid)
{
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        if (errno == ESRCH)
            return true; // already gone
        // Kernels without pidfd: poll for the process.
        for (int waited = 0; waited < kWaitForClientMs; waited += 50) {
            if (::kill(pid, 0) != 0 && errno == ESRCH)
                return true;
            ::usleep(50 * 1000);
        }
        return false;
    }
    pollfd p{pidfd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, kWaitForClientMs);
    } while (r < 0 && errno == EINTR);
    ::close(pidfd);
    return r > 0;
}

int removeEntry(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path) == 0 ? 0 : -1; }

// Removes a tree without following symbolic links.
bool removeTree(const std::string &p)
{
    if (::access(p.c_str(), F_OK) != 0 && errno == ENOENT)
        return true;
    return ::nftw(p.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS) == 0;
}

bool copyFile(const std::string &from, const std::string &to, mode_t mode)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(out, buf + off, size_t(n - off));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            off += w;
        }
        if (!ok)
            break;
    }
    ::close(in);
    if (::fsync(out) != 0)
        ok = false;
    if (::close(out) != 0)
        ok = false;
    return ok;
}

// Copies a tree of folders, files and symbolic links; anything else
// (devices, FIFOs, sockets) fails the copy.
bool copyTree(const std::string &from, const std::string &to)
{
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(to.c_str(), 0700) != 0)
            return false;
        DIR *d = ::opendir(from.c_str());
        if (!d)
            return false;
        bool ok = true;
        while (dirent *e = ::readdir(d)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
                continue;
            if (!copyTree(from + "/" + e->d_name, to + "/" + e->d_name)) {
                ok = false;
                break;
            }
        }
        ::closedir(d);
        return ok && ::chmod(to.c_str(), st.st_mode & 07777) == 0;
    }
    if (S_ISREG(st.st_mode))
        return copyFile(from, to, st.st_mode);
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(size_t(st.st_size) + 1);
        const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0 || size_t(n) >= target.size())
            return false;
        target[size_t(n)] = 0;
        return ::symlink(target.data(), to.c_str()) == 0;
    }
    say("refusing to copy %s: not a file, folder or link", from.c_str());
    return false;
}

// Moves a tree: a rename on one file system, else a copy beside the target
// that is renamed into place at the end (so a failed copy leaves no half tree
// at the target).
bool moveTree(const std::string &from, const std::string &to)
{
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EXDEV) {
        say("cannot move %s to %s: %s", from.c_str(), to.c_str(), std::strerror(errno));
        return false;
    }
    const std::string staging = to + ".incoming";
    removeTree(staging);
    if (!copyTree(from, staging)) {
        say("cannot copy %s to %s", from.c_str(), staging.c_str());
        removeTree(staging);
        return false;
    }
    if (::rename(staging.c_str(), to.c_str()) != 0) {
        say("cannot move %s to %s: %s", staging.c_str(), to.c_str(), std::strerror(errno));
        removeTree(staging);
        return false;
    }
    removeTree(from);
    return true;
}

// Starts the client detached (its own session, no terminal, standard
// streams on /dev/null); true once exec has succeeded.
bool startDetached(const std::string &program)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            if (devnull > 2)
                ::close(devnull);
        }
        ::signal(SIGPIPE, SIG_DFL);
        const std::string dir = parentOf(program);
        if (::chdir(dir.c_str()) != 0) {
            // The folder of the program is only a nicety.
        }
        char *const argv[] = {const_cast<char *>(program.c_str()), nullptr};
        ::execv(program.c_str(), argv);
        const int err = errno;
        [[maybe_unused]] ssize_t w = ::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    int err = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n > 0) {
        say("cannot start %s: %s", program.c_str(), std::strerror(err));
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The one folder in the update folder that holds a complete install tree.
std::string findNewTree(const std::string &updateFolder)
{
    DIR *d = ::opendir(updateFolder.c_str());
    if (!d)
        return {};
    std::string found;
    int count = 0;
    while (dirent *e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        const std::string p = updateFolder + "/" + e->d_name;
        if (isDir(p) && isExecutableFile(p + kClientPath)) {
            found = p;
            ++count;
        }
    }
    ::closedir(d);
    return count == 1 ? found : std::string();
}

bool parsePid(const char *text, pid_t *pid)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || !end || *end || v <= 1 || v > 0x3fffffff)
        return false;
    *pid = pid_t(v);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    ::openlog("vemora-autoupdate", LOG_PID | LOG_PERROR, LOG_USER);
    closeInheritedDescriptors();
    if (argc != 7) {
        say("usage: %s <install root> <root to start> <pid> <update folder> <relaunch 0|1> <1>", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const std::string startRoot = argv[2];
    const std::string updateFolder = argv[4];
    const bool relaunch = std::strcmp(argv[5], "1") == 0;
    pid_t pid = 0;
    if (root.empty() || root[0] != '/' || root == "/" || startRoot.empty() || startRoot[0] != '/' ||
        !parsePid(argv[3], &pid)) {
        say("refusing the arguments: absolute install roots and a process id are needed");
        return 2;
    }
    // Only a tree of the client is ever moved.
    if (!isExecutableFile(root + kClientPath)) {
        say("%s holds no client; nothing is installed", root.c_str());
        return 2;
    }
    if (!waitForExit(pid)) {
        say("process %d did not end; nothing is installed", int(pid));
        return 3;
    }
    const std::string newTree = findNewTree(updateFolder);
    if (newTree.empty() || !isExecutableFile(newTree + "/libexec/vemora/vemora-autoupdate")) {
        say("no complete install tree in %s; nothing is installed", updateFolder.c_str());
        if (relaunch)
            startDetached(startRoot + kClientPath);
        return 4;
    }

    const std::string aside = root + ".old-" + std::to_string(::getpid());
    removeTree(aside);
    if (::rename(root.c_str(), aside.c_str()) != 0) {
        say("cannot move %s aside: %s; nothing is installed", root.c_str(), std::strerror(errno));
        if (relaunch)
            startDetached(startRoot + kClientPath);
        return 5;
    }
    auto rollBack = [&](const char *why) {
        say("%s; putting the old tree back", why);
        const std::string failed = root + ".failed-" + std::to_string(::getpid());
        if (::access(root.c_str(), F_OK) == 0 && ::rename(root.c_str(), failed.c_str()) != 0)
            say("cannot move the new tree away: %s", std::strerror(errno));
        if (::rename(aside.c_str(), root.c_str()) != 0) {
            say("cannot put %s back from %s: %s", root.c_str(), aside.c_str(), std::strerror(errno));
            return 7;
        }
        removeTree(failed);
        if (relaunch)
            startDetached(startRoot + kClientPath);
        return 6;
    };

    if (!moveTree(newTree, root))
        return rollBack("the new tree could not be moved in");
    if (relaunch && !startDetached(startRoot + kClientPath))
        return rollBack("the new client could not be started");
    if (!removeTree(aside))
        say("cannot remove the old tree %s", aside.c_str());
    say("updated %s", root.c_str());
    return 0;
}
