/*
 * Starts a private Xvfb and paints rectangles on it for tests. The server picks its own display
 * number and writes it to a pipe; the constructor reads it and turns it into the display string,
 * whose being non-empty is what ok() reports. Painting goes through one lazily opened X
 * connection, because the painted windows exist just as long as that connection does.
 */
#include "XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
#include <vector>

extern char **environ;

namespace castsupport {

// Walks PATH entry by entry and skips empty ones. With "/usr/bin:/bin" the first colon is at 8, so
// the first folder is "/usr/bin" and the next search starts at 9; no further colon makes "/bin"
// the last.
bool haveProgram(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        const size_t end = p.find(':', start);
        const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

struct ScreenPainter::Impl {
    Display *dpy = nullptr;
};

ScreenPainter::ScreenPainter(const std::string &display) : d(new Impl)
{
    // XOpenDisplay gives null when it cannot connect; paint() then returns false.
    d->dpy = XOpenDisplay(display.c_str());
}

ScreenPainter::~ScreenPainter()
{
    if (d->dpy)
        XCloseDisplay(d->dpy);
    delete d;
}

bool ScreenPainter::paint(int x, int y, int w, int h, unsigned rgb)
{
    Display *dpy = d->dpy;
    if (!dpy)
        return false;
    XSetWindowAttributes attrs{};
    // Keeps a window manager from moving or decorating the window.
    attrs.override_redirect = True;
    attrs.background_pixel = rgb;  // TrueColor 24-bit: the pixel is 0xRRGGBB
    const Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(dpy, win);
    XClearWindow(dpy, win);
    // Waits until the server has handled the requests, so a capture taken after the return can see
    // the colour.
    XSync(dpy, False);
    return true;
}

XvfbServer::XvfbServer(int width, int height)
{
    if (!haveProgram("Xvfb")) {
        m_reason = "Xvfb is not installed";
        return;
    }
    int fds[2];
    // Close-on-exec keeps both ends out of other children; Xvfb gets its own copy through the dup2
    // action.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        m_reason = "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's end without close-on-exec, as descriptor 3.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, the read below meets end of file if Xvfb exits, instead
    // of waiting out the deadline.
    close(fds[1]);
    if (rc != 0) {
        m_reason = std::string("cannot start Xvfb: ") + std::strerror(rc);
        m_pid = -1;
        close(fds[0]);
        return;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The number may arrive in pieces and is complete at the newline: "99\n" becomes ":99".
    // Polling in steps of 100 ms lets the deadline be checked while nothing comes.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fds[0], POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0)
            continue;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        number.append(buf, size_t(n));
        if (number.find('\n') != std::string::npos)
            break;
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r'))
        number.pop_back();
    if (number.empty()) {
        m_reason = "Xvfb did not report a display";
        return;
    }
    m_display = ":" + number;
}

XvfbServer::~XvfbServer()
{
    // The painter goes first, while the server still runs: Xlib by default ends the process when
    // its connection breaks.
    delete m_painter;
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

bool XvfbServer::paint(int x, int y, int w, int h, unsigned rgb)
{
    if (!ok())
        return false;
    if (!m_painter)
        m_painter = new ScreenPainter(m_display);
    return m_painter->paint(x, y, w, h, rgb);
}

} // namespace castsupport
