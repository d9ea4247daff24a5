/*
 * Starts an X server as a child process and learns its display number through a pipe that the
 * child sees as descriptor 3. Both start functions check their requirements, build an argument
 * list and hand it to spawn, which returns an object only after the server has reported a number.
 * From then on the object owns the process, any working folder and a painter connected on first
 * use, and its destructor releases them in dependency order.
 */
#include "XServer.h"

#include "ProcessRunner.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace testsupport {

namespace {

constexpr const char *kDummyConfig = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
  Option "BlankTime" "0"
  Option "StandbyTime" "0"
  Option "SuspendTime" "0"
  Option "OffTime" "0"
EndSection
Section "Device"
  Identifier "dummy0"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor0"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1920x1080_30.00" 80.18 1920 1984 2176 2432 1080 1081 1084 1099 -HSync +Vsync
EndSection
Section "Screen"
  Identifier "screen0"
  Device "dummy0"
  Monitor "monitor0"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 8192 4096
    Modes "1920x1080_30.00"
  EndSubSection
EndSection
Section "ServerLayout"
  Identifier "layout0"
  Screen "screen0"
EndSection
)";

} // namespace

std::unique_ptr<XServer> XServer::spawn(const std::vector<std::string> &args, std::string *reason)
{
    int fds[2];
    // Close-on-exec keeps both pipe ends out of other programs started meanwhile; the copy made as
    // descriptor 3 is the one the server inherits.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *reason = "pipe failed";
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3); // the child's end, without close-on-exec
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp takes mutable char pointers, so they point into this copy, which has to outlive
    // the call.
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (auto &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Created before the process so that later early returns destroy it, and its destructor then
    // stops a server that never became ready.
    std::unique_ptr<XServer> server(new XServer);
    const int rc = posix_spawnp(&server->m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this end left open here, the read below would never see end of file when the server
    // dies early.
    close(fds[1]);
    if (rc != 0) {
        *reason = std::string("cannot start ") + args[0] + ": " + std::strerror(rc);
        // No child exists, so the destructor must not find a pid to signal.
        server->m_pid = -1;
        close(fds[0]);
        return nullptr;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The number may come in pieces and is complete only at the newline. Polling in 100 ms steps
    // keeps the 15-second limit effective while the server is silent.
    while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
        pollfd pfd{fds[0], POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0)
            continue;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        number.append(buf, size_t(n));
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r'))
        number.pop_back();
    if (number.empty()) {
        *reason = args[0] + " did not report a display";
        return nullptr;
    }
    // A report of "7" and a newline becomes ":7", the form XOpenDisplay takes.
    server->m_display = ":" + number;
    return server;
}

std::unique_ptr<XServer> XServer::startXvfb(int width, int height, std::string *reason)
{
    if (!haveProgram("Xvfb")) {
        *reason = "Xvfb is not installed";
        return nullptr;
    }
    // 1920 by 1080 gives "1920x1080x24"; the depth of 24 is what paint() relies on for its pixel
    // values.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    return spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, reason);
}

std::unique_ptr<XServer> XServer::startXorgDummy(std::string *reason)
{
    const std::string xorg = "/usr/lib/xorg/Xorg";
    if (!haveProgram(xorg)) {
        *reason = "/usr/lib/xorg/Xorg is not installed";
        return nullptr;
    }
    if (access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) != 0) {
        *reason = "the Xorg dummy driver (xserver-xorg-video-dummy) is not installed";
        return nullptr;
    }
    // The requirements are checked before the folder is made, so a refusal leaves nothing on disk.
    if (geteuid() != 0) {
        *reason = "Xorg with the dummy driver needs root";
        return nullptr;
    }
    char tmpl[] = "/tmp/vemora-xorg-XXXXXX";
    if (!mkdtemp(tmpl)) {
        *reason = "mkdtemp failed";
        return nullptr;
    }
    const std::string dir = tmpl;
    {
        // The inner scope closes the stream, so the whole configuration is on disk before the
        // server reads it.
        std::ofstream conf(dir + "/xorg.conf");
        conf << kDummyConfig;
    }
    auto server = spawn({xorg, "-displayfd", "3", "-config", dir + "/xorg.conf", "-noreset", "-nolisten", "tcp",
                         "-logfile", dir + "/Xorg.log", "-novtswitch", "-sharevts"},
                        reason);
    if (server)
        server->m_dir = dir;
    return server;
}

XServer::~XServer()
{
    m_painter.reset(); // its connection goes before the server
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        // Reaps the child and also makes sure it no longer writes its log when the files below are
        // removed.
        waitpid(m_pid, &status, 0);
    }
    if (!m_dir.empty()) {
        unlink((m_dir + "/xorg.conf").c_str());
        unlink((m_dir + "/Xorg.log").c_str());
        unlink((m_dir + "/Xorg.log.old").c_str());
        // rmdir removes only an empty folder, so the files have to go first.
        rmdir(m_dir.c_str());
    }
}

// XOpenDisplay returns null on failure; paint() then reports false and the destructor has nothing
// to close.
ScreenPainter::ScreenPainter(const std::string &display) : m_display(XOpenDisplay(display.c_str())) {}

ScreenPainter::~ScreenPainter()
{
    if (m_display)
        XCloseDisplay(static_cast<Display *>(m_display));
}

bool ScreenPainter::paint(int x, int y, int w, int h, unsigned rgb)
{
    auto *dpy = static_cast<Display *>(m_display);
    if (!dpy)
        return false;
    XSetWindowAttributes attrs{};
    // Keeps a window manager from moving or framing the window, so it covers exactly the rectangle
    // asked for.
    attrs.override_redirect = True;
    attrs.background_pixel = rgb; // TrueColor 24-bit: the pixel is 0xRRGGBB
    const Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(dpy, win);
    XClearWindow(dpy, win);
    // Waits until the server has handled the requests, so a capture made after the return can find
    // the colour.
    XSync(dpy, False);
    return true;
}

bool XServer::paint(int x, int y, int w, int h, unsigned rgb)
{
    // One painter serves all calls, as closing its connection would remove the earlier rectangles.
    if (!m_painter)
        m_painter = std::make_unique<ScreenPainter>(m_display);
    return m_painter->paint(x, y, w, h, rgb);
}

} // namespace testsupport
