// The client's entry point: the Qt application and the application delegate.
#include "App/AppDelegate.h"
#include "Platform/ProcessClock.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    const char c = 1;
    // Only async-signal-safe work here: wake the event loop.
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// SIGINT and SIGTERM take the normal quit road.
void installQuitSignals(QApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char c;
        [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &c, 1);
        QApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}
} // namespace

int main(int argc, char *argv[])
{
    // Writes to a vanished peer must fail with an error, never kill the client.
    std::signal(SIGPIPE, SIG_IGN);
    Platform::noteMainReached();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vemora");
    QApplication::setQuitOnLastWindowClosed(false);

    AppDelegate delegate;
    if (!delegate.applicationWillFinishLaunching())
        return 0;
    installQuitSignals(app);
    QObject::connect(&app, &QApplication::aboutToQuit, &delegate, [&delegate] { delegate.applicationWillTerminate(); });
    delegate.applicationDidFinishLaunching();
    const int status = app.exec();
    // Blocks posted to the main queue before the loop ended still run here,
    // while every other queue is alive: one may hold the last reference to a
    // cast's client, whose teardown waits on the cast's media queue. Left to
    // the application's destructor they would be destroyed after the queues'
    // event loops can no longer serve them, and the process would hang.
    QCoreApplication::sendPostedEvents();
    return status;
}
