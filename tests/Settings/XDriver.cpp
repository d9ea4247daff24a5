// The test program's main: a private Xvfb (and, for screenshots, a window
// manager) before the QApplication, so the windows live on a real X server.
#include "XDriver.h"

#include "ProcessRunner.h"
#include "XServer.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace xdrive {

namespace {
std::string g_display;
std::string g_reason;

void run(const std::vector<std::string> &args) { testsupport::runWithDisplay(g_display, args); }
} // namespace

const std::string &display() { return g_display; }
const std::string &noDisplayReason() { return g_reason; }

QWidget *byOutlet(const QString &outlet)
{
    QWidget *any = nullptr;
    for (QWidget *w : QApplication::allWidgets()) {
        if (w->accessibleDescription() != outlet)
            continue;
        if (w->isVisible())
            return w;
        any = w;
    }
    return any;
}

QPoint centreOf(const QWidget *w) { return w->mapToGlobal(w->rect().center()); }

QRect globalRect(const QWidget *w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// Wall-clock: the X server, its window manager and xdotool answer in their own time.
void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
}

namespace {
// xdotool's own --sync waits long when the pointer is already there; the
// server is asked instead.
void movePointer(QPoint p)
{
    run({"xdotool", "mousemove", std::to_string(p.x()), std::to_string(p.y())});
    QElapsedTimer t;
    t.start();
    while (QCursor::pos() != p && t.elapsed() < 2000)
        settle(5);
}
} // namespace

void moveTo(QPoint p)
{
    movePointer(p);
    settle();
}

void clickAt(QPoint p)
{
    movePointer(p);
    settle(40);
    run({"xdotool", "click", "1"});
    settle();
}

void click(const QWidget *w) { clickAt(centreOf(w)); }

void typeText(const QString &text)
{
    run({"xdotool", "type", "--delay", "20", text.toStdString()});
    settle();
}

void key(const char *name)
{
    run({"xdotool", "key", name});
    settle();
}

void screenshot(const char *name)
{
    const QByteArray dir = qgetenv("VEMORA_SCREENSHOT_DIR");
    if (dir.isEmpty() || g_display.empty())
        return;
    settle(300);
    run({"import", "-window", "root", dir.toStdString() + "/" + name + ".png"});
}

} // namespace xdrive

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<testsupport::XServer> server;
    // Listing the tests (at build time) needs no X server.
    if (!GTEST_FLAG_GET(list_tests)) {
        if (!testsupport::haveProgram("xdotool")) {
            xdrive::g_reason = "xdotool is not installed";
        } else {
            server = testsupport::XServer::startXvfb(1600, 1000, &xdrive::g_reason);
            if (server)
                xdrive::g_display = server->display();
        }
    }
    if (server) {
        qputenv("DISPLAY", QByteArray::fromStdString(server->display()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        // The windows are on X11, whatever session started the tests.
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("XDG_SESSION_TYPE", "x11");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // For screenshots, a window manager as on a desktop (the tests do not
    // depend on one: without it every window stands where it was put).
    QProcess wm;
    const QByteArray wmName = qgetenv("VEMORA_TEST_WM");
    if (server && !wmName.isEmpty()) {
        wm.start(QString::fromLocal8Bit(wmName), {});
        wm.waitForStarted(3000);
        xdrive::settle(800);
    }
    const int rc = RUN_ALL_TESTS();
    if (wm.state() != QProcess::NotRunning) {
        wm.terminate();
        wm.waitForFinished(2000);
    }
    return rc;
}
